#pragma once
// The video display on the node "ObjectForVideo": owns the active video player (chosen once,
// at creation, from the bridge state), sizes the on-screen video, and each visible frame copies
// the player's current frame into a render texture that runs through the scene's effect chain
// and is shown by a UI image element.
// Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Scrpts/VideoPlayerBase.h"
#include "engine/core/Component.h"
#include "engine/core/Object.h"
#include "engine/math/Vector.h"

namespace engine {
class EffectChain;
class Node;
class RawImage;
class RenderTexture;
class Texture;
class VideoPlayer;
}  // namespace engine

// The UI image element that shows the video: the RawImage on the scene's node, whose node is
// shown and hidden with playback. Reads as empty when the scene gave no node or it was
// destroyed; texture and size then do nothing (also when the node carries no RawImage).
class VideoDisplay {
 public:
  VideoDisplay() = default;
  explicit VideoDisplay(engine::Node* node);

  explicit operator bool() const { return node() != nullptr; }
  engine::Node* node() const { return node_.get(); }
  engine::RawImage* image() const { return image_.get(); }
  bool IsActive() const;
  void SetActive(bool active);

  std::shared_ptr<engine::Texture> texture() const;
  void SetTexture(std::shared_ptr<engine::Texture> texture);
  // Size of the element's rectangle (the scene sets anchors, pivot and canvas scaling).
  engine::Vector2 size() const;
  void SetSize(engine::Vector2 size);

 private:
  engine::Weak<engine::Node> node_;
  engine::Weak<engine::RawImage> image_;
};

class VideoPlayerController : public engine::Component {
 public:
  static constexpr float PORTRAIT_ASPECT = 1.33f;      // below: portrait screen
  static constexpr float NARROW_ASPECT = 0.625f;       // below (and portrait): narrow screen
  static constexpr float PORTRAIT_HEIGHT_SHARE = 0.7f;
  static constexpr float OTHER_HEIGHT_SHARE = 0.9f;

  VideoPlayerController();
  ~VideoPlayerController() override;

  // Scene fields: node paths of the VideoPlayer, the RawImage and the EffectChain.
  engine::Weak<engine::VideoPlayer> mediaPlayer;
  VideoDisplay mediaDisplay;
  engine::Weak<engine::EffectChain> effectChain;

  std::shared_ptr<engine::RenderTexture> renderTexture;
  std::unique_ptr<VideoPlayerBase> videoPlayer;
  std::int32_t renderTextureWidth = 0;
  std::int32_t renderTextureHeight = 0;

  void ReadFields(const engine::SceneFields& fields) override;
  void Awake() override;
  void Update() override;
  void OnDestroy() override;

  void PlayVideo(const std::string& videoPath);
  // Back to the avatar: stops the player and hides the display.
  void OnSwitchToIdiot();
  void ResizeView();

  // Sizes the display element from the video and the screen.
  void FixedHeight();
  // The largest size with the video's aspect that fits the screen.
  VideoSize GetFitVideoSize();
  static bool IsPortraitScreen();
  // Makes sure renderTexture exists with this size (a temporary from the engine's pool).
  void SetRenderTexture(std::int32_t width, std::int32_t height);
  void VideoPlayOnPrepare();
  void VideoPlayOnStart();

 private:
  void ChoosePlayer();
};

// The sizing rules shared with the video test scene, for a video of size `video` on the
// engine's current screen.
// The display element's size; none (nothing to change) when the video or the screen has no size.
std::optional<engine::Vector2> VideoDisplaySize(VideoSize video);
// The largest size with the video's aspect inside the screen, with the local log line.
VideoSize FitVideoSize(VideoSize video);
