/*
 * Moves pixels from the GPU to the CPU through a queue of pixel-pack buffers, oldest first.
 * Start() issues the copy, puts a fence behind it and appends the read to inFlight_; TakeOldest()
 * pops the front, waits for its fence and copies the mapped bytes out. Buffers then go through
 * Release() into spare_, from which the next Start() draws before it makes a new one.
 */
#include "engine/render/AsyncReadback.h"

#include <cstring>
#include <utility>

#include "engine/render/GlContext.h"
#include "engine/render/RenderTexture.h"

namespace engine {
namespace {
bool g_enabledForCapture = false;
constexpr GLuint64 kWaitForever = ~GLuint64{0};
}  // namespace

AsyncReadback::AsyncReadback(int depth) : depth_(depth < 1 ? 1 : depth) {}

AsyncReadback::~AsyncReadback() { Clear(); }

void AsyncReadback::SetEnabledForCapture(bool enabled) { g_enabledForCapture = enabled; }
bool AsyncReadback::enabledForCapture() { return g_enabledForCapture; }

// Ends a read without waiting for it. With no GL context the fence handle is just forgotten, since
// there is nothing left to delete it from.
void AsyncReadback::Release(Read& read) {
  if (read.fence && GlContext::IsInitialized()) glDeleteSync(read.fence);
  read.fence = nullptr;
  if (read.buffer) spare_.push_back(std::move(read.buffer));
}

void AsyncReadback::Clear() {
  for (auto& read : inFlight_) Release(read);
  inFlight_.clear();
}

RenderStatus AsyncReadback::Start(RectInt rect) {
  if (!GlContext::IsInitialized()) return RenderStatus::Fail("AsyncReadback: no GL context");
  if (rect.width < 1 || rect.height < 1) return RenderStatus::Fail("AsyncReadback: empty rectangle");
  RenderTexture* target = RenderTexture::active();
  const GLuint fbo = target ? target->framebuffer() : GlContext::screenFramebuffer();
  const int targetW = target ? target->width() : GlContext::screenWidth();
  const int targetH = target ? target->height() : GlContext::screenHeight();
  if (rect.x < 0 || rect.y < 0 || rect.x + rect.width > targetW || rect.y + rect.height > targetH)
    return RenderStatus::Fail("AsyncReadback: rectangle outside the active target");
  if (static_cast<int>(inFlight_.size()) >= depth_) {
    // The ring is full: the oldest read is dropped after waiting for it, so that buffers never
    // pile up behind a consumer that stopped taking.
    std::vector<std::uint8_t> dropped;
    int w = 0, h = 0;
    // The result is ignored because the read leaves the queue even when mapping fails. depth_ is
    // at least 1, so a full queue has an entry to take.
    TakeOldest(dropped, w, h);
  }

  Read read;
  if (!spare_.empty()) {
    read.buffer = std::move(spare_.back());
    spare_.pop_back();
  } else {
    read.buffer = GlBuffer::Make();
  }
  if (!read.buffer) return RenderStatus::Fail("AsyncReadback: no pixel-pack buffer");
  read.width = rect.width;
  read.height = rect.height;
  // Widened before multiplying, so a large rectangle does not overflow int. 1920 x 1080 gives
  // 8294400 bytes.
  const auto bytes = static_cast<GLsizeiptr>(rect.width) * rect.height * 4;

  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, read.buffer.get());
  // Gives a recycled buffer new storage of the right size, so a copy still running for a read
  // dropped by Clear() cannot write into this one.
  glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetError();
  glReadPixels(rect.x, rect.y, rect.width, rect.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const GLenum error = glGetError();
  // While a pack buffer is bound, glReadPixels takes its pointer as an offset into that buffer, as
  // the null above is. Left bound, it would misdirect later reads into client memory.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (error != GL_NO_ERROR) {
    Release(read);
    return RenderStatus::Fail("AsyncReadback: glReadPixels failed (error " + std::to_string(error) + ")");
  }
  read.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();  // the fence must reach the GPU for a later wait to end
  inFlight_.push_back(std::move(read));
  return RenderStatus::Ok();
}

// Asks for the fence's state without waiting. False also covers an empty queue, so pending() is
// needed to tell the two apart.
bool AsyncReadback::OldestReady() const {
  if (inFlight_.empty() || !inFlight_.front().fence) return false;
  GLint status = GL_UNSIGNALED;
  glGetSynciv(inFlight_.front().fence, GL_SYNC_STATUS, 1, nullptr, &status);
  return status == GL_SIGNALED;
}

bool AsyncReadback::TakeOldest(std::vector<std::uint8_t>& rgba, int& width, int& height) {
  if (inFlight_.empty() || !GlContext::IsInitialized()) return false;
  Read read = std::move(inFlight_.front());
  inFlight_.pop_front();
  if (read.fence) glClientWaitSync(read.fence, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitForever);
  const std::size_t bytes = static_cast<std::size_t>(read.width) * read.height * 4;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, read.buffer.get());
  const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
  const bool ok = mapped != nullptr;
  // When mapping fails, the caller's vector and sizes keep their old values.
  if (ok) {
    rgba.resize(bytes);
    std::memcpy(rgba.data(), mapped, bytes);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    width = read.width;
    height = read.height;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  Release(read);
  return ok;
}

}  // namespace engine
