#include "engine/render/RenderPipeline.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/core/MainThread.h"
#include "engine/core/PictureChanges.h"
#include "engine/core/Time.h"
#include "engine/render/Camera.h"
#include "engine/render/GlContext.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/SceneComponents.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "engine/render/ui/Canvas.h"

namespace engine {
namespace {

struct Demand {
  int token;
  RenderPipeline::FrameDemand wantsFrame;
};

struct PipelineState {
  bool installed = false;
  std::int64_t frames = 0;
  std::int64_t skipped = 0;
  bool drawUnseen = false;
  bool redrawUnchanged = false;
  std::int64_t shownFrame = -1;       // the engine frame `shownChanges` belongs to
  std::uint64_t shownChanges = 0;     // PictureChanges::count() the frame's picture shows
  bool drawn = false;  // the current frame's cameras and canvases have been drawn
  int nextToken = 1;
  std::vector<Demand> demands;
  GLsync frameFence = nullptr;     // behind the last frame's commands
  std::uint32_t fenceGeneration = 0;  // the GL context it belongs to
};

PipelineState& S() {
  static PipelineState state;
  return state;
}

bool SomeoneWantsTheFrame() {
  auto& s = S();
  if (s.drawUnseen || s.demands.empty()) return true;
  // Every demand is asked: each keeps its own books on what it will take.
  bool wanted = false;
  for (const auto& d : s.demands) wanted = d.wantsFrame() || wanted;
  return wanted;
}

// Blend shapes are applied as the change of each weight since the last application, so the
// vertices depend on the frames they were applied in: a skipped frame still brings every
// deformed mesh up to date, exactly as its draw would have, so that the next drawn frame is
// the same to the last bit as if every frame had been drawn.
void DeformAsIfDrawn() {
  if (Camera::allCameras().empty()) return;
  const PictureChanges::Quiet derivedState;
  for (SkinnedMeshRenderer* r : ActiveComponentsInScenes<SkinnedMeshRenderer>()) r->UpdateDeformation();
}

void Draw() {
  S().shownFrame = Time::frameCount();
  S().shownChanges = PictureChanges::count();
  // Drawing makes the picture from the state; it changes none of it.
  const PictureChanges::Quiet drawing;
  for (Camera* camera : Camera::allCameras()) camera->Render();
  Canvas::DrawOverlays();
  // The frame is on the screen: end-of-frame read-backs (captures) read what was just drawn.
  RenderTexture::SetActive(nullptr);
  S().drawn = true;
  ++S().frames;
}

}  // namespace

void RenderPipeline::EnsureInstalled() {
  if (S().installed) return;
  S().installed = true;
  MainThread::AddFrameHook(FramePhase::Render, [] { RenderFrame(); });
  MainThread::AddFrameHook(FramePhase::AfterFrame, [] { EndFrame(); });
}

// Without a window there is no buffer swap to bound the driver's queue: a software driver
// keeps every frame's commands (and memory) until something waits for them. A fence behind
// each frame does what a swap would, one frame later: the end of frame N waits for frame N-1,
// so the GPU (llvmpipe's rasteriser threads) works on frame N while the main thread runs the
// updates of frame N+1, and never more than one frame is queued. A read-back inside a frame
// still waits for what it reads, as GL orders it.
void RenderPipeline::EndFrame() {
  if (!GlContext::IsInitialized()) return;
  auto& s = S();
  if (s.frameFence && s.fenceGeneration == gldetail::CurrentGeneration()) {
    glClientWaitSync(s.frameFence, GL_SYNC_FLUSH_COMMANDS_BIT, ~GLuint64{0});
    glDeleteSync(s.frameFence);
  }
  s.frameFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  s.fenceGeneration = gldetail::CurrentGeneration();
  glFlush();
}

bool RenderPipeline::installed() { return S().installed; }
std::int64_t RenderPipeline::framesRendered() { return S().frames; }
std::int64_t RenderPipeline::framesSkipped() { return S().skipped; }
bool RenderPipeline::frameDrawn() { return S().drawn; }

void RenderPipeline::RenderFrame() {
  if (!GlContext::IsInitialized()) return;
  GlContext::BeginFrame();
  S().drawn = false;
  if (SomeoneWantsTheFrame()) {
    Draw();
  } else {
    S().shownFrame = Time::frameCount();
    S().shownChanges = PictureChanges::count();
    ++S().skipped;
    DeformAsIfDrawn();
    RenderTexture::SetActive(nullptr);
  }
}

void RenderPipeline::EnsureDrawn() {
  if (!GlContext::IsInitialized() || S().drawn) return;
  Draw();
}

int RenderPipeline::AddFrameDemand(FrameDemand wantsFrame) {
  auto& s = S();
  const int token = s.nextToken++;
  s.demands.push_back({token, std::move(wantsFrame)});
  return token;
}

void RenderPipeline::RemoveFrameDemand(int token) {
  auto& d = S().demands;
  d.erase(std::remove_if(d.begin(), d.end(), [token](const Demand& x) { return x.token == token; }), d.end());
}

void RenderPipeline::SetDrawUnseenFrames(bool draw) { S().drawUnseen = draw; }
bool RenderPipeline::drawUnseenFrames() { return S().drawUnseen; }
void RenderPipeline::SetRedrawUnchangedFrames(bool redraw) { S().redrawUnchanged = redraw; }
bool RenderPipeline::redrawUnchangedFrames() { return S().redrawUnchanged; }

std::uint64_t RenderPipeline::pictureChangesShown() {
  const auto& s = S();
  return s.shownFrame == Time::frameCount() ? s.shownChanges : PictureChanges::count();
}

void RenderPipeline::ResetForTests() {
  auto& s = S();
  s.demands.clear();
  s.drawUnseen = false;
  s.redrawUnchanged = false;
  s.shownFrame = -1;
  s.drawn = false;
  s.skipped = 0;
}

}  // namespace engine
