/*
 * Plays a video on an engine component by polling a threaded decoder once per Step and copying the
 * frame due at the playback clock into a texture. Prepare and Play only record the request and
 * open the decoder; Step later sees that it is ready, raises the notices, advances the clock and
 * uploads. Handlers run in the middle of this work and may stop or reopen the player, so code that
 * continues after a notice first compares generation_ with a copy taken before it.
 */
#include "engine/video/VideoPlayer.h"

#include <chrono>

#include "engine/core/PictureChanges.h"
#include "engine/core/Precondition.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneFields.h"
#include "engine/core/Time.h"
#include "engine/render/GlContext.h"
#include "engine/render/Graphics.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Texture2D.h"

namespace engine {
namespace {

// Bounds on waiting for the decoder on the virtual clock. Reached only by a decoder far slower
// than real time (or stuck on I/O): the player then stops waiting for that video.
constexpr auto kPrepareWait = std::chrono::seconds(10);
constexpr auto kFrameWait = std::chrono::seconds(2);

}  // namespace

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() = default;  // the decoder stops its threads itself

void VideoPlayer::SetUrl(std::string url) {
  if (url == url_) return;
  url_ = std::move(url);
  Stop();
}

void VideoPlayer::SetTargetTexture(std::shared_ptr<RenderTexture> target) { PictureChanges::Set(target_, std::move(target)); }

std::shared_ptr<AsyncResult<bool>> VideoPlayer::Prepare() {
  if (!LUMO_MAIN_THREAD()) return nullptr;
  if (!prepareOperation_ || prepareOperation_->isDone()) prepareOperation_ = std::make_shared<AsyncResult<bool>>();
  // The local copy keeps the operation for the return value, because FinishPrepareOperation moves
  // the member away when the video is already prepared.
  auto operation = prepareOperation_;
  if (phase_ == Phase::Prepared && !ended_) {
    FinishPrepareOperation(true);
  } else if (phase_ != Phase::Preparing) {
    Open();
  }
  return operation;
}

void VideoPlayer::Play() {
  if (!LUMO_MAIN_THREAD()) return;
  if (playing_ || startPending_) return;
  playRequested_ = true;
  // A clip that played to its end is still in the Prepared phase, so ended_ sends it to Open below
  // and it restarts from 0. While Preparing, only playRequested_ is set, and PollPreparation turns
  // it into a start.
  if (phase_ == Phase::Prepared && !ended_) {
    playRequested_ = false;
    startPending_ = true;
  } else if (phase_ != Phase::Preparing) {
    Open();
  }
}

void VideoPlayer::Pause() {
  if (!LUMO_MAIN_THREAD()) return;
  // clock_ is left alone, so a later Play resumes at the same timeline position.
  playing_ = false;
  playRequested_ = false;
  startPending_ = false;
}

void VideoPlayer::Stop() {
  if (!LUMO_MAIN_THREAD()) return;
  Close();
  playRequested_ = false;
  playing_ = false;
  startPending_ = false;
  clock_ = 0;
  time_ = 0;
  frameIndex_ = -1;
  shownLoop_ = -1;
}

unsigned VideoPlayer::width() const { return info_ ? unsigned(info_->width) : 0u; }
unsigned VideoPlayer::height() const { return info_ ? unsigned(info_->height) : 0u; }
double VideoPlayer::frameRate() const { return info_ ? info_->frameRate : 0.0; }
double VideoPlayer::length() const { return info_ ? info_->duration : 0.0; }
std::int64_t VideoPlayer::frameCount() const { return info_ ? info_->frameCount : 0; }

std::shared_ptr<Texture> VideoPlayer::texture() const {
  if (target_) return target_;
  return texture_;
}

void VideoPlayer::ReadFields(const SceneFields& fields) {
  url_ = fields.GetString("url", url_);
  looping_ = fields.GetBool("isLooping", looping_);
  playOnAwake_ = fields.GetBool("playOnAwake", playOnAwake_);
  sendFrameReadyEvents_ = fields.GetBool("sendFrameReadyEvents", sendFrameReadyEvents_);
  // When the field is absent the optional keeps its value; if unset, ShouldWait falls back to the
  // virtual clock.
  if (fields.Has("waitForFrames")) waitForFrames_ = fields.GetBool("waitForFrames");
}

void VideoPlayer::Start() {
  if (playOnAwake_ && !url_.empty()) Play();
}

void VideoPlayer::Update() { Step(Time::deltaTime()); }

void VideoPlayer::OnDisable() { Stop(); }

void VideoPlayer::OnDestroy() { Stop(); }

void VideoPlayer::Step(double deltaSeconds) {
  if (phase_ == Phase::Preparing) PollPreparation();
  if (phase_ != Phase::Prepared) return;
  if (startPending_) {
    startPending_ = false;
    playing_ = true;
    clockRunning_ = false;
    const auto generation = generation_;
    if (started) started(*this);
    // A Pause in the handler does not change generation_, so playing_ is tested as well.
    if (generation != generation_ || !playing_) return;
  }
  if (!playing_) return;
  // The first step after a start adds nothing: with steps of 0.04 s the clock reads 0, 0.04, 0.08.
  // After a pause it likewise repeats the paused position first.
  if (clockRunning_) clock_ += deltaSeconds;
  clockRunning_ = true;
  ShowFrameDue();
}

void VideoPlayer::Open() {
  decoder_.Close();
  ++generation_;
  VideoDecoderOptions options;
  options.loop = looping_;
  options.bottomFirst = true;  // texture order
  decoder_.Open(url_, options);
  phase_ = Phase::Preparing;
  // Decided once per opening; a timeout clears it until the next Open.
  waiting_ = ShouldWait();
  ended_ = false;
  info_.reset();
  lastError_.clear();
  clock_ = 0;
  clockRunning_ = false;
  time_ = 0;
  frameIndex_ = -1;
  shownLoop_ = -1;
}

void VideoPlayer::Close() {
  decoder_.Close();
  ++generation_;
  phase_ = Phase::Idle;
  ended_ = false;
  FinishPrepareOperation(false);
}

bool VideoPlayer::ShouldWait() const { return waitForFrames_.value_or(Runtime::Get().virtualClock()); }

void VideoPlayer::FinishPrepareOperation(bool prepared) {
  if (!prepareOperation_ || prepareOperation_->isDone()) return;
  // The member is emptied before Finish, so a Prepare called from within it would get a fresh
  // operation.
  auto operation = std::move(prepareOperation_);
  operation->Finish(prepared);
}

void VideoPlayer::PollPreparation() {
  // After a timeout the state is normally still Opening, so the switch returns and later steps
  // poll without blocking.
  if (waiting_ && !decoder_.WaitUntilPrepared(kPrepareWait)) {
    Log::Warning("VideoPlayer: '" + url_ + "' is slow to open; no longer waiting for it");
    waiting_ = false;
  }
  switch (decoder_.state()) {
    case VideoDecoderState::Opening:
    case VideoDecoderState::Closed:
      return;
    case VideoDecoderState::Failed:
      Fail(decoder_.error());
      return;
    case VideoDecoderState::Ready:
      break;
  }
  phase_ = Phase::Prepared;
  info_ = decoder_.info();
  const auto generation = generation_;
  FinishPrepareOperation(true);
  if (generation != generation_) return;
  if (prepareCompleted) prepareCompleted(*this);
  if (generation != generation_ || phase_ != Phase::Prepared) return;
  // Read after the handler, so a Pause made there cancels the pending start. Otherwise Step goes
  // on to raise started and show the first frame in this same call.
  if (playRequested_) {
    playRequested_ = false;
    startPending_ = true;
  }
}

void VideoPlayer::Fail(const std::string& message) {
  decoder_.Close();
  ++generation_;
  phase_ = Phase::Failed;
  playing_ = false;
  playRequested_ = false;
  startPending_ = false;
  lastError_ = message;
  FinishPrepareOperation(false);
  // Passes the parameter rather than lastError_, which a handler that reopens the video would
  // clear.
  if (errorReceived) errorReceived(*this, message);
}

void VideoPlayer::ShowFrameDue() {
  const VideoFrame* frame = nullptr;
  if (waiting_) {
    // The returned pointer does not tell a timeout from an answer, so the elapsed time does.
    const auto began = std::chrono::steady_clock::now();
    frame = decoder_.WaitFrameAt(clock_, kFrameWait);
    if (std::chrono::steady_clock::now() - began >= kFrameWait) {
      Log::Warning("VideoPlayer: decoding '" + url_ + "' is too slow to wait for; frames will be skipped");
      waiting_ = false;
    }
  } else {
    frame = decoder_.FrameAt(clock_);
  }
  // The index alone would miss a loop of a one-frame clip, where index stays 0 while loop goes
  // from 0 to 1.
  const bool isNew = frame && (frame->index != frameIndex_ || frame->loop != shownLoop_);
  if (!isNew && decoder_.state() == VideoDecoderState::Failed) {
    Fail(decoder_.error());  // a read error mid-stream, once every good frame was shown
    return;
  }
  if (!isNew) {
    if (!decoder_.looping() && decoder_.endReached()) {
      playing_ = false;
      ended_ = true;
      if (loopPointReached) loopPointReached(*this);
    }
    return;
  }
  // One step may cross several loop points: going from loop 1 to loop 3 raises two notices. The
  // first frame after opening has shownLoop_ at -1 and raises none.
  const int loopsPassed = shownLoop_ >= 0 ? frame->loop - shownLoop_ : 0;
  Upload(*frame);
  frameIndex_ = frame->index;
  shownLoop_ = frame->loop;
  time_ = frame->pts;
  // `frame` is not used past this point: a handler may close the decoder.
  const auto generation = generation_;
  const std::int64_t index = frameIndex_;
  for (int i = 0; i < loopsPassed; ++i) {
    if (loopPointReached) loopPointReached(*this);
    if (generation != generation_) return;
  }
  if (sendFrameReadyEvents_ && frameReady) frameReady(*this, index);
}

void VideoPlayer::Upload(const VideoFrame& frame) {
  PictureChanges::Bump();
  if (!texture_) {
    texture_ = std::make_shared<Texture2D>(frame.width, frame.height, TextureFormat::RGBA32, false);
  } else if (texture_->width() != frame.width || texture_->height() != frame.height) {
    texture_->Reinitialize(frame.width, frame.height);
  }
  // Drops the decoder's row padding: at width 90 a row holds 360 pixel bytes but takes 384 in the
  // frame.
  frame.CopyPixelsTo(texture_->GetRawTextureData().data());
  if (!GlContext::IsInitialized()) return;  // no GL in this process: CPU pixels only
  texture_->Apply(false);
  if (target_) {
    // Saved and restored so the blit leaves the active render texture as other drawing code set
    // it.
    RenderTexture* previous = RenderTexture::active();
    Graphics::Blit(*texture_, target_.get());
    RenderTexture::SetActive(previous);
  }
}


}  // namespace engine
