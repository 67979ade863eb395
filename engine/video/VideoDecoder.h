#pragma once
// VideoDecoder: plays one video file (or any URL FFmpeg opens) into RGBA frames, without GL.
//
// A worker thread demuxes and decodes (FFmpeg's frame and slice threads); a few more convert
// whole pictures to 8-bit RGBA with swscale in parallel and queue them, in order, into a small
// bounded queue, so conversion overlaps decoding. The consumer (the main thread, or a benchmark) picks frames out
// of that queue:
//   - FrameAt(t): the latest frame whose time <= t, for playback paced by engine time. Frames the
//     clock has passed are dropped. WaitFrameAt(t) is the same but waits until the decoder can
//     answer exactly, so a virtual clock picks the same frames on every run.
//   - NextFrame(): every frame in order, as fast as the decoder makes them (unpaced).
// Frame times lie on one playback timeline that starts at 0 and keeps growing across loop
// points: a looping clip of 2 s shows its first frame again at 2 s, with `loop` = 1.
//
// Errors (missing, empty, undecodable files, I/O failures) never throw and never hang: the
// decoder goes to the Failed state with a message such as
// "cannot open video 'x.mp4': No such file or directory", which the consumer polls.
//
// Threads: every public member is called from one consumer thread (normally the main thread);
// while a video is open, state(), error() and info() may also be read from other threads (not
// during Open or Close). The workers touch the shared queue only under its lock. Close() (and
// the destructor) stop the workers at any moment, interrupting blocking I/O, and free every
// FFmpeg object before returning.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace engine {

namespace video_detail {
struct SharedState;
}

struct VideoInfo {
  int width = 0;
  int height = 0;
  double frameRate = 0;          // frames per second as the stream declares it; 0 if unknown
  double duration = 0;           // seconds as the container declares it; 0 if unknown
  std::int64_t frameCount = 0;   // as the container declares it; 0 if unknown
  std::string codec;             // FFmpeg's codec name, e.g. "h264"
};

struct VideoFrame {
  int width = 0;
  int height = 0;
  double time = 0;       // on the playback timeline: loopStart + pts
  double pts = 0;        // seconds from the clip's first frame
  double loopStart = 0;  // timeline time at which this frame's pass through the clip began
  int loop = 0;          // 0 on the first pass, 1 after the first loop point, ...
  std::int64_t index = 0;  // position within the clip from 0, restarting at each loop point
  bool bottomFirst = true;  // rows run from the bottom edge up (engine texture order)
  // Bytes from one row to the next: width * 4 rounded up to 64. swscale's vector code writes
  // whole 16-pixel blocks, so a tightly packed row would spill into its neighbour.
  int stride = 0;
  std::vector<std::uint8_t> rgba;  // stride * height bytes; each row's first width * 4 are pixels

  std::size_t rowBytes() const { return std::size_t(width) * 4; }
  const std::uint8_t* Row(int y) const { return rgba.data() + std::size_t(y) * stride; }
  // Copies the pixels into `out` (width * height * 4 bytes) with tightly packed rows.
  void CopyPixelsTo(std::uint8_t* out) const;
};

struct VideoDecoderOptions {
  bool loop = false;
  // Row 0 of a frame is the picture's bottom edge, as engine textures store rows. Off gives
  // FFmpeg's order (top row first).
  bool bottomFirst = true;
  // Frames decoded ahead of the consumer (at least 2).
  std::size_t queueCapacity = 4;
  // FFmpeg decoding threads; 0 lets FFmpeg pick one per core.
  int decodeThreads = 0;
  // Threads converting pictures to RGBA, each a whole picture at a time; 0 picks from the
  // picture size and the core count.
  int convertThreads = 0;
};

enum class VideoDecoderState {
  Closed,   // nothing opened, or closed
  Opening,  // the worker is opening the file and decoding the first frame
  Ready,    // the first frame is decoded, info() is known, frames flow
  Failed,   // error() says why; frames decoded before the failure stay available
};

const char* VideoDecoderStateName(VideoDecoderState state);

class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Starts decoding `path` on a worker thread; closes whatever was open before. Returns at once.
  void Open(std::string path, VideoDecoderOptions options = {});
  // Stops the worker and frees everything; safe at any time, also mid-decode.
  void Close();

  VideoDecoderState state() const;
  std::string error() const;
  // Known once the file is opened (always by the time state() is Ready).
  std::optional<VideoInfo> info() const;
  const std::string& path() const { return path_; }
  bool looping() const { return options_.loop; }

  // Waits until state() is no longer Opening (the first frame is decoded, or opening failed).
  // Returns false on timeout.
  bool WaitUntilPrepared(std::chrono::milliseconds timeout) const;

  // The latest frame with time <= playbackSeconds, or the frame shown before when the decoder
  // has not caught up; nullptr before the first frame. Never blocks on decoding. The pointer
  // stays valid until the next FrameAt / WaitFrameAt / NextFrame / Open / Close.
  const VideoFrame* FrameAt(double playbackSeconds);
  // Like FrameAt, but first waits (at most `timeout`) until the decoder has a frame later than
  // playbackSeconds or has ended, so the answer depends only on playbackSeconds.
  const VideoFrame* WaitFrameAt(double playbackSeconds, std::chrono::milliseconds timeout);
  // The next frame in decoding order, waiting for it; nullptr once the stream has ended (and
  // does not loop), failed or was closed.
  const VideoFrame* NextFrame();
  // The frame returned last, or nullptr.
  const VideoFrame* current() const { return current_.get(); }

  // True once a video that does not loop has been played to its end: the worker reached the
  // end of the stream, every frame was taken, and the clock passed the last frame's end.
  bool endReached() const;
  // Timeline time at which the stream ends; known only once the worker reached the end of a
  // video that does not loop.
  std::optional<double> endTime() const;

  // Test seam: from its `after`-th call on, the named FFmpeg step fails with an I/O error, as a
  // broken disk or network would: "open" (opening the input), "read" (reading a packet),
  // "convert" (the RGBA conversion of a picture). An empty step turns it off. Process-wide.
  static void InjectFailureForTests(std::string step, int after = 0);

 private:
  std::string path_;
  VideoDecoderOptions options_;
  std::unique_ptr<video_detail::SharedState> shared_;  // queue and state, shared with the worker
  std::unique_ptr<VideoFrame> current_;
  std::jthread worker_;  // last member: joined before the rest is torn down
};

}  // namespace engine
