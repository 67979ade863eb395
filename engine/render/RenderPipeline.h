#pragma once
// The per-frame render hook. Installed (a FramePhase::Render hook of MainThread) when the
// first camera or canvas wakes; each frame it runs GlContext::BeginFrame() (screen size,
// temporary-pool tick), renders every active, enabled camera in ascending depth, then draws
// overlay canvases onto the screen, and leaves the screen as the active render target
// (RenderTexture::active() == nullptr), so a read-back at the end of the frame sees the frame
// just drawn, whatever target was active before. It does nothing while there is no GL context: the host
// (or the test) makes the context with GlContext::Initialize(). Main thread only.
#include <cstdint>

namespace engine {

class RenderPipeline {
 public:
  static void EnsureInstalled();
  static bool installed();
  // One frame's rendering (what the hook runs).
  static void RenderFrame();
  // Waits for the frame's GL work at the end of the frame (what a buffer swap would do).
  static void EndFrame();
  // Frames rendered by the hook so far.
  static std::int64_t framesRendered();
};

}  // namespace engine
