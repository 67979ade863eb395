#pragma once
// VideoPlayer: the engine's video player component. It owns a VideoDecoder, shows the frame
// that is due at its playback clock in a Texture2D (and, when a target is set, blits it into
// that RenderTexture), and raises its notices on the main thread.
//
// The playback clock is engine time: it starts at 0 on the frame playback starts and grows by
// Time::deltaTime() each frame after. On the runtime's virtual clock the player also waits for
// the decoder (bounded), so frame N of a test shows the same video frame on every run; on the
// real clock it never blocks and shows the latest frame decoded in time.
//
// Notices, raised from Update in this order within a frame:
//   prepareCompleted  the video is open and its first frame decoded (width/height known)
//   started           playback began (after Play, once prepared)
//   loopPointReached  playback passed the end of the clip (each pass when looping; once, at
//                     the end, when not looping, and playback stops there)
//   frameReady        a new frame is in the texture (only when sendFrameReadyEvents)
//   errorReceived     the video cannot be opened or decoded; the message says why
// A notice handler may call any operation of the player (Stop, Play, SetUrl, ...).
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/AsyncOperation.h"
#include "engine/core/Component.h"
#include "engine/video/VideoDecoder.h"

namespace engine {

class RenderTexture;
class Texture;
class Texture2D;

class VideoPlayer : public Component {
 public:
  using Notice = std::function<void(VideoPlayer& source)>;
  using ErrorNotice = std::function<void(VideoPlayer& source, const std::string& message)>;
  using FrameNotice = std::function<void(VideoPlayer& source, std::int64_t frameIndex)>;

  VideoPlayer();
  ~VideoPlayer() override;

  Notice prepareCompleted;
  Notice started;
  Notice loopPointReached;
  FrameNotice frameReady;
  ErrorNotice errorReceived;

  // A file path (or a URL FFmpeg can open). Changing it stops the current video.
  const std::string& url() const { return url_; }
  void SetUrl(std::string url);
  // Applies from the next Prepare / Play.
  bool isLooping() const { return looping_; }
  void SetLooping(bool looping) { looping_ = looping; }
  bool playOnAwake() const { return playOnAwake_; }
  void SetPlayOnAwake(bool play) { playOnAwake_ = play; }
  bool sendFrameReadyEvents() const { return sendFrameReadyEvents_; }
  void SetSendFrameReadyEvents(bool send) { sendFrameReadyEvents_ = send; }
  // Wait for the decoder each frame (bounded) so playback is the same on every run. Unset:
  // follows the runtime's virtual clock.
  void SetWaitForFrames(std::optional<bool> wait) { waitForFrames_ = wait; }

  // Where frames are also blitted (scaled to its size); null = only the player's own texture.
  const std::shared_ptr<RenderTexture>& targetTexture() const { return target_; }
  void SetTargetTexture(std::shared_ptr<RenderTexture> target);

  // Opens the video; prepareCompleted (or errorReceived) follows on a later Update. The
  // operation completes with true when prepared, false on error or Stop.
  std::shared_ptr<AsyncResult<bool>> Prepare();
  // Prepares if needed, then plays from the current position (the start after Stop).
  void Play();
  // Keeps the video open and its frame on screen; Play resumes.
  void Pause();
  // Closes the video; the texture keeps the last frame. Play starts again from the beginning.
  void Stop();

  bool isPrepared() const { return phase_ == Phase::Prepared; }
  bool isPlaying() const { return playing_; }
  bool isPaused() const { return phase_ == Phase::Prepared && !playing_; }
  // Presentation time of the frame shown, in seconds from the clip's start (it goes back to 0
  // at each loop point); 0 before the first frame.
  double time() const { return time_; }
  // Index of the frame shown within the clip; -1 before the first frame.
  std::int64_t frame() const { return frameIndex_; }
  // Known once prepared; 0 before.
  unsigned width() const;
  unsigned height() const;
  double frameRate() const;
  double length() const;
  std::int64_t frameCount() const;
  const std::string& lastError() const { return lastError_; }

  // The texture showing the current frame: the target texture when set, else the player's
  // own Texture2D (null before the first frame).
  std::shared_ptr<Texture> texture() const;
  const std::shared_ptr<Texture2D>& frameTexture() const { return texture_; }

  void ReadFields(const SceneFields& fields) override;
  void Start() override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;

  // One frame of playback with an explicit time step (Update passes Time::deltaTime()).
  void Step(double deltaSeconds);

 private:
  enum class Phase { Idle, Preparing, Prepared, Failed };

  void Open();
  void Close();
  void PollPreparation();
  void Fail(const std::string& message);
  void ShowFrameDue();
  void Upload(const VideoFrame& frame);
  bool ShouldWait() const;
  void FinishPrepareOperation(bool prepared);

  std::string url_;
  bool looping_ = false;
  bool playOnAwake_ = true;
  bool sendFrameReadyEvents_ = false;
  std::optional<bool> waitForFrames_;

  VideoDecoder decoder_;
  Phase phase_ = Phase::Idle;
  bool playRequested_ = false;
  bool playing_ = false;
  bool startPending_ = false;   // started is raised on the next Update
  bool clockRunning_ = false;   // false on the frame playback starts: that frame shows time 0
  bool waiting_ = false;        // this playback waits for the decoder
  bool ended_ = false;          // a video that does not loop played to its end
  double clock_ = 0;            // playback timeline, see VideoDecoder
  double time_ = 0;
  std::int64_t frameIndex_ = -1;
  int shownLoop_ = -1;
  std::uint64_t generation_ = 0;  // bumped by Open/Close, so a handler's Stop ends the step
  std::string lastError_;
  std::optional<VideoInfo> info_;

  std::shared_ptr<Texture2D> texture_;
  std::shared_ptr<RenderTexture> target_;
  std::shared_ptr<AsyncResult<bool>> prepareOperation_;
};

}  // namespace engine
