/*
 * Draws the RawImage components under a canvas node as textured quads in an orthographic
 * projection measured in canvas units. DrawForCamera and DrawOverlays pick the canvases for their
 * pass in sorting order and hand each to DrawInto, which works out the scale and projection and
 * calls DrawImage per visible image. The canvases share one vertex buffer and one material,
 * refilled before each quad, so UiResources::Ensure has to succeed before anything is drawn.
 */
#include "engine/render/ui/Canvas.h"

#include <algorithm>
#include <cmath>

#include "engine/core/ComponentRegistry.h"
#include "engine/core/Node.h"
#include "engine/core/SceneFields.h"
#include "engine/render/Camera.h"
#include "engine/render/GlContext.h"
#include "engine/render/Material.h"
#include "engine/render/RenderPipeline.h"
#include "engine/render/SceneComponents.h"
#include "engine/render/Shader.h"
#include "engine/render/ui/RawImage.h"

namespace engine {


namespace {

// One quad buffer and one unlit, alpha-blended material for all UI drawing (per GL context).
struct UiResources {
  std::uint32_t generation = 0;
  GlVertexArray vao;
  GlBuffer vertices;
  GlBuffer indices;
  std::shared_ptr<Material> material;

  // Rebuilds the GL objects when the context generation has changed, because object names from an
  // earlier context mean nothing in the current one.
  bool Ensure() {
    if (generation == gldetail::CurrentGeneration() && vao && material && material->shader()) return true;
    generation = gldetail::CurrentGeneration();
    vao = GlVertexArray::Make();
    vertices = GlBuffer::Make();
    indices = GlBuffer::Make();
    auto shader = Shader::Find("Lumo/Unlit");
    if (!vao || !vertices || !indices || !shader) {
      // Without a material the early return above cannot be taken, so a later draw tries again.
      material.reset();
      return false;
    }
    material = std::make_shared<Material>(std::move(shader));
    material->SetName("UI");
    // With culling off, a quad whose winding is flipped by a negative width or height still draws.
    material->renderState() = RenderState{BlendMode::AlphaBlend, CullMode::Off, false, false};
    glBindVertexArray(vao.get());
    glBindBuffer(GL_ARRAY_BUFFER, vertices.get());
    // Four vertices of 8 floats (position 3, normal 3, uv 2) give a 32-byte stride, with the
    // attributes at bytes 0, 12 and 24. The storage must stay as large as the array DrawImage
    // uploads.
    glBufferData(GL_ARRAY_BUFFER, 4 * 8 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(ShaderNames::kPositionLocation);
    glVertexAttribPointer(ShaderNames::kPositionLocation, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
    glEnableVertexAttribArray(ShaderNames::kNormalLocation);
    glVertexAttribPointer(ShaderNames::kNormalLocation, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(ShaderNames::kUvLocation);
    glVertexAttribPointer(ShaderNames::kUvLocation, 2, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                          reinterpret_cast<const void*>(6 * sizeof(float)));
    const std::uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
    // The vertex array records the index buffer binding, so this happens while it is bound, and
    // the vertex array is unbound first below.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices.get());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
  }
};

UiResources& Ui() {
  static UiResources ui;
  return ui;
}

std::vector<Canvas*> ActiveCanvases() {
  std::vector<Canvas*> all = ActiveComponentsInScenes<Canvas>();
  // The stable sort keeps canvases of equal sortingOrder in the order the scene query returned
  // them.
  std::stable_sort(all.begin(), all.end(), [](Canvas* a, Canvas* b) { return a->sortingOrder() < b->sortingOrder(); });
  return all;
}

void DrawImage(UiResources& ui, const RawImage& image, const Rect& r, const Matrix4x4& viewProj) {
  const Rect uv = image.uvRect();
  // Corners run bottom-left, bottom-right, top-right, top-left, as the index list expects.
  // Positions are already in canvas units, which is why the model matrix is identity.
  const float v[32] = {
      r.x,           r.y,            0, 0, 0, -1, uv.x,            uv.y,
      r.x + r.width, r.y,            0, 0, 0, -1, uv.x + uv.width, uv.y,
      r.x + r.width, r.y + r.height, 0, 0, 0, -1, uv.x + uv.width, uv.y + uv.height,
      r.x,           r.y + r.height, 0, 0, 0, -1, uv.x,            uv.y + uv.height,
  };
  glBindBuffer(GL_ARRAY_BUFFER, ui.vertices.get());
  glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(v), v);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  ui.material->SetColor(image.color());
  ui.material->SetMainTexture(image.texture());
  if (!ui.material->SetPass()) return;
  const Shader::DrawUniforms& u = ui.material->shader()->drawUniforms();
  const Matrix4x4 identity;
  // glUniform writes to the program in use, so the matrices follow a successful SetPass. GL
  // reports location -1 for a uniform the shader does not have.
  if (u.model >= 0) glUniformMatrix4fv(u.model, 1, GL_FALSE, identity.m);
  if (u.viewProj >= 0) glUniformMatrix4fv(u.viewProj, 1, GL_FALSE, viewProj.m);
  glBindVertexArray(ui.vao.get());
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
  glBindVertexArray(0);
}

}  // namespace

void Canvas::Awake() { RenderPipeline::EnsureInstalled(); }

void Canvas::ReadFields(const SceneFields& f) {
  mode_ = f.GetString("renderMode", "overlay") == "camera" ? CanvasRenderMode::ScreenSpaceCamera
                                                           : CanvasRenderMode::ScreenSpaceOverlay;
  // An unresolved camera node leaves the current one in place, while the other fields fall back to
  // fixed defaults.
  if (Node* n = f.GetNode("camera")) cameraNode_ = Weak<Node>(n);
  reference_ = f.GetVector2("referenceResolution", Vector2{});
  match_ = f.GetFloat("match", 0.0f);
  sortingOrder_ = f.GetInt("sortingOrder", 0);
}

// Looked up on each call, so a canvas whose camera has gone yields null and is drawn by
// DrawOverlays instead.
Camera* Canvas::worldCamera() const {
  Node* n = cameraNode_.get();
  return n ? n->GetComponent<Camera>() : nullptr;
}

void Canvas::SetWorldCamera(Camera* camera) {
  PictureChanges::Bump();
  cameraNode_ = camera ? Weak<Node>(camera->node()) : Weak<Node>();
}

// Non-positive sizes give 1, which avoids a zero division or logarithm. For a 1000x500 reference
// and a 2000x250 target the logs are 1 and -1, so match 0.5 gives 2^0 = 1, where a plain average
// of 2 and 0.5 would give 1.25.
float Canvas::scaleFactor(int width, int height) const {
  if (reference_.x <= 0 || reference_.y <= 0 || width <= 0 || height <= 0) return 1.0f;
  const float m = std::clamp(match_, 0.0f, 1.0f);
  const float logW = std::log2(static_cast<float>(width) / reference_.x);
  const float logH = std::log2(static_cast<float>(height) / reference_.y);
  return std::exp2(logW + (logH - logW) * m);
}

void Canvas::DrawInto(int width, int height) {
  if (width <= 0 || height <= 0) return;
  std::vector<RawImage*> images;
  node()->GetComponentsInChildren(images, false);
  if (images.empty()) return;
  UiResources& ui = Ui();
  if (!ui.Ensure()) return;
  const float scale = scaleFactor(width, height);
  const Vector2 canvasSize{static_cast<float>(width) / scale, static_cast<float>(height) / scale};
  // The origin is the bottom-left corner with y up. A 2000x500 target at scale 2 spans 1000x250
  // units.
  const Matrix4x4 viewProj = Matrix4x4::Ortho(0, canvasSize.x, 0, canvasSize.y, -1, 1);
  for (RawImage* image : images) {
    if (!image->isActiveAndEnabled()) continue;
    DrawImage(ui, *image, image->RectOnCanvas(canvasSize), viewProj);
  }
  ui.material->SetMainTexture(nullptr);  // do not keep the last image's texture alive
}

void Canvas::DrawForCamera(Camera& camera, int width, int height) {
  for (Canvas* canvas : ActiveCanvases())
    if (canvas->renderMode() == CanvasRenderMode::ScreenSpaceCamera && canvas->worldCamera() == &camera)
      canvas->DrawInto(width, height);
}

void Canvas::DrawOverlays() {
  for (Canvas* canvas : ActiveCanvases()) {
    if (canvas->renderMode() == CanvasRenderMode::ScreenSpaceCamera && canvas->worldCamera()) continue;
    // The caller's render target is put back after each canvas, since BindScreen replaces it.
    RenderTexture* previous = RenderTexture::active();
    GlContext::BindScreen();
    canvas->DrawInto(GlContext::screenWidth(), GlContext::screenHeight());
    RenderTexture::SetActive(previous);
  }
}

}  // namespace engine
