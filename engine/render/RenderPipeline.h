#pragma once
// The per-frame render hook. Installed (a FramePhase::Render hook of MainThread) when the
// first camera or canvas wakes; each frame it runs GlContext::BeginFrame() (screen size,
// temporary-pool tick), renders every active, enabled camera in ascending depth, then draws
// overlay canvases onto the screen, and leaves the screen as the active render target
// (RenderTexture::active() == nullptr), so a read-back at the end of the frame sees the frame
// just drawn, whatever target was active before. It does nothing while there is no GL context: the host
// (or the test) makes the context with GlContext::Initialize(). Main thread only.
//
// Frames nobody sees are not drawn. Without a window surface the only reader of a frame is an
// end-of-frame capture, so a component that captures registers a frame demand: a question
// asked just before drawing, "will you take the frame about to be drawn?". While at least one
// demand is registered and none answers yes, the cameras and canvases are not drawn (updates,
// routines and motions run as always). With no demand registered every frame is drawn, and a
// host that shows the module on a surface turns skipping off with SetDrawUnseenFrames(true).
// This is the one place the decision is made.
//
// Pictures that did not change are not drawn again either: a capture whose picture-change
// count (engine/core/PictureChanges.h) is the one its last frame was drawn at hands that frame
// over again and answers its demand with no. SetRedrawUnchangedFrames(true) turns that off.
#include <cstdint>
#include <functional>

namespace engine {

class RenderPipeline {
 public:
  static void EnsureInstalled();
  static bool installed();
  // One frame's rendering (what the hook runs).
  static void RenderFrame();
  // Waits for the frame's GL work at the end of the frame (what a buffer swap would do).
  static void EndFrame();
  // Frames the hook has drawn so far.
  static std::int64_t framesRendered();
  // Frames whose drawing was skipped because no demand wanted them.
  static std::int64_t framesSkipped();

  // Registers a demand; the token removes it. `wantsFrame` runs on the main thread in the
  // render phase of every frame while registered.
  using FrameDemand = std::function<bool()>;
  static int AddFrameDemand(FrameDemand wantsFrame);
  static void RemoveFrameDemand(int token);

  // true: draw every frame, as a host showing the module on a window surface needs.
  static void SetDrawUnseenFrames(bool draw);
  static bool drawUnseenFrames();

  // true: a capture draws and reads every frame it takes, even when nothing in the picture
  // changed since its last one (off by default: that frame is handed over again).
  static void SetRedrawUnchangedFrames(bool redraw);
  static bool redrawUnchangedFrames();

  // The picture-change count the current frame's picture shows: the count when the render
  // phase drew the frame or decided not to (what a draw then would have shown), or when
  // EnsureDrawn drew it late; the current count when the render phase has not run this frame.
  // Changes made after the render phase are not in this frame's picture, but are in the next.
  static std::uint64_t pictureChangesShown();

  // Draws the current frame now if its drawing was skipped (a reader that decided late that
  // it needs the frame); does nothing when it was drawn. Leaves the screen active.
  static void EnsureDrawn();
  // Whether the current frame has been drawn.
  static bool frameDrawn();

  static void ResetForTests();
};

}  // namespace engine
