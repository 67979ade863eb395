#pragma once
// Move-only owners of GL object names. Each handle deletes its object in its destructor (or on
// reset()) and keeps GlStats up to date.
//
// A handle remembers the context generation it was made in: once GlContext::Shutdown() has
// destroyed that context (all its objects are gone with it) the handle forgets its name without
// calling GL, so engine objects that outlive the context (statics, tests) never touch a dead
// context. Main thread only.
#include <GLES3/gl31.h>

#include <cstdint>
#include <utility>

#include "engine/render/GlStats.h"

namespace engine {

namespace gldetail {
// Generation of the current context (0 = no context); GlContext bumps it on each Initialize.
inline std::uint32_t g_contextGeneration = 0;
inline std::uint32_t CurrentGeneration() { return g_contextGeneration; }
void DeleteObject(GlObjectKind kind, GLuint name);
GLuint CreateObject(GlObjectKind kind, GLenum shaderType);
}  // namespace gldetail

template <GlObjectKind Kind>
class GlHandle {
 public:
  GlHandle() = default;
  // Adopts a name made elsewhere (counted as created by this call).
  explicit GlHandle(GLuint name) : name_(name), generation_(gldetail::CurrentGeneration()) {
    if (name_ != 0) GlStats::OnCreated(Kind);
  }
  ~GlHandle() { reset(); }
  GlHandle(GlHandle&& o) noexcept : name_(std::exchange(o.name_, 0)), generation_(o.generation_) {}
  GlHandle& operator=(GlHandle&& o) noexcept {
    if (this != &o) {
      reset();
      name_ = std::exchange(o.name_, 0);
      generation_ = o.generation_;
    }
    return *this;
  }
  GlHandle(const GlHandle&) = delete;
  GlHandle& operator=(const GlHandle&) = delete;

  // Makes a new object (glGen*/glCreate*). shaderType is only used for GlObjectKind::Shader.
  // Returns an empty handle when there is no current context.
  static GlHandle Make(GLenum shaderType = 0) {
    if (gldetail::CurrentGeneration() == 0) return GlHandle();
    return GlHandle(gldetail::CreateObject(Kind, shaderType));
  }

  // The name, or 0 when empty or when its context has been shut down since it was made.
  GLuint get() const { return generation_ == gldetail::CurrentGeneration() ? name_ : 0; }
  explicit operator bool() const { return get() != 0; }

  // Deletes the object (if its context still lives) and leaves the handle empty.
  void reset() noexcept {
    if (name_ == 0) return;
    if (generation_ == gldetail::CurrentGeneration()) gldetail::DeleteObject(Kind, name_);
    GlStats::OnDeleted(Kind);
    name_ = 0;
  }

 private:
  GLuint name_ = 0;
  std::uint32_t generation_ = 0;
};

using GlTexture = GlHandle<GlObjectKind::Texture>;
using GlFramebuffer = GlHandle<GlObjectKind::Framebuffer>;
using GlRenderbuffer = GlHandle<GlObjectKind::Renderbuffer>;
using GlBuffer = GlHandle<GlObjectKind::Buffer>;
using GlProgram = GlHandle<GlObjectKind::Program>;
using GlShaderObject = GlHandle<GlObjectKind::Shader>;
using GlVertexArray = GlHandle<GlObjectKind::VertexArray>;

}  // namespace engine
