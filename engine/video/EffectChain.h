#pragma once
// EffectChain: post-processing of a video frame in render textures. Three shader stages, each
// switched on and configured in the scene, run in this order:
//   chromaKey    pixels whose chroma (CbCr) lies near keyColor become transparent: alpha is
//                scaled by smoothstep(threshold, threshold + smoothness, chroma distance)
//   alphaMask    alpha is scaled by one channel ("r" or "a") of a mask image from the content
//                folder, stretched over the frame
//   colorFilter  rgb = saturate(((rgb - 0.5) * contrast + 0.5 + brightness) with saturation
//                mixed against luma) * tint.rgb; alpha *= tint.a
//
// SetSource names the input (often the very render texture the result goes back into) and sizes
// the working textures to it; RenderOut runs the enabled stages and leaves the result in the
// target. Working textures come from the temporary pool and are kept while the size holds.
//
// Scene fields (all optional; a stage is off unless "enabled" is true):
//   "chromaKey":   {"enabled": true, "keyColor": [0, 1, 0], "threshold": 0.25, "smoothness": 0.1}
//   "alphaMask":   {"enabled": true, "mask": "masks/oval.png", "channel": "r"}
//   "colorFilter": {"enabled": true, "brightness": 0, "contrast": 1, "saturation": 1,
//                   "tint": [1, 1, 1, 1]}
// Shaders: assets/Resources/Effects/{ChromaKey,AlphaMask,ColorFilter}.
// Main thread only.
#include <array>
#include <memory>
#include <string>

#include "engine/core/Component.h"
#include "engine/math/Vector.h"

namespace engine {

class Material;
class RenderTexture;
class Texture;
class Texture2D;

class EffectChain : public Component {
 public:
  struct ChromaKey {
    bool enabled = false;
    Color keyColor{0, 1, 0, 1};
    float threshold = 0.25f;
    float smoothness = 0.1f;
  };
  struct AlphaMask {
    bool enabled = false;
    std::string mask;          // path relative to Application::contentPath(), or absolute
    bool useAlpha = false;     // "channel": "a"; otherwise the red channel
  };
  struct ColorFilter {
    bool enabled = false;
    float brightness = 0;
    float contrast = 1;
    float saturation = 1;
    Color tint = Color::white();
  };

  EffectChain();
  ~EffectChain() override;

  ChromaKey chromaKey;
  AlphaMask alphaMask;
  ColorFilter colorFilter;

  void ReadFields(const SceneFields& fields) override;
  void OnDestroy() override;

  // The input of the chain; the working textures take its size.
  void SetSource(std::shared_ptr<Texture> source);
  const std::shared_ptr<Texture>& source() const { return source_; }
  // Runs the enabled stages on the source (the target itself when no source is set) and leaves
  // the result in `target`. Returns false (logged) when a stage cannot draw; the target then
  // holds the input unchanged or the last stage that did draw.
  bool RenderOut(RenderTexture* target);

  // Stages that RenderOut would run now (enabled, shader loaded), for diagnostics.
  int ActiveStageCount();
  // Working textures currently held from the pool.
  int workingTextureCount() const;

 private:
  bool PrepareStages();
  std::shared_ptr<RenderTexture> WorkingTexture(int slot);
  void ReleaseWorkingTextures();

  std::shared_ptr<Texture> source_;
  int workWidth_ = 0, workHeight_ = 0;
  std::array<std::shared_ptr<RenderTexture>, 2> work_;
  std::shared_ptr<Material> chromaKeyMaterial_, alphaMaskMaterial_, colorFilterMaterial_;
  std::shared_ptr<Texture2D> maskTexture_;
  std::string loadedMask_;  // the mask path maskTexture_ was loaded from (or tried)
};

}  // namespace engine
