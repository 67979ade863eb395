#pragma once
// The process-wide EGL + OpenGL ES 3 context, and the engine's "screen".
//
// There is no window: the context is made on an EGL surfaceless display (Mesa's
// EGL_PLATFORM_SURFACELESS_MESA through eglGetPlatformDisplayEXT) or, where that is missing,
// the default display with a 1x1 pbuffer. It asks for GLES 3.2, then 3.1, then 3.0; compute
// shaders need 3.1.
//
// The screen is an offscreen framebuffer (RGBA8 colour texture + 24/8 depth-stencil) of
// engine::Screen's size. Cameras without a target and Graphics::Blit(src, nullptr) draw into
// it, and ReadPixels with RenderTexture::active() == nullptr reads from it.
//
// Threads: Initialize() binds the context to the calling thread, which must be the engine's
// main thread; every GL call of the engine is made on that thread.
#include <GLES3/gl31.h>

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

class GlContext {
 public:
  // Makes the context current on this thread and builds the screen framebuffer. Safe to call
  // again (does nothing once initialized). Returns false with a logged reason when no GLES 3
  // context can be made. Works without the runtime (tests).
  static bool Initialize();
  static bool IsInitialized();

  // The host's EGLDisplay and an EGLContext of it whose share group the engine's context joins
  // (both null: the engine's own surfaceless display, sharing nothing). Takes effect at the
  // next Initialize(); a context made for another pair is shut down and made again there.
  // The host's context must outlive the engine's use of shared objects.
  static void SetHostContext(void* eglDisplay, void* eglShareContext);
  // True when the current context shares its objects with a host context.
  static bool SharesWithHost();

  // Blocks until every GL command issued so far has completed, so that another context (the
  // host's, in the same share group) sees finished textures. A GL sync fence is waited on; where
  // the driver offers none (or the wait fails), glFinish. Main thread; no-op without a context.
  static void WaitForCompletion();
  // Runs every shutdown hook (the facilities free their cached GL objects: blit quad, free
  // pool targets, cached resources), then destroys the screen and the context; Initialize()
  // may be called again. Handles that
  // outlive the context forget their names without calling GL. The EGL display stays
  // initialized for the life of the process (terminating it unloads Mesa's driver).
  static void Shutdown();

  // Once per frame, in the render phase before any camera draws: re-sizes the screen
  // framebuffer to engine::Screen (no GL object is made when the size is unchanged).
  static void EnsureScreenSize();
  // Once per frame, in the render phase before any camera draws: EnsureScreenSize(), then every
  // frame hook (the temporary render-texture pool's tick).
  static void BeginFrame();

  // What a facility built on the context (render-target pool, resource cache, blit quad) does
  // at the context's turning points; the context knows the facilities only through these.
  // Every member may be empty. Hooks run in the order they were added, on the main thread.
  struct Hooks {
    std::function<void()> beginFrame{};     // BeginFrame, after the screen size check
    std::function<void()> screenRebuilt{};  // the screen framebuffer was made anew (first or re-size)
    std::function<void()> reclaim{};        // Memory::ReclaimUnused while a context is up
    std::function<void()> shutdown{};       // Shutdown, while the context is still current
  };
  using HookToken = std::uint64_t;
  // Hooks stay across Shutdown/Initialize until removed. A facility adds its hooks once, on
  // first use.
  static HookToken AddHooks(Hooks hooks);
  static void RemoveHooks(HookToken token);

  // The screen framebuffer (GL name) and its size (== engine::Screen at the last
  // EnsureScreenSize()).
  static GLuint screenFramebuffer();
  static GLuint screenColorTexture();
  static int screenWidth();
  static int screenHeight();
  // Binds the screen framebuffer for drawing and sets the viewport to it.
  static void BindScreen();

  // Version of the context actually made, e.g. 3 and 1.
  static int majorVersion();
  static int minorVersion();
  static bool supportsCompute();  // GLES >= 3.1
  // GL_KHR_texture_compression_astc_ldr. Read once when the context is made, so the loader's
  // worker thread may ask too (for the KTX2 upload format).
  static bool supportsAstcLdr();
  // "OpenGL ES 3.2 Mesa ..." and the renderer ("llvmpipe ...").
  static std::string versionString();
  static std::string rendererString();

  // Drains glGetError(); returns the first error as text ("GL_INVALID_OPERATION") or empty.
  // `where` is put in front of the logged line when an error is found and log is true.
  static std::string CheckError(const char* where, bool log = true);

  // Test seam: makes the named EGL step of the next Initialize() fail as if the driver had
  // refused it ("display", "initialize", "config", "context", "makeCurrent"); empty = none.
  static void InjectFailureForTests(std::string step);
};

}  // namespace engine
