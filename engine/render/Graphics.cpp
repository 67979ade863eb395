/*
 * Draws one texture over the whole of a render target, the screen or a Texture2D, and clears the
 * active target. A blit without a material borrows a cached copy material and passes it to the
 * overload that takes one. That overload checks its inputs, binds the target, lets
 * Material::SetPass set program, uniforms and textures, and then draws a quad. Quad, copy material
 * and framebuffer live in one function-local cache, are built on first use and are dropped by a
 * context shutdown hook, so a later blit builds them anew.
 */
#include "engine/render/Graphics.h"

#include <optional>
#include <string>

#include "engine/core/PictureChanges.h"
#include "engine/core/Precondition.h"
#include "engine/core/Log.h"
#include "engine/render/GlContext.h"
#include "engine/render/GlHandles.h"
#include "engine/render/Shader.h"

namespace engine {
namespace {

// The plain copy used by Blit without a material. Kept in code so that a copy works even
// when the content folder is elsewhere.
constexpr const char* kBlitVertex = R"(#version 300 es
layout(location = 0) in vec2 a_Position;
layout(location = 2) in vec2 a_UV;
out vec2 v_UV;
void main() {
  v_UV = a_UV;
  gl_Position = vec4(a_Position, 0.0, 1.0);
}
)";
constexpr const char* kBlitFragment = R"(#version 300 es
precision highp float;
uniform sampler2D _MainTex;
in vec2 v_UV;
out vec4 fragColor;
void main() { fragColor = texture(_MainTex, v_UV); }
)";

struct Cached {
  GlVertexArray vao;
  GlBuffer vbo;
  GlFramebuffer textureTarget;  // BlitInto's framebuffer, its colour attachment set per draw
  std::optional<Material> copyMaterial;
};

Cached& C() {
  static Cached c;
  // The quad and the copy material go with the context that made them.
  static const GlContext::HookToken token =
      GlContext::AddHooks({.shutdown = [] { Graphics::ReleaseCachedObjects(); }});
  static_cast<void>(token);
  return c;
}

bool EnsureQuad() {
  auto& c = C();
  if (c.vao) return true;
  // x, y (clip space), u, v; a strip covering the target.
  static const float kQuad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
  c.vbo = GlBuffer::Make();
  c.vao = GlVertexArray::Make();
  if (!c.vao || !c.vbo) return false;
  glBindVertexArray(c.vao.get());
  glBindBuffer(GL_ARRAY_BUFFER, c.vbo.get());
  glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  // Each vertex is four floats, 16 bytes: the position starts at byte 0 and the uv at byte 8. The
  // vertex array records this layout, so a draw needs only the vertex array bound.
  glEnableVertexAttribArray(ShaderNames::kPositionLocation);
  glVertexAttribPointer(ShaderNames::kPositionLocation, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glEnableVertexAttribArray(ShaderNames::kUvLocation);
  glVertexAttribPointer(ShaderNames::kUvLocation, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                        reinterpret_cast<const void*>(2 * sizeof(float)));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

const Material* CopyMaterial() {
  auto& c = C();
  // Rebuilt when the cached shader's program is 0, since SetPass refuses such a shader.
  if (!c.copyMaterial || !c.copyMaterial->shader() || c.copyMaterial->shader()->program() == 0) {
    auto shader = Shader::FromSource("Lumo/Blit", kBlitVertex, kBlitFragment);
    if (!shader) return nullptr;
    c.copyMaterial.emplace(std::move(shader));
    c.copyMaterial->SetName("Lumo/Blit");
  }
  return &*c.copyMaterial;
}

// Blits draw on the main thread, into a live context.
bool CanDraw(const char* who) {
  if (!LUMO_MAIN_THREAD()) return false;
  if (!GlContext::IsInitialized()) {
    Log::Error(std::string(who) + ": no GL context");
    return false;
  }
  return true;
}

// A copy replaces every texel of the target: nothing blends, tests depth or is culled.
void DrawCopyQuad() {
  // Must run after SetPass, which applies the material's own blend, cull and depth state; these
  // calls override it. With the depth test off GL writes no depth either, so the material's
  // depthWrite has no effect here.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  Graphics::DrawFullTargetQuad();
}

}  // namespace

bool Graphics::Blit(Texture& source, RenderTexture* target) {
  if (!CanDraw("Graphics::Blit")) return false;
  const Material* copy = CopyMaterial();
  return copy && Blit(source, target, *copy);
}

bool Graphics::Blit(Texture& source, RenderTexture* target, const Material& material) {
  if (!CanDraw("Graphics::Blit")) return false;
  PictureChanges::Bump();
  // Sampling a texture while drawing into it is a feedback loop with undefined results in GL.
  if (target == &source) {
    Log::Error("Graphics::Blit: source and target are the same render texture");
    return false;
  }
  if (source.nativeTexture() == 0) {
    Log::Error("Graphics::Blit: the source texture has no GL texture");
    return false;
  }
  // The earlier active target is not put back, neither on success nor when a check below fails.
  RenderTexture::SetActive(target);
  if (target && !target->IsCreated()) return false;  // logged by Create
  if (!EnsureQuad() || !material.SetPass(&source)) return false;
  DrawCopyQuad();
  return GlContext::CheckError("Graphics::Blit").empty();
}

bool Graphics::BlitInto(Texture& source, Texture2D& target) {
  if (!CanDraw("Graphics::BlitInto")) return false;
  const Material* copy = CopyMaterial();
  return copy && BlitInto(source, target, *copy);
}

bool Graphics::BlitInto(Texture& source, Texture2D& target, const Material& material) {
  if (!CanDraw("Graphics::BlitInto")) return false;
  PictureChanges::Bump();
  if (&target == &source || source.nativeTexture() == 0) {
    Log::Error("Graphics::BlitInto: the source is the target or has no GL texture");
    return false;
  }
  if (RenderStatus ready = target.PrepareGpuTarget(); !ready) {
    Log::Error("Graphics::BlitInto: " + ready.message());
    return false;
  }
  auto& c = C();
  if (!c.textureTarget) c.textureTarget = GlFramebuffer::Make();
  if (!c.textureTarget || !EnsureQuad()) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, c.textureTarget.get());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.nativeTexture(), 0);
  bool drawn = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!drawn) Log::Error("Graphics::BlitInto: the texture cannot be drawn into");
  if (drawn) {
    // This framebuffer is bound directly, not through RenderTexture::SetActive, so the viewport is
    // set here to the target's size.
    glViewport(0, 0, target.width(), target.height());
    drawn = material.SetPass(&source);
  }
  // A failed completeness check or SetPass skips the draw but still falls through to the detach
  // and the return to the screen.
  if (drawn) DrawCopyQuad();
  // The texture is sampled and handed over later: it must not stay attached for drawing.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  RenderTexture::SetActive(nullptr);
  // CheckError stands first so that it is called even when nothing was drawn.
  return GlContext::CheckError("Graphics::BlitInto").empty() && drawn;
}

void Graphics::Clear(bool clearDepth, bool clearColor, Color color, float depth) {
  if (!LUMO_MAIN_THREAD()) return;
  PictureChanges::Bump();
  if (!GlContext::IsInitialized()) return;
  // Applies the current target again, because glClear acts on whatever framebuffer is bound, not
  // on what RenderTexture::active() names.
  RenderTexture::SetActive(RenderTexture::active());
  GLbitfield mask = 0;
  if (clearColor) {
    glClearColor(color.r, color.g, color.b, color.a);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (clearDepth) {
    glClearDepthf(depth);
    // glClear obeys the depth mask, and a material with depthWrite off leaves it at GL_FALSE;
    // without this line the depth buffer would then keep its old values.
    glDepthMask(GL_TRUE);
    mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  }
  if (mask) glClear(mask);
}

void Graphics::DrawFullTargetQuad() {
  if (!EnsureQuad()) return;
  glBindVertexArray(C().vao.get());
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
}

void Graphics::ReleaseCachedObjects() {
  auto& c = C();
  c.copyMaterial.reset();
  c.textureTarget.reset();
  c.vao.reset();
  c.vbo.reset();
}

}  // namespace engine
