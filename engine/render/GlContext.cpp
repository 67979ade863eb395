/*
 * Brings up one EGL and GLES 3 context for the process, keeps an offscreen framebuffer as its
 * screen, and calls the hooks that facilities register. State sits in the single ContextState
 * behind S(): Initialize works on local owners, moves them there once the context is current, then
 * builds the screen with ResizeScreen. Shutdown runs the shutdown hooks while GL still works and
 * ends in Teardown. A generation number, 0 with no context, tells GL handles whether their names
 * are still valid, so it is set before the screen's handles are made and cleared after they are
 * released.
 */
#include "engine/render/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/Memory.h"
#include "engine/core/PictureChanges.h"
#include "engine/core/Screen.h"
#include "engine/render/GlHandles.h"

namespace engine {

namespace gldetail {

// Backs GlHandle::Make, which calls it only while a context generation is set. shaderType matters
// for Shader alone; Count, or a failed creation, gives 0, which the handle treats as empty.
GLuint CreateObject(GlObjectKind kind, GLenum shaderType) {
  GLuint name = 0;
  switch (kind) {
    case GlObjectKind::Texture: glGenTextures(1, &name); break;
    case GlObjectKind::Framebuffer: glGenFramebuffers(1, &name); break;
    case GlObjectKind::Renderbuffer: glGenRenderbuffers(1, &name); break;
    case GlObjectKind::Buffer: glGenBuffers(1, &name); break;
    case GlObjectKind::Program: name = glCreateProgram(); break;
    case GlObjectKind::Shader: name = glCreateShader(shaderType); break;
    case GlObjectKind::VertexArray: glGenVertexArrays(1, &name); break;
    case GlObjectKind::Count: break;
  }
  return name;
}

// Called by GlHandle::reset only when the name belongs to the current generation; a name from an
// earlier context could by now denote an unrelated object.
void DeleteObject(GlObjectKind kind, GLuint name) {
  switch (kind) {
    case GlObjectKind::Texture: glDeleteTextures(1, &name); break;
    case GlObjectKind::Framebuffer: glDeleteFramebuffers(1, &name); break;
    case GlObjectKind::Renderbuffer: glDeleteRenderbuffers(1, &name); break;
    case GlObjectKind::Buffer: glDeleteBuffers(1, &name); break;
    case GlObjectKind::Program: glDeleteProgram(name); break;
    case GlObjectKind::Shader: glDeleteShader(name); break;
    case GlObjectKind::VertexArray: glDeleteVertexArrays(1, &name); break;
    case GlObjectKind::Count: break;
  }
}

}  // namespace gldetail

namespace {

// Owners of the EGL context and pbuffer surface. The display itself is not terminated: EGL
// displays are process-wide, and eglTerminate unloads Mesa's driver, whose once-per-process
// allocations then read as leaks under the sanitizers (and the next Initialize would load the
// driver again). Contexts and surfaces are destroyed as usual.
template <typename Handle, void (*Destroy)(EGLDisplay, Handle)>
class EglOwner {
 public:
  EglOwner() = default;
  // Takes ownership of h; a null handle makes an empty owner, so the result of a failed create
  // call can be passed straight in.
  EglOwner(EGLDisplay d, Handle h) : d_(d), h_(h) {}
  ~EglOwner() { reset(); }
  EglOwner(EglOwner&& o) noexcept : d_(o.d_), h_(std::exchange(o.h_, Handle{})) {}
  // Destroys the handle held so far before taking the other one. The self-check keeps a self-move
  // from destroying the handle it is meant to keep.
  EglOwner& operator=(EglOwner&& o) noexcept {
    if (this != &o) {
      reset();
      d_ = o.d_;
      h_ = std::exchange(o.h_, Handle{});
    }
    return *this;
  }
  Handle get() const { return h_; }
  void reset() {
    if (h_ != Handle{}) Destroy(d_, h_);
    h_ = Handle{};
  }

 private:
  EGLDisplay d_ = EGL_NO_DISPLAY;
  Handle h_{};
};

// EGL only marks a context for deletion while it is current, so it is released from this thread
// first. That also lets go of a pbuffer whose destruction was deferred for the same reason.
void DestroyContext(EGLDisplay d, EGLContext c) {
  if (eglGetCurrentContext() == c) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(d, c);
}
void DestroySurface(EGLDisplay d, EGLSurface s) { eglDestroySurface(d, s); }

// EGL_NO_CONTEXT and EGL_NO_SURFACE are null handles, the owners' empty value.
static_assert(EGL_NO_CONTEXT == EGLContext{} && EGL_NO_SURFACE == EGLSurface{});
using EglContext = EglOwner<EGLContext, DestroyContext>;
using EglSurface = EglOwner<EGLSurface, DestroySurface>;

// A default-constructed target means "no screen": empty handles and size 0x0. ResizeScreen fills
// in the size only after the framebuffer proves complete.
struct ScreenTarget {
  GlTexture color;
  GlRenderbuffer depth;
  GlFramebuffer fbo;
  int width = 0, height = 0;
};

// The facilities' hooks, in the order they were added. Each is held by a shared pointer so that
// a hook may add or remove hooks while it runs.
struct HookList {
  std::vector<std::pair<GlContext::HookToken, std::shared_ptr<const GlContext::Hooks>>> entries;
  GlContext::HookToken next = 1;

  // Runs `member` of every entry; entries are found by token (ascending, the order they were
  // added), so hooks added or removed by a running hook neither skip nor repeat an entry.
  template <typename Member>
  void Run(Member member) {
    // Tokens start at 1, so 0 comes before every entry. With tokens 1, 2, 3, if hook 2 removes
    // itself, last is 2 and the next search finds 3. A hook added during the pass has a higher
    // token and runs in the same pass.
    GlContext::HookToken last = 0;
    for (;;) {
      const auto at = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first > last; });
      if (at == entries.end()) return;
      last = at->first;
      const auto hooks = at->second;  // keeps the hook alive while it runs
      if (const auto& hook = (*hooks).*member) hook();
    }
  }
};

struct ContextState {
  // Declaration order = reverse destruction order: the screen's GL objects go first, then the
  // surface and context.
  EGLDisplay display = EGL_NO_DISPLAY;
  EglContext context;
  EglSurface pbuffer;
  ScreenTarget screen;
  int major = 0, minor = 0;
  bool initialized = false;
  bool astcLdr = false;
  // The host pair asked for (SetHostContext) and the one the current context was made with.
  EGLDisplay wantedHostDisplay = EGL_NO_DISPLAY;
  // Kept apart from the made pair so that SetHostContext can be called while a context is up;
  // Initialize compares the two pairs to decide whether to rebuild.
  EGLContext wantedShareContext = EGL_NO_CONTEXT;
  EGLDisplay madeHostDisplay = EGL_NO_DISPLAY;
  EGLContext madeShareContext = EGL_NO_CONTEXT;
  // Not reset by Teardown, so a handle from an earlier context cannot match a later one: made in
  // generation 1, it sees 0 after Shutdown and 2 after the next Initialize.
  std::uint32_t generationCounter = 0;
  Memory::Token reclaimer = 0;
  std::string injectedFailure;
  HookList hooks;  // kept by Teardown: facilities add theirs once per process

  ~ContextState() { Teardown(); }
  // Leaves the wanted host pair, the hooks, the generation counter and the version numbers in
  // place. Everything it does is harmless on an empty state, so the destructor may run it again
  // after Shutdown.
  void Teardown() {
    // Must come while the generation is still set and the context is current: GlHandle::reset
    // calls glDelete* only when generations match.
    screen = ScreenTarget{};
    pbuffer.reset();
    context.reset();
    display = EGL_NO_DISPLAY;
    madeHostDisplay = EGL_NO_DISPLAY;
    madeShareContext = EGL_NO_CONTEXT;
    initialized = false;
    astcLdr = false;
    gldetail::g_contextGeneration = 0;
  }
};

// Built on first use, so hooks can be added before Initialize and from static initializers;
// destroyed at process exit, which tears down a context still up.
ContextState& S() {
  static ContextState s;
  return s;
}

// Every EGL step's result goes through here, so a test can make any step fail.
bool EglStepOk(const char* step, bool ok) {
  // An injected failure fires once and is then cleared. The EGL call has already been made by
  // then, since its result is the argument, so whatever it created is still there for the caller's
  // owners to release.
  auto& s = S();
  if (!s.injectedFailure.empty() && s.injectedFailure == step) {
    s.injectedFailure.clear();
    ok = false;
  }
  if (!ok) {
    Log::Error(std::string("GlContext: EGL step '") + step + "' failed (EGL error 0x" +
               [] {
                 char buf[16];
                 std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(eglGetError()));
                 return std::string(buf);
               }() + ")");
  }
  return ok;
}

// Matches whole space-separated words, since one extension name can be the start of another.
// Looking for "GL_foo" in "GL_foo_bar GL_foo", the hit at 0 is followed by '_' and rejected, and
// the search resumes at 6 and accepts the hit at 11. A null list has no extensions.
bool HasExtension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view all(list);
  std::size_t pos = 0;
  while ((pos = all.find(name, pos)) != std::string_view::npos) {
    const bool startOk = pos == 0 || all[pos - 1] == ' ';
    const std::size_t end = pos + name.size();
    if (startOk && (end == all.size() || all[end] == ' ')) return true;
    pos = end;
  }
  return false;
}

EGLDisplay OpenDisplay() {
  // Querying without a display lists the client extensions; where EGL does not support that, the
  // result is null and HasExtension says no.
  const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (HasExtension(clientExts, "EGL_MESA_platform_surfaceless")) {
    // The extension is checked first because eglGetProcAddress may return a non-null pointer for a
    // function that is not supported.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay) {
      EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (d != EGL_NO_DISPLAY) return d;
    }
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// A surface type of 0 is an empty mask and puts no demand on the config. The count is checked too,
// because eglChooseConfig succeeds even when nothing matches.
bool ChooseConfig(EGLDisplay display, bool needPbuffer, EGLConfig* config) {
  const EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                            EGL_SURFACE_TYPE, needPbuffer ? EGL_PBUFFER_BIT : 0,
                            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                            EGL_NONE};
  EGLint count = 0;
  return eglChooseConfig(display, attribs, config, 1, &count) && count > 0;
}

// The config the host's context was made with, when it can render GLES 3: sharing is surest
// between contexts of one config.
bool HostConfig(EGLDisplay display, EGLContext hostContext, EGLConfig* config) {
  EGLint id = 0;
  if (!eglQueryContext(display, hostContext, EGL_CONFIG_ID, &id)) return false;
  const EGLint attribs[] = {EGL_CONFIG_ID, id, EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(display, attribs, config, 1, &count) || count < 1) return false;
  // When EGL_CONFIG_ID is given, eglChooseConfig ignores all other attributes, so GLES 3 support
  // has to be read from the config afterwards.
  EGLint renderable = 0;
  eglGetConfigAttrib(display, *config, EGL_RENDERABLE_TYPE, &renderable);
  return (renderable & EGL_OPENGL_ES3_BIT) != 0;
}

// Tries 3.2, 3.1, then 3.0 and keeps the first that the driver grants. If all are refused, major
// and minor are left untouched.
EGLContext CreateBestContext(EGLDisplay display, EGLConfig config, EGLContext share, int* major, int* minor) {
  for (int wantMinor : {2, 1, 0}) {
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, wantMinor, EGL_NONE};
    EGLContext c = eglCreateContext(display, config, share, attribs);
    if (c != EGL_NO_CONTEXT) {
      *major = 3;
      *minor = wantMinor;
      return c;
    }
  }
  return EGL_NO_CONTEXT;
}

// Returns early when the size is unchanged, leaving the bindings and picture alone. Otherwise it
// replaces all three objects and leaves the new framebuffer bound before the screenRebuilt hooks
// run. Needs a current context and a set generation.
bool ResizeScreen(ScreenTarget& t, int width, int height) {
  // GL rejects zero-sized texture storage, so a 0x0 Screen gives a 1x1 framebuffer.
  width = std::max(1, width);
  height = std::max(1, height);
  if (t.fbo && t.width == width && t.height == height) return true;
  // Storage from glTexStorage2D is immutable and cannot be re-sized, so new objects are needed.
  // The old ones are released first, which avoids holding both sizes at once.
  t = ScreenTarget{};
  t.color = GlTexture::Make();
  t.depth = GlRenderbuffer::Make();
  t.fbo = GlFramebuffer::Make();
  glBindTexture(GL_TEXTURE_2D, t.color.get());
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, t.depth.get());
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo.get());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color.get(), 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth.get());
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    Log::Error("GlContext: screen framebuffer incomplete (status 0x" + std::to_string(status) + ")");
    // Going back to the empty target makes the next call try again instead of taking the early
    // return.
    t = ScreenTarget{};
    return false;
  }
  t.width = width;
  t.height = height;
  // New storage has undefined contents, so the picture is cleared to opaque black before anything
  // can read it.
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // Re-sizing the screen must not redirect drawing: the render-target facility binds its
  // active target again.
  S().hooks.Run(&GlContext::Hooks::screenRebuilt);
  return true;
}

}  // namespace

// Only records the pair; a running context is unaffected until the next Initialize.
void GlContext::SetHostContext(void* eglDisplay, void* eglShareContext) {
  auto& s = S();
  s.wantedHostDisplay = eglDisplay ? static_cast<EGLDisplay>(eglDisplay) : EGL_NO_DISPLAY;
  s.wantedShareContext = eglShareContext ? static_cast<EGLContext>(eglShareContext) : EGL_NO_CONTEXT;
}

// Looks at the pair the context was made with, so a SetHostContext call that has not taken effect
// yet does not change the answer.
bool GlContext::SharesWithHost() { return S().initialized && S().madeShareContext != EGL_NO_CONTEXT; }

void GlContext::WaitForCompletion() {
  if (!S().initialized) return;
  // A fence covers exactly the commands issued so far; flushing with the first wait makes sure
  // they are on their way. llvmpipe signals it once rasterization of those commands is done.
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (!fence) {
    glFinish();
    return;
  }
  // Up to 50 waits of 0.1 s bound the fence wait to about 5 s. Any status other than a timeout,
  // including a failed wait, ends the loop early; glFinish then covers both a failure and a last
  // timeout.
  constexpr GLuint64 kSliceNs = 100'000'000;  // 0.1 s
  GLenum status = GL_TIMEOUT_EXPIRED;
  for (int slice = 0; slice < 50 && status == GL_TIMEOUT_EXPIRED; ++slice)
    status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kSliceNs);
  glDeleteSync(fence);
  if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) {
    Log::Warning("GlContext: the completion fence was not signalled (0x" + std::to_string(status) +
                 "); finishing instead");
    glFinish();
  }
}

bool GlContext::Initialize() {
  auto& s = S();
  // Nothing is done only if the context was made for the pair wanted now; a changed pair goes
  // through a full Shutdown first.
  if (s.initialized && s.madeHostDisplay == s.wantedHostDisplay && s.madeShareContext == s.wantedShareContext)
    return true;
  // Made for another host context: the engine's objects cannot move to another share group.
  if (s.initialized) Shutdown();
  // One half without the other is refused. A context made for an earlier pair is already gone by
  // this point, so the engine is left uninitialized.
  if ((s.wantedHostDisplay == EGL_NO_DISPLAY) != (s.wantedShareContext == EGL_NO_CONTEXT)) {
    Log::Error("GlContext: a host context needs both its EGL display and its context");
    return false;
  }

  const EGLDisplay display = s.wantedHostDisplay != EGL_NO_DISPLAY ? s.wantedHostDisplay : OpenDisplay();
  if (!EglStepOk("display", display != EGL_NO_DISPLAY)) return false;
  EGLint eglMajor = 0, eglMinor = 0;
  // Initializing a display that is already initialized is allowed and just succeeds, which covers
  // the host's display and a second Initialize after Shutdown.
  if (!EglStepOk("initialize", eglInitialize(display, &eglMajor, &eglMinor) == EGL_TRUE)) return false;
  // eglCreateContext makes a context for the API bound on this thread, so this has to come before
  // CreateBestContext.
  eglBindAPI(EGL_OPENGL_ES_API);

  const bool surfaceless =
      HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  const EGLContext share = s.wantedShareContext;
  EGLConfig config = nullptr;
  // The host's config is taken only when no surface is needed, because it may not support the
  // pbuffer that the other path creates.
  bool haveConfig = share != EGL_NO_CONTEXT && surfaceless && HostConfig(display, share, &config);
  if (!haveConfig) haveConfig = ChooseConfig(display, !surfaceless, &config);
  if (!haveConfig && surfaceless) haveConfig = ChooseConfig(display, true, &config);
  if (!EglStepOk("config", haveConfig)) return false;

  int major = 0, minor = 0;
  // Held by a local owner, so each early return below destroys the context and leaves S() as it
  // was.
  EglContext context(display, CreateBestContext(display, config, share, &major, &minor));
  if (!EglStepOk("context", context.get() != EGL_NO_CONTEXT)) return false;

  EglSurface pbuffer;
  if (!surfaceless) {
    const EGLint attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    pbuffer = EglSurface(display, eglCreatePbufferSurface(display, config, attribs));
  }
  // With surfaceless support the pbuffer is empty and passes EGL_NO_SURFACE, which the extension
  // allows.
  const bool current =
      eglMakeCurrent(display, pbuffer.get(), pbuffer.get(), context.get()) == EGL_TRUE;
  if (!EglStepOk("makeCurrent", current)) return false;

  // The shared state is written only now that the context is current, so a failed attempt never
  // leaves half a context behind.
  s.display = display;
  s.madeHostDisplay = s.wantedHostDisplay;
  s.madeShareContext = share;
  s.context = std::move(context);
  s.pbuffer = std::move(pbuffer);
  s.major = major;
  s.minor = minor;
  GLint glMajor = 0, glMinor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &glMajor);
  glGetIntegerv(GL_MINOR_VERSION, &glMinor);
  // A driver may grant a newer compatible version than the one asked for, so the context's own
  // answer wins; the requested version stands if the query gives nothing usable.
  if (glMajor >= 3) {
    s.major = glMajor;
    s.minor = glMinor;
  }
  GLint extensions = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  s.astcLdr = false;
  for (GLint i = 0; i < extensions; ++i) {
    const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (name && std::string_view(name) == "GL_KHR_texture_compression_astc_ldr") s.astcLdr = true;
  }
  // Both must be set before ResizeScreen: GlHandle::Make returns empty handles while the
  // generation is 0, and Shutdown does nothing unless initialized is true.
  s.initialized = true;
  gldetail::g_contextGeneration = ++s.generationCounter;
  // What the app's memory reclaim (hiding, the host's GC) gives back on the GL side: targets
  // waiting in the pool and cached resources nobody holds, as the facilities' hooks say.
  s.reclaimer = Memory::AddReclaimer([] { S().hooks.Run(&GlContext::Hooks::reclaim); });
  // The context and reclaimer are already in place here, so failure needs the full Shutdown rather
  // than a plain return.
  if (!ResizeScreen(s.screen, Screen::width(), Screen::height())) {
    Shutdown();
    return false;
  }
  Log::Info("GlContext: " + versionString() + " on " + rendererString() +
            (surfaceless ? " (surfaceless)" : " (pbuffer)") +
            (share != EGL_NO_CONTEXT ? ", shared with the host" : ""));
  return true;
}

bool GlContext::IsInitialized() { return S().initialized; }

void GlContext::Shutdown() {
  auto& s = S();
  if (!s.initialized) return;
  // Every GL object goes with the context: no frame kept from it may be handed out again.
  PictureChanges::Bump();
  // Each Initialize registers a new reclaimer, so it is removed here; otherwise they would pile up
  // and a reclaim could run the hooks with no context.
  Memory::RemoveReclaimer(s.reclaimer);
  s.reclaimer = 0;
  // Runs before Teardown so that the facilities' handles still match the generation and really
  // delete their objects.
  s.hooks.Run(&GlContext::Hooks::shutdown);
  glFinish();
  s.Teardown();
}

void GlContext::EnsureScreenSize() {
  auto& s = S();
  if (!s.initialized) return;
  // If the rebuild fails, the screen stays empty and the next frame tries again.
  ResizeScreen(s.screen, Screen::width(), Screen::height());
}

// The size check comes first so that hooks see this frame's screen. The hooks run even when no
// context is up, so they must not assume one.
void GlContext::BeginFrame() {
  EnsureScreenSize();
  S().hooks.Run(&GlContext::Hooks::beginFrame);
}

// Tokens only grow and are not reused, which Run relies on for its order. Hooks added after
// Initialize miss the screenRebuilt call made there.
GlContext::HookToken GlContext::AddHooks(Hooks hooks) {
  auto& list = S().hooks;
  const HookToken token = list.next++;
  list.entries.emplace_back(token, std::make_shared<const Hooks>(std::move(hooks)));
  return token;
}

// An unknown token changes nothing. A hook may remove itself, since Run holds its own reference
// while calling it.
void GlContext::RemoveHooks(HookToken token) {
  std::erase_if(S().hooks.entries, [&](const auto& entry) { return entry.first == token; });
}

// The names are 0 and the sizes 0 while there is no screen. A re-size changes both names, so
// callers should not cache them.
GLuint GlContext::screenFramebuffer() { return S().screen.fbo.get(); }
GLuint GlContext::screenColorTexture() { return S().screen.color.get(); }
int GlContext::screenWidth() { return S().screen.width; }
int GlContext::screenHeight() { return S().screen.height; }

void GlContext::BindScreen() {
  auto& s = S();
  if (!s.initialized) return;
  glBindFramebuffer(GL_FRAMEBUFFER, s.screen.fbo.get());
  // The viewport belongs to the context, not to the framebuffer, so binding alone would keep the
  // previous target's size.
  glViewport(0, 0, s.screen.width, s.screen.height);
}

// Still give the last context's version after Shutdown; supportsCompute checks initialized as well
// for that reason.
int GlContext::majorVersion() { return S().major; }
int GlContext::minorVersion() { return S().minor; }
bool GlContext::supportsCompute() {
  return S().initialized && (S().major > 3 || (S().major == 3 && S().minor >= 1));
}

bool GlContext::supportsAstcLdr() { return S().initialized && S().astcLdr; }

std::string GlContext::versionString() {
  if (!S().initialized) return {};
  const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return v ? v : "";
}

std::string GlContext::rendererString() {
  if (!S().initialized) return {};
  const auto* v = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return v ? v : "";
}

// GL may hold several error flags and glGetError clears one per call, so the loop goes on after
// the first error is named. Otherwise a leftover flag would be blamed on a later call.
std::string GlContext::CheckError(const char* where, bool log) {
  if (!S().initialized) return {};
  std::string first;
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
    if (!first.empty()) continue;
    switch (e) {
      case GL_INVALID_ENUM: first = "GL_INVALID_ENUM"; break;
      case GL_INVALID_VALUE: first = "GL_INVALID_VALUE"; break;
      case GL_INVALID_OPERATION: first = "GL_INVALID_OPERATION"; break;
      case GL_INVALID_FRAMEBUFFER_OPERATION: first = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
      case GL_OUT_OF_MEMORY: first = "GL_OUT_OF_MEMORY"; break;
      default: first = "GL error " + std::to_string(e); break;
    }
  }
  if (log && !first.empty()) Log::Error(std::string(where) + ": " + first);
  return first;
}

// Stays armed until a step of that name is reached, so an Initialize that returns early or fails
// sooner leaves it for the next one.
void GlContext::InjectFailureForTests(std::string step) { S().injectedFailure = std::move(step); }

}  // namespace engine
