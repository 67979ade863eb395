/*
 * Turns a descriptor into GL objects on demand and tracks which target is being drawn to. The
 * size, depth, format and random-write setters go through ChangeDescriptor(), which frees the GL
 * objects; the next framebuffer(), nativeTexture() or BindForDrawing() builds them again through
 * Create(). Temporary targets sit in one pool whose clock is a tick per GlContext begin-frame
 * hook. The hooks are registered by the first SetActive() or GetTemporary(), so the pool and the
 * active target follow the context from then on.
 */
#include "engine/render/RenderTexture.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/PictureChanges.h"
#include "engine/core/Precondition.h"
#include "engine/core/Log.h"
#include "engine/render/GlContext.h"

namespace engine {
namespace {

// Does not keep the target alive; the destructor clears it. Null means the screen.
RenderTexture* g_active = nullptr;

// The result 0 tells Create() to make no renderbuffer. The packed stencil format also decides the
// attachment point and the clear mask there.
GLenum DepthFormat(int bits) {
  if (bits <= 0) return 0;
  if (bits <= 16) return GL_DEPTH_COMPONENT16;
  if (bits <= 24) return GL_DEPTH_COMPONENT24;
  return GL_DEPTH24_STENCIL8;
}

// Runs before descriptors are compared or stored, so a request for 0x0 with depth -1 equals one
// for 1x1 with depth 0 and finds the same pool entry.
RenderTextureDescriptor Sanitized(RenderTextureDescriptor d) {
  d.width = std::max(1, d.width);
  d.height = std::max(1, d.height);
  d.depthBits = std::max(0, d.depthBits);
  return d;
}

struct PoolEntry {
  // Held while handed out too, so ReleaseTemporary() can recognise the target; `inUse`, not the
  // reference count, says whether it is free.
  std::shared_ptr<RenderTexture> target;
  bool inUse = false;
  std::int64_t lastReleasedTick = 0;
};

struct Pool {
  std::vector<PoolEntry> entries;
  std::int64_t tick = 0;
};

Pool& P() {
  static Pool pool;
  return pool;
}

// The pool and the active target follow the context's life; added on first use of either.
void HookIntoContext() {
  // A function-local static: the hooks are added once, however often this is called.
  static const GlContext::HookToken token = GlContext::AddHooks({
      .beginFrame = [] { RenderTexture::TickTemporaryPool(); },
      .screenRebuilt = [] { RenderTexture::SetActive(RenderTexture::active()); },
      .reclaim = [] { RenderTexture::ClearTemporaryPool(); },
      .shutdown =
          [] {
            // Done first, so no target destroyed by the clear below is still the active one.
            RenderTexture::SetActive(nullptr);
            RenderTexture::ClearTemporaryPool();
          },
  });
  static_cast<void>(token);
}

}  // namespace

RenderTexture::RenderTexture(int width, int height, int depthBits, RenderTextureFormat format)
    : RenderTexture(RenderTextureDescriptor{width, height, depthBits, format, false}) {}

RenderTexture::RenderTexture(const RenderTextureDescriptor& desc) : desc_(Sanitized(desc)) {
  // These repeat the size in `desc_` and must change together with it, as they do in
  // ChangeDescriptor().
  width_ = desc_.width;
  height_ = desc_.height;
  wrap_ = TextureWrapMode::Clamp;
}

RenderTexture::~RenderTexture() {
  // The destructor body runs before the handles are destroyed, so the screen is bound before this
  // framebuffer goes away.
  if (g_active == this) SetActive(nullptr);
}

void RenderTexture::ChangeDescriptor(const RenderTextureDescriptor& desc) {
  // Compared after clamping: SetWidth(0) on a target of width 1 changes nothing and keeps its
  // contents.
  const RenderTextureDescriptor clean = Sanitized(desc);
  if (clean == desc_) return;
  PictureChanges::Bump();
  Release();
  desc_ = clean;
  width_ = desc_.width;
  height_ = desc_.height;
}

void RenderTexture::SetWidth(int width) { SetSize(width, desc_.height); }
void RenderTexture::SetHeight(int height) { SetSize(desc_.width, height); }
// Both sides go into one descriptor change, so a resize frees the GL objects once, not twice.
void RenderTexture::SetSize(int width, int height) {
  RenderTextureDescriptor d = desc_;
  d.width = width;
  d.height = height;
  ChangeDescriptor(d);
}
void RenderTexture::SetDepth(int depthBits) {
  RenderTextureDescriptor d = desc_;
  d.depthBits = depthBits;
  ChangeDescriptor(d);
}
void RenderTexture::SetEnableRandomWrite(bool enable) {
  RenderTextureDescriptor d = desc_;
  d.enableRandomWrite = enable;
  ChangeDescriptor(d);
}
// A new value frees the GL objects although Create() stores RGBA8 whatever the format is; the
// format is still part of the pool's key.
void RenderTexture::SetFormat(RenderTextureFormat format) {
  RenderTextureDescriptor d = desc_;
  d.format = format;
  ChangeDescriptor(d);
}

// The framebuffer handle answers for all three objects, since Create() stores them together and
// Release() drops them together.
bool RenderTexture::IsCreated() const { return static_cast<bool>(fbo_); }

// Builds everything in locals and moves them into the members only after the last check, so a
// failure leaves the target uncreated and the locals free their objects.
bool RenderTexture::Create() {
  if (!LUMO_MAIN_THREAD()) return false;
  if (IsCreated()) return true;
  if (!GlContext::IsInitialized()) {
    Log::Error("RenderTexture::Create: no GL context");
    return false;
  }
  Release();  // drop names left from a context that was shut down
  // Creation can happen lazily in the middle of other drawing, so the caller's framebuffer is
  // remembered and bound again below.
  GLint previousFbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFbo);

  GlTexture color = GlTexture::Make();
  glBindTexture(GL_TEXTURE_2D, color.get());
  // Immutable storage cannot be resized, which is why a new size needs a new texture. The single
  // level matches hasMipmapsOnGpu() being false.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, desc_.width, desc_.height);
  ApplySamplerState(false);
  glBindTexture(GL_TEXTURE_2D, 0);

  GlRenderbuffer depth;
  const GLenum depthFormat = DepthFormat(desc_.depthBits);
  if (depthFormat != 0) {
    depth = GlRenderbuffer::Make();
    glBindRenderbuffer(GL_RENDERBUFFER, depth.get());
    glRenderbufferStorage(GL_RENDERBUFFER, depthFormat, desc_.width, desc_.height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }

  GlFramebuffer fbo = GlFramebuffer::Make();
  glBindFramebuffer(GL_FRAMEBUFFER, fbo.get());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color.get(), 0);
  if (depth) {
    // A packed format needs the combined attachment: 32 bits gives DEPTH24_STENCIL8 there, while
    // 24 bits gives a plain depth attachment.
    const GLenum attachment = depthFormat == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, depth.get());
  }
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    // A new target starts cleared, not with whatever memory the driver hands out.
    glClearColor(0, 0, 0, 0);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0) |
            (depthFormat == GL_DEPTH24_STENCIL8 ? GL_STENCIL_BUFFER_BIT : 0));
  }
  // Comes before the status test, so a failed creation restores the caller's binding too.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFbo));
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    Log::Error("RenderTexture::Create: framebuffer incomplete (status " + std::to_string(status) + ") for " +
               std::to_string(desc_.width) + "x" + std::to_string(desc_.height));
    return false;
  }
  if (!GlContext::CheckError("RenderTexture::Create").empty()) return false;
  color_ = std::move(color);
  depth_ = std::move(depth);
  fbo_ = std::move(fbo);
  samplerDirty_ = false;
  return true;
}

void RenderTexture::Release() {
  if (g_active == this && IsCreated()) {
    // The active target loses its framebuffer: draw to the screen until it is made again.
    GlContext::BindScreen();
  }
  // `desc_` is untouched, so the next use rebuilds the same target, cleared and without its old
  // pixels.
  fbo_.reset();
  depth_.reset();
  color_.reset();
}

GLuint RenderTexture::framebuffer() {
  if (!IsCreated() && !Create()) return 0;
  return fbo_.get();
}

GLuint RenderTexture::nativeTexture() {
  if (!IsCreated() && !Create()) return 0;
  return color_.get();
}

bool RenderTexture::BindForDrawing() {
  // Name 0 is GL's default framebuffer and must not be bound in place of a target that could not
  // be made; SetActive() answers the false by binding the screen.
  const GLuint fbo = framebuffer();
  if (fbo == 0) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, desc_.width, desc_.height);
  return true;
}

RenderTexture* RenderTexture::active() { return g_active; }

void RenderTexture::SetActive(RenderTexture* target) {
  HookIntoContext();
  // Stored before the context check, so a target chosen while there is no context is remembered.
  g_active = target;
  if (!GlContext::IsInitialized()) return;
  if (!target || !target->BindForDrawing()) GlContext::BindScreen();
}

std::shared_ptr<RenderTexture> RenderTexture::GetTemporary(int width, int height, int depthBits,
                                                           RenderTextureFormat format) {
  return GetTemporary(RenderTextureDescriptor{width, height, depthBits, format, false});
}

// A reused target keeps the pixels of its last user; only newly made GL objects start cleared.
std::shared_ptr<RenderTexture> RenderTexture::GetTemporary(const RenderTextureDescriptor& desc) {
  if (!LUMO_MAIN_THREAD()) return nullptr;
  HookIntoContext();
  const RenderTextureDescriptor want = Sanitized(desc);
  auto& pool = P();
  // The most recently released match: its memory is the likeliest to still be warm.
  PoolEntry* best = nullptr;
  for (auto& e : pool.entries) {
    // Matches the target's present descriptor: one taken at 256x256, resized to 128x128 and
    // released serves the next 128x128 request.
    if (e.inUse || !(e.target->descriptor() == want)) continue;
    if (!best || e.lastReleasedTick > best->lastReleasedTick) best = &e;
  }
  if (!best) {
    // Adding may move the entries, so `best` is taken from the vector only afterwards.
    pool.entries.push_back(PoolEntry{std::make_shared<RenderTexture>(want), false, pool.tick});
    best = &pool.entries.back();
  }
  best->inUse = true;
  best->target->Create();
  return best->target;
}

// The caller's own pointer stays valid, but it must stop using the target: the next GetTemporary()
// may hand the same one to someone else.
void RenderTexture::ReleaseTemporary(const std::shared_ptr<RenderTexture>& target) {
  if (!LUMO_MAIN_THREAD()) return;
  if (!target) return;
  auto& pool = P();
  for (auto& e : pool.entries) {
    if (e.target != target) continue;
    if (!e.inUse) {
      Log::Warning("RenderTexture::ReleaseTemporary: target released twice");
      return;
    }
    e.inUse = false;
    e.lastReleasedTick = pool.tick;
    return;
  }
  Log::Warning("RenderTexture::ReleaseTemporary: target was not taken from the pool");
}

void RenderTexture::TickTemporaryPool() {
  auto& pool = P();
  ++pool.tick;
  // A target released at tick 100 is kept at tick 115, where the difference is 15, and dropped at
  // tick 116.
  std::erase_if(pool.entries, [&](const PoolEntry& e) {
    return !e.inUse && pool.tick - e.lastReleasedTick > kTemporaryIdleFrames;
  });
}

int RenderTexture::temporaryCount() { return static_cast<int>(P().entries.size()); }

int RenderTexture::freeTemporaryCount() {
  return static_cast<int>(std::count_if(P().entries.begin(), P().entries.end(),
                                        [](const PoolEntry& e) { return !e.inUse; }));
}

// Handed-out entries stay, so their later release is still recognised.
void RenderTexture::ClearTemporaryPool() {
  std::erase_if(P().entries, [](const PoolEntry& e) { return !e.inUse; });
}

void RenderTexture::ResetTemporaryPoolForTests() { P().entries.clear(); }

}  // namespace engine
