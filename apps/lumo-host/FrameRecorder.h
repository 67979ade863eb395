#pragma once
// Writes the frames the module hands to the host: an H.264 MP4 at the capture rate and every
// Nth frame as a PNG. Frames are 8-bit RGBA, bottom row first, as the module sends them.
// Each frame is stamped with the engine frame it arrived on: the module hands over every
// second frame while the face moves and every sixth while idle, so the video keeps the
// engine's timing instead of playing those gaps back to back.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace lumo_host {

class Mp4Writer {
 public:
  // Opens `path` for frames of width x height at `fps`. Throws std::runtime_error on failure.
  Mp4Writer(const std::string& path, int width, int height, int fps);
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;
  // A frame of another size is scaled to the video's size. `engineFrame` is the frame it
  // arrived on (1/fps each); the first frame written starts the video, and a frame that does
  // not come later than the one before is shown one tick after it.
  void Write(std::span<const std::uint8_t> rgbaBottomUp, int width, int height, long long engineFrame);
  void Finish();
  long long frames() const { return frames_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  long long frames_ = 0;
  long long firstFrame_ = 0, lastPts_ = -1;
};

class FrameRecorder {
 public:
  // `dir` is created when missing. pngEvery = 0 writes no PNG.
  FrameRecorder(std::string dir, int fps, int pngEvery);
  ~FrameRecorder();
  void OnFrame(std::span<const std::uint8_t> rgbaBottomUp, int width, int height, long long engineFrame);
  void Finish();
  long long frames() const { return received_; }
  const std::string& videoPath() const { return videoPath_; }
  int pngCount() const { return pngs_; }

 private:
  // False (with the reason on stderr) when the snapshot could not be made or written.
  bool WritePng(std::span<const std::uint8_t> rgbaBottomUp, int width, int height) const;

  std::string dir_, videoPath_;
  int fps_, pngEvery_;
  long long received_ = 0;
  int pngs_ = 0;
  std::unique_ptr<Mp4Writer> mp4_;
};

}  // namespace lumo_host
