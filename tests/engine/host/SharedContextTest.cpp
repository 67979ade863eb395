// The engine's GL context in a host's share group: a texture the engine fills is readable,
// complete, in the host's own context; the pair is both-or-neither; a change of pair makes the
// context again.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/Log.h"
#include "engine/render/GlContext.h"
#include "engine/render/GlHandles.h"

namespace {

// A host's context on Mesa's surfaceless display, made current only while the host reads.
struct HostContext {
  // Both start as EGL's null handles, so a host that could not be made can be told by its context.
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;

  HostContext() {
    // An extension's entry point need not be exported by the EGL library, so it is looked up at
    // run time.
    auto platformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    eglInitialize(display, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_ES_API);
    // EGL_SURFACE_TYPE would default to window configs. A mask of 0 asks for no kind of surface,
    // which suits a display that is only used without one.
    const EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(display, attribs, &config, 1, &count);
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
  }
  // The context is released first, because EGL puts off destroying one that is still current.
  ~HostContext() {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
  }

  // The texture's pixels read in this context; the engine's context is current again after.
  std::vector<std::uint8_t> Read(GLuint texture, int width, int height) {
    // Saved so that it can be restored below. The restore passes this display with it, so the two
    // must belong together.
    EGLContext engineContext = eglGetCurrentContext();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    // Framebuffer objects are not shared between contexts, even in one share group, so the host
    // makes its own around the texture.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // A name this context does not know is not attached. The framebuffer then stays incomplete and
    // the caller gets an empty vector.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
      glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    else
      pixels.clear();
    glDeleteFramebuffers(1, &fbo);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, engineContext);
    return pixels;
  }
};

class SharedContextTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::Log::SetConsoleEnabled(false); }
  void TearDown() override {
    // The pair is static state, so it is cleared here or the next test would start with a host
    // context that is already destroyed.
    engine::GlContext::Shutdown();
    engine::GlContext::SetHostContext(nullptr, nullptr);
  }
};

TEST_F(SharedContextTest, ATextureTheEngineFillsIsCompleteInTheHostsContext) {
  HostContext host;
  ASSERT_NE(host.context, EGL_NO_CONTEXT);
  engine::GlContext::SetHostContext(host.display, host.context);
  ASSERT_TRUE(engine::GlContext::Initialize());
  EXPECT_TRUE(engine::GlContext::SharesWithHost());
  EXPECT_NE(eglGetCurrentContext(), host.context) << "the engine has a context of its own";

  constexpr int kSize = 64;
  std::vector<std::uint8_t> pixels(kSize * kSize * 4);
  // The byte wraps at 256: index 36 gives 252 and index 37 gives 3.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  engine::GlTexture texture = engine::GlTexture::Make();
  glBindTexture(GL_TEXTURE_2D, texture.get());
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kSize, kSize);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // The host may rely on the texels only once the engine's commands have completed, so this comes
  // before the read.
  engine::GlContext::WaitForCompletion();
  EXPECT_EQ(host.Read(texture.get(), kSize, kSize), pixels);
  // GL errors are kept per context. Read has made the engine's context current again, so this
  // checks the engine's calls.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SharedContextTest, HalfAPairIsRefusedAndAnotherPairMakesTheContextAgain) {
  HostContext host;
  engine::GlContext::SetHostContext(host.display, nullptr);
  EXPECT_FALSE(engine::GlContext::Initialize());
  EXPECT_FALSE(engine::GlContext::IsInitialized());

  engine::GlContext::SetHostContext(host.display, host.context);
  ASSERT_TRUE(engine::GlContext::Initialize());
  EXPECT_TRUE(engine::GlContext::SharesWithHost());
  engine::GlContext::SetHostContext(nullptr, nullptr);
  // No Shutdown comes between: Initialize itself has to notice that the pair has changed.
  ASSERT_TRUE(engine::GlContext::Initialize());
  EXPECT_FALSE(engine::GlContext::SharesWithHost()) << "back to a context of its own";
  // Without a host, nothing is shared: the host context cannot see the engine's names.
  engine::GlTexture texture = engine::GlTexture::Make();
  glBindTexture(GL_TEXTURE_2D, texture.get());
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
  EXPECT_TRUE(host.Read(texture.get(), 4, 4).empty());
}

}  // namespace
