/*
 * Carries video frames from a player to the screen. ReadFields binds the scene's nodes and creates
 * the player, whose OnPrepare callback sizes the render texture and the display element and whose
 * OnStart callback shows that element. While the module is visible, Update lets the player
 * advance, copies its current frame into the render texture and runs the effect chain over it. The
 * display element and the chain share that one texture, so both are re-pointed whenever it is
 * replaced or released.
 */
#include "Scrpts/VideoPlayerController.h"

#include <charconv>
#include <cmath>

#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Util.h"
#include "Scrpts/VideoPlayerForAndroid.h"
#include "Scrpts/VideoPlayerForDefault.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Node.h"
#include "engine/core/SceneFields.h"
#include "engine/core/Screen.h"
#include "engine/render/Graphics.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/ui/RawImage.h"
#include "engine/video/EffectChain.h"
#include "engine/video/VideoPlayer.h"

namespace {

// Shortest text that reads back as the same float ("0.5625", "1.7777778").
std::string FloatText(float value) {
  char buffer[32];
  // to_chars writes no terminating zero, so the string is built from the range up to result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// A length in pixels, truncated. A video or screen without a size gives a scale that is not
// finite (0 / 0); that becomes 0 instead of an undefined conversion.
std::int32_t TruncatedPixels(float length) {
  return std::isfinite(length) ? static_cast<std::int32_t>(length) : 0;
}

}  // namespace

// --- display element --------------------------------------------------------------------------

VideoDisplay::VideoDisplay(engine::Node* node) : node_(node) {
  // The image is looked up once, here; a RawImage added to the node later is not noticed.
  if (node) image_ = node->GetComponent<engine::RawImage>();
}

bool VideoDisplay::IsActive() const {
  engine::Node* n = node();
  return n && n->activeSelf();
}

void VideoDisplay::SetActive(bool active) {
  if (engine::Node* n = node()) n->SetActive(active);
}

std::shared_ptr<engine::Texture> VideoDisplay::texture() const {
  engine::RawImage* i = image();
  return i ? i->texture() : nullptr;
}

void VideoDisplay::SetTexture(std::shared_ptr<engine::Texture> texture) {
  if (engine::RawImage* i = image()) i->SetTexture(std::move(texture));
}

engine::Vector2 VideoDisplay::size() const {
  engine::RawImage* i = image();
  return i ? i->size() : engine::Vector2{};
}

void VideoDisplay::SetSize(engine::Vector2 size) {
  if (engine::RawImage* i = image()) i->SetSize(size);
}

// --- sizing rules -----------------------------------------------------------------------------

VideoSize FitVideoSize(VideoSize video) {
  const int screenWidth = engine::Screen::width();
  const int screenHeight = engine::Screen::height();
  const float videoScale = static_cast<float>(video.width) / static_cast<float>(video.height);
  const float screenScale = static_cast<float>(screenWidth) / static_cast<float>(screenHeight);
  LumoAppBridgeApi::ShowLogMsg("videoScale=" + FloatText(videoScale) + ",screenScale=" + FloatText(screenScale) +
                               ",width=" + std::to_string(screenWidth) + ",height=" + std::to_string(screenHeight));
  // A video narrower than the screen fills its height, any other fills its width. 720x1280 on a
  // 1920x1080 screen: 0.5625 is below 1.78, so 0.5625 * 1080 = 607.5 gives 607x1080. A 0 by 0
  // video makes videoScale NaN, the comparison is false, and the result is the screen width by 0.
  if (videoScale < screenScale) return {TruncatedPixels(videoScale * static_cast<float>(screenHeight)), screenHeight};
  return {screenWidth, TruncatedPixels(static_cast<float>(screenWidth) / videoScale)};
}

std::optional<engine::Vector2> VideoDisplaySize(VideoSize video) {
  const int screenWidth = engine::Screen::width();
  const int screenHeight = engine::Screen::height();
  // Keeps the two divisions below away from zero; callers take the empty result as "leave the size
  // alone".
  if (video.width == 0 || video.height == 0 || screenHeight == 0) return std::nullopt;
  const float videoScale = static_cast<float>(video.width) / static_cast<float>(video.height);
  const float screenAspect = static_cast<float>(screenWidth) / static_cast<float>(screenHeight);
  const bool portrait = screenAspect < VideoPlayerController::PORTRAIT_ASPECT;
  // The height is a share of the screen and the width follows from the video's aspect, so the
  // width may exceed the screen: 1280x720 on a 1080x1920 screen gives h = 1344 and w of about
  // 2389.
  float h = static_cast<float>(screenHeight) *
            (portrait ? VideoPlayerController::PORTRAIT_HEIGHT_SHARE : VideoPlayerController::OTHER_HEIGHT_SHARE);
  float w = videoScale * h;
  if (portrait && screenAspect < VideoPlayerController::NARROW_ASPECT) {
    // On a very narrow screen the video takes the full fitting size when that is larger both
    // ways. Asked for only here: it writes a log line.
    const VideoSize fitted = FitVideoSize(video);
    // Both sides must be smaller, so the aspect is kept and the video only grows. 720x1280 on a
    // 1080x1920 screen starts at 756x1344 and becomes 1080x1920; a 1280x720 video is already wider
    // than its fitted 1080 and stays as it is.
    if (w < static_cast<float>(fitted.width) && h < static_cast<float>(fitted.height)) {
      w = static_cast<float>(fitted.width);
      h = static_cast<float>(fitted.height);
    }
  }
  return engine::Vector2{w, h};
}

// --- controller -------------------------------------------------------------------------------

VideoPlayerController::VideoPlayerController() = default;
VideoPlayerController::~VideoPlayerController() = default;

// The order matters: ChoosePlayer hands mediaPlayer to the default player, so that field has to be
// read before it runs.
void VideoPlayerController::ReadFields(const engine::SceneFields& fields) {
  if (engine::Node* n = fields.GetNode("mediaPlayer")) mediaPlayer = n->GetComponent<engine::VideoPlayer>();
  mediaDisplay = VideoDisplay(fields.GetNode("mediaDisplay"));
  if (engine::Node* n = fields.GetNode("effectChain")) effectChain = n->GetComponent<engine::EffectChain>();
  // Chosen here too, so a controller whose node starts inactive (no Awake yet) has its player
  // when the bridge finds it.
  ChoosePlayer();
}

// Does nothing when ReadFields has already chosen a player.
void VideoPlayerController::Awake() { ChoosePlayer(); }

void VideoPlayerController::ChoosePlayer() {
  if (videoPlayer) return;  // chosen once; a later change of the bridge state does not apply
  // Any value other than 1 selects the engine's decoder.
  if (LumoAppBridgeApi::videoPlayerTypeForAndroid == 1)
    videoPlayer = std::make_unique<VideoPlayerForAndroid>();
  else
    videoPlayer = std::make_unique<VideoPlayerForDefault>(mediaPlayer);
  // The callbacks hold a bare this, so the player must not outlive the controller; owning it
  // through videoPlayer ensures that.
  videoPlayer->OnStart = [this] { VideoPlayOnStart(); };
  videoPlayer->OnPrepare = [this] { VideoPlayOnPrepare(); };
}

void VideoPlayerController::Update() {
  if (!LumoAppBridgeApi::lumoIsVisible || !videoPlayer) return;
  // Runs before the IsPlaying test because the update itself may stop or restart the player.
  videoPlayer->OnUpdate();
  if (!videoPlayer->IsPlaying()) return;
  std::shared_ptr<engine::Texture> frame = videoPlayer->GetTexture();
  // Without a new frame the copy and the effects are skipped, and the render texture keeps its
  // last picture.
  if (!frame || !renderTexture) return;
  // The active target is remembered before the copy and the effects and put back after them, so
  // whatever they leave active does not reach later drawing.
  engine::RenderTexture* previous = engine::RenderTexture::active();
  engine::Graphics::Blit(*frame, renderTexture.get());
  if (auto* chain = effectChain.get()) chain->RenderOut(renderTexture.get());
  engine::RenderTexture::SetActive(previous);
}

void VideoPlayerController::OnDestroy() {
  LumoAppBridgeApi::ShowLogMsg("showLumoLogMsg--》OrvoVideoController--->OnDestroy()");
  if (videoPlayer) videoPlayer->Destroy();
  mediaDisplay.SetTexture(nullptr);
  // The frame buffer goes back to the pool with the component; the chain must not keep reading it.
  if (auto* chain = effectChain.get(); chain && chain->source() == renderTexture) chain->SetSource(nullptr);
  // Released only after the display and the chain have let go of it, since the pool may hand the
  // same texture to another user.
  if (renderTexture) {
    engine::RenderTexture::ReleaseTemporary(renderTexture);
    renderTexture.reset();
  }
}

// The display is not shown here; that waits for the player's OnStart callback.
void VideoPlayerController::PlayVideo(const std::string& videoPath) {
  if (videoPlayer) videoPlayer->Play(videoPath);
}

// The render texture is kept, so a next video of the same size reuses it.
void VideoPlayerController::OnSwitchToIdiot() {
  if (videoPlayer) videoPlayer->Stop();
  mediaDisplay.SetActive(false);
}

void VideoPlayerController::ResizeView() { FixedHeight(); }

void VideoPlayerController::FixedHeight() {
  if (!videoPlayer) return;
  if (auto size = VideoDisplaySize(videoPlayer->GetSize())) mediaDisplay.SetSize(*size);
}

VideoSize VideoPlayerController::GetFitVideoSize() {
  return FitVideoSize(videoPlayer ? videoPlayer->GetSize() : VideoSize{});
}

bool VideoPlayerController::IsPortraitScreen() { return Util::IsPortraitScreen(); }

void VideoPlayerController::SetRenderTexture(std::int32_t width, std::int32_t height) {
  // A replay or a video of the same size keeps the texture, and with it the links to the display
  // and the chain.
  if (renderTexture && renderTextureWidth == width && renderTextureHeight == height) return;
  if (renderTexture) engine::RenderTexture::ReleaseTemporary(renderTexture);
  renderTextureWidth = width;
  renderTextureHeight = height;
  renderTexture = engine::RenderTexture::GetTemporary(width, height, 0, engine::RenderTextureFormat::ARGB32);
  // The old texture is back in the pool by now, so both of its readers must move to the new one.
  mediaDisplay.SetTexture(renderTexture);
  if (auto* chain = effectChain.get()) chain->SetSource(renderTexture);
}

void VideoPlayerController::VideoPlayOnPrepare() {
  // Needs an existing player; the callback set in ChoosePlayer comes from the player itself, so
  // there it is given.
  const VideoSize size = videoPlayer->GetSize();
  SetRenderTexture(size.width, size.height);
  FixedHeight();
}

void VideoPlayerController::VideoPlayOnStart() {
  if (!mediaDisplay.IsActive()) mediaDisplay.SetActive(true);
}

