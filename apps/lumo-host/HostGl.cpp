/*
 * Copies a shared texture into bytes with a GLES 3 context of its own that needs no window or
 * surface. The constructor makes the context and links the copy program; Sample then draws the
 * texture into a renderbuffer of the same size and reads that back. Work in the context follows
 * one pattern: remember what is current, switch, work, release, restore. GL objects live in GlName
 * owners, which have to be reset while this context is current.
 */
#include "apps/lumo-host/HostGl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace lumo_host {
namespace {

// Owns one GL object name of this host's context; deleted while that context is current.
template <void (*Delete)(GLuint)>
class GlName {
 public:
  GlName() = default;
  explicit GlName(GLuint name) : name_(name) {}
  ~GlName() { reset(); }
  // The source is left with name 0, so one owner deletes the object.
  GlName(GlName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
  GlName& operator=(GlName&& other) noexcept {
    if (this != &other) {
      reset();
      name_ = std::exchange(other.name_, 0);
    }
    return *this;
  }
  GLuint get() const { return name_; }
  // Name 0 means nothing is owned, so a second reset does nothing.
  void reset() {
    if (name_) Delete(name_);
    name_ = 0;
  }

 private:
  GLuint name_ = 0;
};

// These wrappers give the GL calls one signature, as GlName's template parameter needs;
// framebuffers and renderbuffers are deleted through a count and an array.
void DeleteProgram(GLuint name) { glDeleteProgram(name); }
void DeleteShader(GLuint name) { glDeleteShader(name); }
void DeleteFramebuffer(GLuint name) { glDeleteFramebuffers(1, &name); }
void DeleteRenderbuffer(GLuint name) { glDeleteRenderbuffers(1, &name); }
using Program = GlName<DeleteProgram>;
using Shader = GlName<DeleteShader>;
using Framebuffer = GlName<DeleteFramebuffer>;
using Renderbuffer = GlName<DeleteRenderbuffer>;

// A full-screen triangle whose fragments fetch the texel under them: an exact copy.
constexpr const char* kVertexShader = R"(#version 300 es
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
})";
// gl_FragCoord lies at pixel centres, so the fragment at (3.5, 7.5) truncates to texel (3, 7) and
// no filtering takes place.
constexpr const char* kFragmentShader = R"(#version 300 es
precision highp float;
uniform highp sampler2D handed;
out vec4 color;
void main() { color = texelFetch(handed, ivec2(gl_FragCoord.xy), 0); })";

// Needs a current context. The shader is owned from the start, so it is deleted when the throw
// leaves this function.
Shader Compile(GLenum type, const char* source) {
  Shader shader(glCreateShader(type));
  glShaderSource(shader.get(), 1, &source, nullptr);
  glCompileShader(shader.get());
  GLint ok = 0;
  glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetShaderInfoLog(shader.get(), sizeof log, nullptr, log);
    throw std::runtime_error(std::string("host sampling shader: ") + log);
  }
  return shader;
}

// The context current on this thread, to be made current again.
struct CurrentContext {
  // Read when the object is constructed, so it has to be declared before the switch to another
  // context.
  EGLDisplay display = eglGetCurrentDisplay();
  EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface read = eglGetCurrentSurface(EGL_READ);
  EGLContext context = eglGetCurrentContext();
  void Restore() const {
    // With nothing to restore the current state is left as it is; callers release the host's
    // context themselves.
    if (context == EGL_NO_CONTEXT) return;
    eglMakeCurrent(display, draw, read, context);
  }
};

}  // namespace

struct HostGl::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  Program program;
  Framebuffer framebuffer;
  Renderbuffer color;
  int width = 0, height = 0;

  // The GL names are deleted here, with the context current, because the members' own destructors
  // run only after it has been destroyed. By then they hold 0 and do nothing.
  ~Impl() {
    if (context == EGL_NO_CONTEXT) return;
    const CurrentContext previous;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      program.reset();
      framebuffer.reset();
      color.reset();
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    // If the host's context was itself current on entry, it is gone now and must not be made
    // current again.
    if (previous.context != context) previous.Restore();
  }

  // Keeps the target while the size stays the same. On a new size, assigning the new names deletes
  // the old renderbuffer and framebuffer.
  void MakeTarget(int w, int h) {
    if (framebuffer.get() && width == w && height == h) return;
    GLuint names[2] = {};
    glGenRenderbuffers(1, &names[0]);
    color = Renderbuffer(names[0]);
    glBindRenderbuffer(GL_RENDERBUFFER, color.get());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glGenFramebuffers(1, &names[1]);
    framebuffer = Framebuffer(names[1]);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color.get());
    width = w;
    height = h;
  }
};

HostGl::HostGl() : impl_(std::make_unique<Impl>()) {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  impl_->display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                                      : eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (impl_->display == EGL_NO_DISPLAY || !eglInitialize(impl_->display, nullptr, nullptr))
    throw std::runtime_error("no EGL display for the host's context");
  eglBindAPI(EGL_OPENGL_ES_API);
  // A surface type of 0 asks for no surface support; left out, EGL would default to configs that
  // can draw to windows.
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_RED_SIZE, 8,
                                  EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig can succeed with no match, so the count is checked as well.
  if (!eglChooseConfig(impl_->display, configAttribs, &config, 1, &count) || count < 1)
    throw std::runtime_error("no GLES 3 config for the host's context");
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  impl_->context = eglCreateContext(impl_->display, config, EGL_NO_CONTEXT, contextAttribs);
  if (impl_->context == EGL_NO_CONTEXT) throw std::runtime_error("the host's GLES 3 context could not be made");

  const CurrentContext previous;
  if (!eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context))
    throw std::runtime_error("the host's context cannot be made current (surfaceless)");
  const Shader vertex = Compile(GL_VERTEX_SHADER, kVertexShader);
  const Shader fragment = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
  impl_->program = Program(glCreateProgram());
  glAttachShader(impl_->program.get(), vertex.get());
  glAttachShader(impl_->program.get(), fragment.get());
  glLinkProgram(impl_->program.get());
  // The link result is read while the context is current, but a failure is thrown only after the
  // caller's context is back.
  GLint linked = 0;
  glGetProgramiv(impl_->program.get(), GL_LINK_STATUS, &linked);
  eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  previous.Restore();
  if (!linked) throw std::runtime_error("the host's sampling program does not link");
}

// Defined here because unique_ptr needs the complete Impl to delete it.
HostGl::~HostGl() = default;

void* HostGl::display() const { return impl_->display; }
void* HostGl::context() const { return impl_->context; }

bool HostGl::Sample(std::uint32_t name, int width, int height, std::vector<std::uint8_t>& rgba, std::string& error) {
  const CurrentContext previous;
  if (!eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context)) {
    error = "the host's context cannot be made current";
    return false;
  }
  // Clears errors left from before, so that the check at the end reports only this call's.
  while (glGetError() != GL_NO_ERROR) {
  }
  impl_->MakeTarget(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, impl_->framebuffer.get());
  glViewport(0, 0, width, height);
  glUseProgram(impl_->program.get());
  glActiveTexture(GL_TEXTURE0);
  // Binding again makes the module's last changes to the shared texture visible here.
  glBindTexture(GL_TEXTURE_2D, name);
  glUniform1i(glGetUniformLocation(impl_->program.get(), "handed"), 0);
  // The copy has to replace the last picture in the target, alpha included, not mix with it.
  glDisable(GL_BLEND);
  // No vertex buffer is bound: vertex ids 0, 1 and 2 become the corners (-1, -1), (3, -1) and (-1,
  // 3), a triangle that covers the whole viewport.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // The cast comes first so that the product is computed in size_t. A 1080x1920 frame takes
  // 8294400 bytes.
  rgba.resize(static_cast<std::size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Waits for the draw to finish and fills the buffer from the bottom row up. The buffer is
  // resized even when GL fails, so the return value tells whether its contents count.
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const GLenum status = glGetError();
  if (status != GL_NO_ERROR)
    error = "GL error 0x" + std::to_string(status) + " sampling texture " + std::to_string(name);
  // Back to the module's context: the host call returns into the middle of its frame.
  eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  previous.Restore();
  return status == GL_NO_ERROR;
}

}  // namespace lumo_host
