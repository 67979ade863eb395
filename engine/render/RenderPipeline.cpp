#include "engine/render/RenderPipeline.h"

#include "engine/core/MainThread.h"
#include "engine/render/Camera.h"
#include "engine/render/GlContext.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/ui/Canvas.h"

namespace engine {
namespace {
bool g_installed = false;
std::int64_t g_frames = 0;
}  // namespace

void RenderPipeline::EnsureInstalled() {
  if (g_installed) return;
  g_installed = true;
  MainThread::AddFrameHook(FramePhase::Render, [] { RenderFrame(); });
  MainThread::AddFrameHook(FramePhase::AfterFrame, [] { EndFrame(); });
}

// Without a window there is no buffer swap to bound the driver's queue: a software driver
// keeps every frame's commands (and memory) until something waits for them. Waiting here,
// after the end-of-frame captures, does what a swap would.
void RenderPipeline::EndFrame() {
  if (GlContext::IsInitialized()) glFinish();
}

bool RenderPipeline::installed() { return g_installed; }
std::int64_t RenderPipeline::framesRendered() { return g_frames; }

void RenderPipeline::RenderFrame() {
  if (!GlContext::IsInitialized()) return;
  GlContext::BeginFrame();
  for (Camera* camera : Camera::allCameras()) camera->Render();
  Canvas::DrawOverlays();
  // The frame is on the screen: end-of-frame read-backs (captures) read what was just drawn.
  RenderTexture::SetActive(nullptr);
  ++g_frames;
}

}  // namespace engine
