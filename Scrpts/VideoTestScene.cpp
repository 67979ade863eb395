/*
 * Plays one looping video into a pooled render texture and swaps the picture once the next video
 * has delivered a frame. Control passes through flags that the decoder callbacks hand on:
 * PlayVideo sets isPlayAsNew, the prepared notice turns it into isCheckingForStarted and makes a
 * target, the started notice adopts that target as renderTexture, and the frame notice runs the
 * effect chain and shows the result. Start must have hooked up these callbacks before a video can
 * get that far. The previous texture stays out of the pool until the new target is adopted.
 */
#include "Scrpts/VideoTestScene.h"

#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Util.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Node.h"
#include "engine/core/SceneFields.h"
#include "engine/render/RenderTexture.h"
#include "engine/video/EffectChain.h"
#include "engine/video/VideoPlayer.h"

void VideoTestScene::ReadFields(const engine::SceneFields& fields) {
  if (engine::Node* n = fields.GetNode("mediaPlayer")) mediaPlayer = n->GetComponent<engine::VideoPlayer>();
  mediaDisplay = VideoDisplay(fields.GetNode("mediaDisplay"));
  if (engine::Node* n = fields.GetNode("effectChain")) effectChain = n->GetComponent<engine::EffectChain>();
}

VideoTestScene::VideoTestScene() {
  RegisterMessage("PlayVideo", [this](const std::string& path) { PlayVideo(path); });
}

void VideoTestScene::Start() {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) return;
  player->errorReceived = [this](engine::VideoPlayer&, const std::string& message) { OnErrorReceived(message); };
  player->frameReady = [this](engine::VideoPlayer&, std::int64_t) { OnFrameReady(); };
  player->prepareCompleted = [this](engine::VideoPlayer&) { OnPrepareCompleted(); };
  player->started = [this](engine::VideoPlayer&) { OnStarted(); };
  player->loopPointReached = [this](engine::VideoPlayer&) { OnLoopPointReached(); };
}

// Counts down only while the app is visible, so time in the background does not use up the
// allowance. Zero means no countdown is running; a value of 60 reaches zero on the sixtieth
// visible update and triggers the restart.
void VideoTestScene::Update() {
  if (!LumoAppBridgeApi::lumoIsVisible) return;
  if (startTimeout <= 0) return;
  if (--startTimeout > 0) return;
  // No preparation-completed notice within the time-out: start over.
  StopDecoder();
  // The path is unchanged here, so PlayVideo does not refill errorTryTimes.
  PlayVideo(videoPath);
}

void VideoTestScene::OnDestroy() {
  if (auto* chain = effectChain.get()) chain->SetSource(nullptr);
  DetachTarget();  // first: the player's target is usually renderTexture, released just below
  if (renderTexture) {
    engine::RenderTexture::ReleaseTemporary(renderTexture);
    renderTexture.reset();
  }
  mediaDisplay.SetTexture(nullptr);
  if (engine::VideoPlayer* player = mediaPlayer.get()) {
    // The callbacks capture this, so they are cleared before the component goes away.
    player->errorReceived = nullptr;
    player->frameReady = nullptr;
    player->prepareCompleted = nullptr;
    player->started = nullptr;
    player->loopPointReached = nullptr;
  }
}

void VideoTestScene::PlayVideo(const std::string& path) {
  // Compared before the assignment below; retries pass videoPath itself, which counts as unchanged
  // and keeps the remaining error tries.
  const bool changed = path != videoPath;
  videoPath = path;
  isPlayAsNew = true;
  isCheckingForStarted = false;
  DetachTarget();  // the display keeps showing renderTexture
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) return;
  if (path.empty()) {
    StopDecoder();
    return;
  }
  IgnoringErrors([&] { player->SetUrl(path); });
  if (changed) errorTryTimes = ERROR_TRY_TIMES;
  // Set before Play, so that a prepared notice arriving during that call can clear the countdown
  // without being overwritten afterwards.
  startTimeout = START_TIMEOUT_FRAMES;
  IgnoringErrors([&] {
    player->SetLooping(true);
    player->Play();
  });
}

void VideoTestScene::OnSwitchToIdiot() {
  StopDecoder();
  // A started notice that still arrives is then ignored. The display stays hidden until
  // OnFrameReady shows a newly adopted texture.
  isCheckingForStarted = false;
  mediaDisplay.SetActive(false);
}

void VideoTestScene::ResizeView() { FixedHeight(); }

VideoSize VideoTestScene::DecoderSize() const {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) return {};
  return {static_cast<std::int32_t>(player->width()), static_cast<std::int32_t>(player->height())};
}

void VideoTestScene::FixedHeight() {
  if (auto size = VideoDisplaySize(DecoderSize())) mediaDisplay.SetSize(*size);
}

VideoSize VideoTestScene::GetFitVideoSize() { return FitVideoSize(DecoderSize()); }

bool VideoTestScene::IsPortraitScreen() { return Util::IsPortraitScreen(); }

void VideoTestScene::SetRenderTexture(std::int32_t width, std::int32_t height) {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) return;
  // Returns a target that was prepared but never started to the pool before a new one replaces it.
  DetachTarget();
  auto target = engine::RenderTexture::GetTemporary(width, height, RENDER_TEXTURE_DEPTH,
                                                    engine::RenderTextureFormat::ARGB32);
  player->SetTargetTexture(target);
  if (auto* chain = effectChain.get()) chain->SetSource(target);
}

engine::Routine VideoTestScene::RetryForError() {
  co_await engine::Seconds{RETRY_DELAY_SECONDS};
  // Reads videoPath after the wait, so a path set in the meantime is the one played.
  PlayVideo(videoPath);
}

void VideoTestScene::OnErrorReceived(const std::string& message) {
  if (message.empty() || errorTryTimes <= 0) return;
  --errorTryTimes;
  StartRoutine(RetryForError());
}

void VideoTestScene::OnPrepareCompleted() {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) return;
  player->SetSendFrameReadyEvents(true);
  // A loop restart prepares the decoder again without isPlayAsNew, so it keeps the current target
  // and display size.
  if (!isPlayAsNew) return;
  isPlayAsNew = false;
  isCheckingForStarted = true;
  startTimeout = 0;
  SetRenderTexture(static_cast<std::int32_t>(player->width()), static_cast<std::int32_t>(player->height()));
  FixedHeight();
}

void VideoTestScene::OnStarted() {
  if (!isCheckingForStarted) return;
  isCheckingForStarted = false;
  engine::VideoPlayer* player = mediaPlayer.get();
  std::shared_ptr<engine::RenderTexture> target = player ? player->targetTexture() : nullptr;
  // When the decoder still uses the same texture, releasing it would hand the pool a texture in
  // use.
  if (renderTexture && renderTexture != target) engine::RenderTexture::ReleaseTemporary(renderTexture);
  renderTexture = target;
  delayFrames = NEW_VIDEO_DELAY_FRAMES;
}

void VideoTestScene::OnFrameReady() {
  if (!renderTexture || isCheckingForStarted) return;
  if (auto* chain = effectChain.get()) {
    // The active render texture is global state, so it is put back after the chain has drawn.
    engine::RenderTexture* previous = engine::RenderTexture::active();
    chain->RenderOut(renderTexture.get());
    engine::RenderTexture::SetActive(previous);
  }
  // With a delay of 1 the first processed frame after the start brings the count to zero and shows
  // the texture; later frames stop here because the picture is already on display.
  if (delayFrames <= 0) return;
  if (--delayFrames > 0) return;
  mediaDisplay.SetTexture(renderTexture);
  if (!mediaDisplay.IsActive()) mediaDisplay.SetActive(true);
}

void VideoTestScene::OnLoopPointReached() {
  StopDecoder();
  isCheckingForStarted = false;
  if (engine::VideoPlayer* player = mediaPlayer.get()) IgnoringErrors([&] { player->Play(); });
}

void VideoTestScene::DetachTarget() {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player || !player->targetTexture()) return;
  // Keeps the texture alive after the player lets go of it, for the comparison and release below.
  std::shared_ptr<engine::RenderTexture> target = player->targetTexture();
  player->SetTargetTexture(nullptr);
  // A target the started notice never adopted would be lost to the pool otherwise.
  if (target != renderTexture) engine::RenderTexture::ReleaseTemporary(target);
}

void VideoTestScene::StopDecoder() {
  if (engine::VideoPlayer* player = mediaPlayer.get()) IgnoringErrors([&] { player->Stop(); });
}

