#pragma once
// A stand-alone video display for a test scene: drives the scene's VideoPlayer directly (no
// player interface). The decoder renders straight into a render texture that the effect chain
// processes on every new frame; a new video replaces the old picture only with its first
// processed frame. Decoder errors are retried (100 times per new path, 1 second apart), and a
// decoder that does not finish preparing within 60 visible frames is restarted.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "Scrpts/VideoPlayerController.h"
#include "engine/core/Component.h"
#include "engine/core/Object.h"

namespace engine {
class EffectChain;
class RenderTexture;
class VideoPlayer;
}  // namespace engine

class VideoTestScene : public engine::Component {
 public:
  static constexpr int ERROR_TRY_TIMES = 100;
  static constexpr double RETRY_DELAY_SECONDS = 1.0;
  static constexpr int START_TIMEOUT_FRAMES = 60;
  static constexpr int NEW_VIDEO_DELAY_FRAMES = 1;
  static constexpr int RENDER_TEXTURE_DEPTH = 32;  // depth with stencil

  engine::Weak<engine::VideoPlayer> mediaPlayer;
  VideoDisplay mediaDisplay;
  engine::Weak<engine::EffectChain> effectChain;
  std::shared_ptr<engine::RenderTexture> renderTexture;
  bool isCheckingForStarted = false;
  std::int32_t delayFrames = 2;
  std::int32_t errorTryTimes = 0;
  std::int32_t startTimeout = 0;
  bool isPlayAsNew = false;
  std::string videoPath;

  void ReadFields(const engine::SceneFields& fields) override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // The host message "PlayVideo" (path of a video file) reaches PlayVideo.
  VideoTestScene();
  void PlayVideo(const std::string& videoPath);
  void OnSwitchToIdiot();
  void ResizeView();

  void FixedHeight();
  VideoSize GetFitVideoSize();
  static bool IsPortraitScreen();
  // Gets a render texture of this size, makes it the decoder's target and the chain's source.
  // renderTexture itself is adopted only when the new video starts.
  void SetRenderTexture(std::int32_t width, std::int32_t height);
  engine::Routine RetryForError();

 private:
  void OnErrorReceived(const std::string& message);
  void OnFrameReady();
  void OnPrepareCompleted();
  void OnStarted();
  void OnLoopPointReached();
  VideoSize DecoderSize() const;
  // Detaches the decoder's target; a target that never became renderTexture goes back to the pool.
  void DetachTarget();
  void StopDecoder();
};
