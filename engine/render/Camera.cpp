/*
 * Draws the active scenes' renderers as seen from one node. Render() binds the target, clears it,
 * fills a DrawContext with matrices and light, then draws opaque queues, sorted transparent queues
 * and canvases in that order, each layer relying on the ones before it. The projection takes its
 * aspect from the size of the current target, so changing the target changes the picture's shape
 * too. The static lookups search the active cameras anew on each call and keep no list.
 */
#include "engine/render/Camera.h"

#include <algorithm>
#include <limits>

#include "engine/core/PictureChanges.h"
#include "engine/core/Precondition.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/SceneFields.h"
#include "engine/render/GlContext.h"
#include "engine/render/Light.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/RenderPipeline.h"
#include "engine/render/SceneComponents.h"
#include "engine/render/ui/Canvas.h"

namespace engine {


namespace {

// glClear obeys the scissor test and the write masks, so state left by earlier draws could keep
// parts of the target from being cleared. Depth clears depth alone and keeps the colours already
// there, which lets one camera draw over another's picture.
void Clear(CameraClearFlags flags, Color color) {
  if (flags == CameraClearFlags::Nothing) return;
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  GLbitfield bits = GL_DEPTH_BUFFER_BIT;
  if (flags == CameraClearFlags::SolidColor) {
    glClearColor(color.r, color.g, color.b, color.a);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  glClear(bits);
}

}  // namespace

void Camera::Awake() { RenderPipeline::EnsureInstalled(); }

void Camera::ReadFields(const SceneFields& f) {
  const std::string flags = f.GetString("clearFlags", "SolidColor");
  // Any unknown text, a misspelling included, ends up as SolidColor.
  clearFlags_ = flags == "Depth" ? CameraClearFlags::Depth
                                 : (flags == "Nothing" ? CameraClearFlags::Nothing : CameraClearFlags::SolidColor);
  background_ = f.GetColor("backgroundColor", Color::black());
  orthographic_ = f.GetBool("orthographic", false);
  orthoSize_ = f.GetFloat("orthographicSize", 5.0f);
  fov_ = f.GetFloat("fieldOfView", 60.0f);
  near_ = f.GetFloat("near", 0.3f);
  far_ = f.GetFloat("far", 1000.0f);
  depth_ = f.GetFloat("depth", 0.0f);
  tag_ = f.GetString("tag");
}

int Camera::pixelWidth() const { return target_ ? target_->width() : GlContext::screenWidth(); }
int Camera::pixelHeight() const { return target_ ? target_->height() : GlContext::screenHeight(); }
float Camera::aspect() const {
  const int h = pixelHeight();
  // A target without height gets a square aspect instead of a division by zero.
  return h > 0 ? static_cast<float>(pixelWidth()) / static_cast<float>(h) : 1.0f;
}

// The inverse turns the node's placement into a view. For an unrotated camera at (0, 0, -10), the
// world origin lands at (0, 0, 10), ten units ahead.
Matrix4x4 Camera::worldToCameraMatrix() const {
  // Scale is not part of a view: build it from position and rotation only.
  return (Matrix4x4::Translate(transform().position()) * Matrix4x4::Rotate(transform().rotation())).Inverse();
}

Matrix4x4 Camera::projectionMatrix() const {
  if (orthographic_) {
    // orthoSize_ is half the height: 5 with an aspect of 2 gives a view 20 wide and 10 high.
    const float h = orthoSize_, w = orthoSize_ * aspect();
    return Matrix4x4::Ortho(-w, w, -h, h, near_, far_);
  }
  return Matrix4x4::Perspective(fov_, aspect(), near_, far_);
}

bool Camera::Render() {
  if (!LUMO_MAIN_THREAD()) return false;
  if (!GlContext::IsInitialized()) return false;
  // Outside the frame's own drawing, a render writes a target something else may show.
  PictureChanges::Bump();
  RenderTexture* previous = RenderTexture::active();
  if (target_) {
    if (!target_->BindForDrawing()) return false;
  } else {
    GlContext::EnsureScreenSize();
    GlContext::BindScreen();
  }
  const int w = pixelWidth(), h = pixelHeight();
  Clear(clearFlags_, background_);

  DrawContext context;
  // The view is applied to a point first and the projection second, so the order of the factors
  // matters.
  context.viewProj = projectionMatrix() * worldToCameraMatrix();
  context.cameraPosition = transform().position();
  context.ambient = RenderSettings::ambientLight();
  if (Light* light = Light::FindMain()) {
    context.lightDirection = light->direction();
    const Color c = light->color();
    const float i = light->intensity();
    // Intensity is folded into the colour: (1, 0.5, 0) at intensity 2 becomes (2, 1, 0). Without a
    // main light the context keeps its initial light values.
    context.lightColor = Color{c.r * i, c.g * i, c.b * i, 1.0f};
  }

  const auto renderers = ActiveComponentsInScenes<Renderer>();
  // Opaque queues come first so that transparent surfaces blend over a finished background. A
  // renderer with materials in both ranges is drawn in both passes.
  for (Renderer* r : renderers) r->Draw(context, std::numeric_limits<int>::min(), kTransparentQueueStart);
  // Transparent geometry back to front.
  std::vector<std::pair<float, Renderer*>> transparent;
  for (Renderer* r : renderers)
    if (r->HasQueueIn(kTransparentQueueStart, std::numeric_limits<int>::max()))
      transparent.emplace_back((r->sortPosition() - context.cameraPosition).SqrMagnitude(), r);
  // Squared distances order the same as real ones: 5 and 3 units become 25 and 9, and 25 is drawn
  // first. Equal distances keep the renderers' list order, so ties do not flicker between frames.
  std::stable_sort(transparent.begin(), transparent.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [d, r] : transparent) r->Draw(context, kTransparentQueueStart, std::numeric_limits<int>::max());

  Canvas::DrawForCamera(*this, w, h);
  ++renderCount_;
  RenderTexture::SetActive(previous);
  return true;
}

std::vector<Camera*> Camera::allCameras() {
  auto cameras = ActiveComponentsInScenes<Camera>();
  std::stable_sort(cameras.begin(), cameras.end(), [](Camera* a, Camera* b) { return a->depth() < b->depth(); });
  return cameras;
}

// The fallback is the first camera in list order, not the one with the lowest depth.
Camera* Camera::main() {
  const auto cameras = ActiveComponentsInScenes<Camera>();
  for (Camera* c : cameras)
    if (c->tag() == "MainCamera") return c;
  return cameras.empty() ? nullptr : cameras.front();
}

}  // namespace engine
