#pragma once
// A camera component: draws the loaded scenes' renderers, then the canvases attached to it,
// into its target texture or, without one, into the screen (GlContext's offscreen
// framebuffer of engine::Screen's size).
//
// Every active, enabled camera renders once a frame in the runtime's render phase, in
// ascending `depth` (RenderPipeline). Render() draws once more on demand, at once.
// View space is the node's space: the camera looks along its forward (+z), y up,
// left-handed. Render() leaves RenderTexture::active() as it found it (the per-frame pass
// of RenderPipeline then leaves the screen active).
//
// Scene fields of "Camera":
//   "clearFlags": "SolidColor" (default) | "Depth" | "Nothing"
//   "backgroundColor": [r, g, b, a]      (default opaque black)
//   "orthographic": false, "orthographicSize": 5 (half the view height, world units),
//   "fieldOfView": 60 (vertical, degrees), "near": 0.3, "far": 1000, "depth": 0,
//   "tag": "MainCamera"                  (Camera::main() prefers a camera with this tag)
// Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/PictureChanges.h"
#include "engine/core/Component.h"
#include "engine/math/Matrix4x4.h"
#include "engine/math/Vector.h"
#include "engine/render/RenderTexture.h"

namespace engine {

enum class CameraClearFlags { SolidColor, Depth, Nothing };

class Camera : public Component {
 public:
  CameraClearFlags clearFlags() const { return clearFlags_; }
  void SetClearFlags(CameraClearFlags f) { PictureChanges::Set(clearFlags_, f); }
  Color backgroundColor() const { return background_; }
  void SetBackgroundColor(Color c) { PictureChanges::Set(background_, c); }
  bool orthographic() const { return orthographic_; }
  void SetOrthographic(bool o) { PictureChanges::Set(orthographic_, o); }
  float fieldOfView() const { return fov_; }
  void SetFieldOfView(float degrees) { PictureChanges::Set(fov_, degrees); }
  float orthographicSize() const { return orthoSize_; }
  void SetOrthographicSize(float s) { PictureChanges::Set(orthoSize_, s); }
  float nearClipPlane() const { return near_; }
  void SetNearClipPlane(float n) { PictureChanges::Set(near_, n); }
  float farClipPlane() const { return far_; }
  void SetFarClipPlane(float f) { PictureChanges::Set(far_, f); }
  float depth() const { return depth_; }
  void SetDepth(float d) { PictureChanges::Set(depth_, d); }
  const std::string& tag() const { return tag_; }
  void SetTag(std::string t) { PictureChanges::Set(tag_, std::move(t)); }

  // Null = the screen.
  const std::shared_ptr<RenderTexture>& targetTexture() const { return target_; }
  void SetTargetTexture(std::shared_ptr<RenderTexture> target) { PictureChanges::Set(target_, std::move(target)); }

  // Size of what it draws into (the target, else the screen).
  int pixelWidth() const;
  int pixelHeight() const;
  float aspect() const;
  Matrix4x4 worldToCameraMatrix() const;
  Matrix4x4 projectionMatrix() const;

  // Renders once now into the target (or the screen). False when there is no GL context or
  // the target cannot be bound.
  bool Render();
  // Frames this camera has rendered (tests).
  int renderCount() const { return renderCount_; }

  // The first active, enabled camera tagged "MainCamera", else the first active, enabled
  // camera; null when there is none.
  static Camera* main();
  // Active, enabled cameras of the loaded scenes in ascending depth (scene order on ties).
  static std::vector<Camera*> allCameras();

  void Awake() override;
  void ReadFields(const SceneFields& fields) override;

 private:
  CameraClearFlags clearFlags_ = CameraClearFlags::SolidColor;
  Color background_ = Color::black();
  bool orthographic_ = false;
  float fov_ = 60.0f;
  float orthoSize_ = 5.0f;
  float near_ = 0.3f;
  float far_ = 1000.0f;
  float depth_ = 0.0f;
  std::string tag_;
  std::shared_ptr<RenderTexture> target_;
  int renderCount_ = 0;
};

}  // namespace engine
