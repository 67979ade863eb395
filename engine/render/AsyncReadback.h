#pragma once
// Reading pixels back without waiting for the GPU. Start() copies a rectangle of the active
// render target into one of a ring of pixel-pack buffers and puts a fence behind the copy;
// the bytes are taken once that fence has signalled, typically a frame later, while the GPU
// got on with the next frame. On a GPU where glReadPixels into client memory stalls the frame
// this moves the wait off the main thread's path; on a software rasteriser it changes little.
//
// Off by default for the frame capture (SetEnabledForCapture): with it on, each captured
// frame reaches the host one capture later than it was drawn.
//
// Main thread only; the buffers belong to the current GL context.
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/render/GlHandles.h"
#include "engine/render/Texture.h"

namespace engine {

class AsyncReadback {
 public:
  // At most `depth` reads in flight; a Start() beyond that waits for the oldest first.
  explicit AsyncReadback(int depth = 2);
  ~AsyncReadback();
  AsyncReadback(const AsyncReadback&) = delete;
  AsyncReadback& operator=(const AsyncReadback&) = delete;

  // Queues a read of `rect` of the active render target (the screen when none), RGBA8.
  RenderStatus Start(RectInt rect);
  // Reads queued and not yet taken.
  int pending() const { return static_cast<int>(inFlight_.size()); }
  // Takes the oldest read into `rgba` (rows bottom first, tightly packed), waiting for its
  // fence. False when nothing is pending or the buffer cannot be mapped.
  bool TakeOldest(std::vector<std::uint8_t>& rgba, int& width, int& height);
  // Whether the oldest read's fence has signalled (taking it will not wait).
  bool OldestReady() const;
  // Drops every pending read.
  void Clear();

  static void SetEnabledForCapture(bool enabled);
  static bool enabledForCapture();

 private:
  struct Read {
    GlBuffer buffer;
    GLsync fence = nullptr;
    int width = 0, height = 0;
  };
  void Release(Read& read);
  int depth_;
  std::deque<Read> inFlight_;
  std::vector<GlBuffer> spare_;
};

}  // namespace engine
