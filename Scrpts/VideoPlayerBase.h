#pragma once
// The interface of the two video players (frames pulled from the host, or the engine's own
// decoder). A concrete class: every operation does nothing until a player overrides it, so the
// display controller can hold any player, or this one, without checks.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {
class Texture;
}

// Width and height of a video in pixels.
struct VideoSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const VideoSize&) const = default;
};

class VideoPlayerBase {
 public:
  using Notice = std::function<void()>;

  virtual ~VideoPlayerBase() = default;

  // Invoked by a player when playback has started.
  Notice OnStart;
  // Invoked by a player once the video's size is known, before any frame is shown.
  Notice OnPrepare;

  virtual void Play(const std::string& videoPath);
  virtual bool IsPlaying();
  virtual void Stop();
  virtual void Destroy();
  // Once per displayed frame, while the module is visible.
  virtual void OnUpdate();
  virtual VideoSize GetSize();
  // The texture holding the current frame, or null.
  virtual std::shared_ptr<engine::Texture> GetTexture();
};

// Runs one of the engine decoder's operations for a video display. They do not throw, but the
// displays ignore any error they might raise rather than let it end the frame.
template <typename F>
void IgnoringErrors(F&& f) {
  try {
    f();
  } catch (...) {
  }
}
