/*
 * Keeps an image in CPU memory and mirrors it to a GL texture on request. Edits, decoded images
 * and read-backs land in pixels_, and Apply() uploads them; CopyFromActiveTarget, PrepareGpuTarget
 * and LoadCompressed work on the GL side instead. uploaded_, glWidth_, glHeight_ and glFormat_
 * record what storage the GL texture has, so an upload of the same shape reuses it. compressed_
 * marks the state without CPU pixels, which Reinitialize or a newly decoded image ends.
 */
#include "engine/render/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/core/PictureChanges.h"
#include "engine/render/GlContext.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/RenderTexture.h"

namespace engine {
namespace {

std::uint8_t ToByte(float v) {
  // Clamping first keeps out-of-range input from wrapping in the byte. The result is rounded, not
  // truncated: 0.5 gives 127.5, which becomes 128.
  v = std::clamp(v, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Reused scratch memory for formats that need a conversion on upload or read-back.
std::vector<std::uint8_t>& Scratch(std::size_t size) {
  static std::vector<std::uint8_t> buffer;
  // The buffer only grows, so it may be larger than asked for and callers must keep their own byte
  // count. It is shared: the contents last until the next user writes to it.
  if (buffer.size() < size) buffer.resize(size);
  return buffer;
}

// Writes tightly packed RGBA into `dst` of `format`.
void StoreRgba(const std::uint8_t* rgba, std::uint8_t* dst, std::size_t pixels, TextureFormat format) {
  switch (format) {
    case TextureFormat::RGBA32:
      std::memcpy(dst, rgba, pixels * 4);
      break;
    case TextureFormat::ARGB32:
      for (std::size_t i = 0; i < pixels; ++i, rgba += 4, dst += 4) {
        // Alpha moves to the front: RGBA 10 20 30 40 is stored as 40 10 20 30.
        dst[0] = rgba[3]; dst[1] = rgba[0]; dst[2] = rgba[1]; dst[3] = rgba[2];
      }
      break;
    case TextureFormat::RGB24:
      // The source advances by 4 bytes and the destination by 3, which drops alpha.
      for (std::size_t i = 0; i < pixels; ++i, rgba += 4, dst += 3) {
        dst[0] = rgba[0]; dst[1] = rgba[1]; dst[2] = rgba[2];
      }
      break;
  }
}

std::shared_ptr<Texture2D> SolidTexture(Color32 color) {
  auto t = std::make_shared<Texture2D>(1, 1, TextureFormat::RGBA32, false);
  // Writes CPU memory only, so this works without a GL context; the first bind uploads the pixel
  // through nativeTexture().
  t->SetPixel32(0, 0, color);
  return t;
}

}  // namespace

int BytesPerPixel(TextureFormat format) { return format == TextureFormat::RGB24 ? 3 : 4; }

Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipChain)
    : format_(format), mipChain_(mipChain) {
  // A size below 1 becomes 1 here, whereas Reinitialize refuses it.
  width_ = std::max(1, width);
  height_ = std::max(1, height);
  pixels_.assign(static_cast<std::size_t>(width_) * height_ * BytesPerPixel(format_), 0);
}

Texture2D::~Texture2D() = default;

bool Texture2D::Reinitialize(int width, int height) { return Reinitialize(width, height, format_, mipChain_); }

bool Texture2D::Reinitialize(int width, int height, TextureFormat format, bool mipChain) {
  if (width < 1 || height < 1) {
    Log::Error("Texture2D::Reinitialize: invalid size " + std::to_string(width) + "x" + std::to_string(height));
    return false;
  }
  PictureChanges::Bump();
  width_ = width;
  height_ = height;
  format_ = format;
  mipChain_ = mipChain;
  // The cast makes the whole product size_t, so a large texture does not overflow int.
  pixels_.assign(static_cast<std::size_t>(width_) * height_ * BytesPerPixel(format_), 0);
  spare_ = std::vector<std::uint8_t>();  // not `= {}`, which keeps the capacity
  // An uncompressed GL texture is kept and goes on showing the old image until Apply(), which
  // compares shapes and makes new storage if they differ.
  DropCompressed();
  return true;
}

std::size_t Texture2D::rowBytes() const { return static_cast<std::size_t>(width_) * BytesPerPixel(format_); }

std::uint8_t* Texture2D::pixelAt(int x, int y) {
  // There is no bounds check, so callers must clamp or reject coordinates first. In an RGB24
  // texture 5 pixels wide a row is 15 bytes, and pixel (2, 1) starts at 15 + 6 = 21.
  return pixels_.data() + static_cast<std::size_t>(y) * rowBytes() + static_cast<std::size_t>(x) * BytesPerPixel(format_);
}
const std::uint8_t* Texture2D::pixelAt(int x, int y) const { return const_cast<Texture2D*>(this)->pixelAt(x, y); }

Color32 Texture2D::GetPixel32(int x, int y) const {
  // width_ and height_ still describe the compressed image while pixels_ is empty, so even a
  // clamped coordinate would point outside the memory.
  if (compressed_) return {};
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  const std::uint8_t* p = pixelAt(x, y);
  switch (format_) {
    case TextureFormat::RGBA32: return {p[0], p[1], p[2], p[3]};
    case TextureFormat::ARGB32: return {p[1], p[2], p[3], p[0]};
    case TextureFormat::RGB24: return {p[0], p[1], p[2], 255};
  }
  return {};
}

Color Texture2D::GetPixel(int x, int y) const {
  const Color32 c = GetPixel32(x, y);
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

void Texture2D::SetPixel32(int x, int y, Color32 c) {
  // Unlike reads, writes are not clamped: clamping would smear stray edits onto the border pixels.
  if (compressed_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const std::uint8_t rgba[4] = {c.r, c.g, c.b, c.a};
  StoreRgba(rgba, pixelAt(x, y), 1, format_);
}

void Texture2D::SetPixel(int x, int y, Color c) {
  SetPixel32(x, y, {ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)});
}

std::vector<Color32> Texture2D::GetPixels32() const {
  std::vector<Color32> out(static_cast<std::size_t>(width_) * height_);
  if (format_ == TextureFormat::RGBA32) {
    // The copy length comes from pixels_, which is empty after LoadCompressed; the colours then
    // stay value-initialised.
    std::memcpy(out.data(), pixels_.data(), pixels_.size());
    return out;
  }
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) out[static_cast<std::size_t>(y) * width_ + x] = GetPixel32(x, y);
  return out;
}

bool Texture2D::SetPixels32(std::span<const Color32> colors) {
  const std::size_t count = static_cast<std::size_t>(width_) * height_;
  if (compressed_) {
    Log::Error("Texture2D::SetPixels32: a compressed texture has no CPU pixels");
    return false;
  }
  if (colors.size() != count) {
    Log::Error("Texture2D::SetPixels32: " + std::to_string(colors.size()) + " colours for " + std::to_string(count) +
               " pixels");
    return false;
  }
  // The cast below reads the colours as packed 4-byte pixels; padding in Color32 would shift each
  // pixel after the first.
  static_assert(sizeof(Color32) == 4);
  StoreRgba(reinterpret_cast<const std::uint8_t*>(colors.data()), pixels_.data(), count, format_);
  return true;
}

bool Texture2D::LoadRawTextureData(std::span<const std::uint8_t> bytes) {
  // The size must match exactly: a 4x2 RGB24 texture takes 4 * 2 * 3 = 24 bytes, with no row
  // padding.
  if (bytes.size() != pixels_.size()) {
    Log::Error("Texture2D::LoadRawTextureData: " + std::to_string(bytes.size()) + " bytes, texture needs " +
               std::to_string(pixels_.size()));
    return false;
  }
  std::memcpy(pixels_.data(), bytes.data(), bytes.size());
  return true;
}

bool Texture2D::LoadRawTextureData(std::vector<std::uint8_t>&& bytes) {
  // A wrong size goes to the copying overload, which fails the same check and logs it; `bytes` has
  // not been moved from at that point.
  if (bytes.size() != pixels_.size()) return LoadRawTextureData(std::span<const std::uint8_t>(bytes));
  pixels_ = std::move(bytes);
  return true;
}

void Texture2D::EnsureGlTexture() {
  if (gl_) return;
  gl_ = GlTexture::Make();
  // A new GL texture has no storage and default parameters. Clearing the records sends the next
  // upload through glTexImage2D, and the dirty flag makes the filter and wrap settings go out
  // again.
  glWidth_ = glHeight_ = 0;
  gpuHasMipmaps_ = false;
  uploaded_ = false;
  MarkSamplerDirty();
}

void Texture2D::Apply(bool updateMipmaps) {
  if (!GlContext::IsInitialized()) {
    Log::Error("Texture2D::Apply: no GL context");
    return;
  }
  if (compressed_) {
    Log::Warning("Texture2D::Apply: a compressed texture has no CPU pixels to upload");
    return;
  }
  // The pixels may be what they were, but comparing them would cost what the upload saves.
  PictureChanges::Bump();
  EnsureGlTexture();
  // Replaces whatever was bound on the active unit and leaves this texture bound; the sampler
  // calls further down depend on that binding.
  glBindTexture(GL_TEXTURE_2D, gl_.get());
  // Rows are packed without padding. With GL's default alignment of 4, a 5-pixel RGB24 row of 15
  // bytes would be read as 16 and the image would skew.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const bool rgb = format_ == TextureFormat::RGB24;
  const GLenum glFormat = rgb ? GL_RGB : GL_RGBA;
  const std::uint8_t* data = pixels_.data();
  if (format_ == TextureFormat::ARGB32) {
    // The reordering goes to scratch memory so that pixels_ keeps its ARGB order: 40 10 20 30 is
    // uploaded as 10 20 30 40.
    auto& scratch = Scratch(pixels_.size());
    const std::uint8_t* s = pixels_.data();
    std::uint8_t* d = scratch.data();
    for (std::size_t i = 0, n = pixels_.size() / 4; i < n; ++i, s += 4, d += 4) {
      d[0] = s[1]; d[1] = s[2]; d[2] = s[3]; d[3] = s[0];
    }
    data = scratch.data();
  }
  // uploaded_ is part of the test because glTexSubImage2D needs existing storage. Going between
  // RGBA32 and ARGB32 counts as a new shape, although both are stored as RGBA8.
  const bool sameShape = uploaded_ && glWidth_ == width_ && glHeight_ == height_ && glFormat_ == format_;
  if (sameShape) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, glFormat, GL_UNSIGNED_BYTE, data);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, rgb ? GL_RGB8 : GL_RGBA8, width_, height_, 0, glFormat, GL_UNSIGNED_BYTE, data);
    glWidth_ = width_;
    glHeight_ = height_;
    glFormat_ = format_;
    // Any older mip levels belong to the previous shape, so the texture counts as having none
    // until they are generated again.
    gpuHasMipmaps_ = false;
    gpuBytes_ = pixels_.size();
    MarkSamplerDirty();
  }
  // Restores GL's default, so that other uploads do not inherit the tight packing.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (mipChain_ && updateMipmaps) {
    glGenerateMipmap(GL_TEXTURE_2D);
    // The first mip chain changes which minification filter applies, so the sampler settings must
    // be sent again; regenerating an existing chain does not need that.
    if (!gpuHasMipmaps_) MarkSamplerDirty();
    gpuHasMipmaps_ = true;
    // For example, 256x256 RGBA is 262144 bytes, counted as 349525 with mipmaps.
    gpuBytes_ = pixels_.size() * 4 / 3;  // the mip chain adds a third
  }
  if (samplerDirty_) ApplySamplerState(gpuHasMipmaps_);
  uploaded_ = true;
  GlContext::CheckError("Texture2D::Apply");
}

GLuint Texture2D::nativeTexture() {
  if (!GlContext::IsInitialized()) return 0;
  // Uploads on first use only, so later pixel edits still need an explicit Apply(). A compressed
  // texture has both gl_ and uploaded_ set and therefore skips this call.
  if (!gl_ || !uploaded_) Apply(mipChain_);
  return gl_.get();
}

RenderStatus Texture2D::TryLoadImage(std::span<const std::uint8_t> bytes) {
  // Decode into the spare buffer so a failure leaves the pixels untouched; a texture that gets
  // frame after frame of one size (a video) then swaps two buffers and allocates nothing.
  DecodedImage image = ImageCodec::Decode(bytes, std::move(spare_));
  if (!image.ok()) {
    // The spare was moved into the decoder, so the buffer that comes back is kept for the next
    // attempt.
    spare_ = std::move(image.rgba);
    return RenderStatus::Fail(image.error);
  }
  AdoptDecoded(image);
  return RenderStatus::Ok();
}

RenderStatus Texture2D::LoadDecodedImage(DecodedImage&& image) {
  if (!image.ok()) return RenderStatus::Fail(image.error);
  const std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
  // Conversion and upload read width * height * 4 bytes without checking, so the buffer must match
  // exactly: 3x2 needs 24 bytes.
  if (image.width < 1 || image.height < 1 || image.rgba.size() != expected)
    return RenderStatus::Fail("decoded image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                              " has " + std::to_string(image.rgba.size()) + " bytes");
  AdoptDecoded(image);
  return RenderStatus::Ok();
}

void Texture2D::AdoptDecoded(DecodedImage& image) {
  // Has to come before Apply() below, which refuses to upload while compressed_ is set.
  DropCompressed();
  width_ = image.width;
  height_ = image.height;
  if (format_ == TextureFormat::RGBA32) {
    // After the swap image.rgba holds the previous pixels, which become the next spare.
    std::swap(pixels_, image.rgba);
    // Decoded into the spare of a larger image: give the excess back.
    if (pixels_.capacity() > pixels_.size() * 2) pixels_.shrink_to_fit();
  } else {
    pixels_.resize(static_cast<std::size_t>(width_) * height_ * BytesPerPixel(format_));
    StoreRgba(image.rgba.data(), pixels_.data(), static_cast<std::size_t>(width_) * height_, format_);
  }
  // For RGBA32 this is the old pixel buffer, otherwise the decoded one. Going from 320x240 to
  // 640x480 in RGBA32 leaves 307200 bytes where 1228800 are needed, so the check below frees it; a
  // second 640x480 image keeps its spare.
  spare_ = std::move(image.rgba);
  // Keep the spare only while images keep their size; otherwise it is just memory.
  if (spare_.size() != static_cast<std::size_t>(width_) * height_ * 4) spare_ = std::vector<std::uint8_t>();
  // Without a context the pixels wait in CPU memory, and Apply() would only log an error.
  if (GlContext::IsInitialized()) Apply(true);
}

bool Texture2D::LoadImage(std::span<const std::uint8_t> bytes) {
  const RenderStatus status = TryLoadImage(bytes);
  if (!status) Log::Error("Texture2D::LoadImage: " + status.message());
  return status.ok();
}

std::vector<std::uint8_t> Texture2D::EncodeToPNG() const {
  std::string error;
  // Declared outside the helper because src.bytes may point into it; it must live until the
  // encoder returns.
  std::vector<Color32> rgba;
  const EncodeSource src = SourceForEncoding(&rgba);
  auto out = ImageCodec::EncodePng(src.bytes, width_, height_, src.channels, &error);
  if (out.empty()) Log::Error("Texture2D::EncodeToPNG: " + error);
  return out;
}

std::vector<std::uint8_t> Texture2D::EncodeToJPG(int quality) const {
  std::string error;
  std::vector<Color32> rgba;
  const EncodeSource src = SourceForEncoding(&rgba);
  auto out = ImageCodec::EncodeJpeg(src.bytes, width_, height_, src.channels, quality, &error);
  if (out.empty()) Log::Error("Texture2D::EncodeToJPG: " + error);
  return out;
}

// The encoders take RGBA or RGB rows: ARGB32 pixels are reordered into `rgba` first.
Texture2D::EncodeSource Texture2D::SourceForEncoding(std::vector<Color32>* rgba) const {
  // RGBA32 and RGB24 are encoded straight from pixels_ without a copy, so the returned span is
  // valid only while pixels_ is unchanged.
  if (format_ != TextureFormat::ARGB32) return {pixels_, BytesPerPixel(format_)};
  *rgba = GetPixels32();
  return {{reinterpret_cast<const std::uint8_t*>(rgba->data()), rgba->size() * 4}, 4};
}

namespace {

// The framebuffer of the active render target (the screen when none) and its size.
struct ReadSource {
  GLuint fbo = 0;
  int width = 0, height = 0;
};

RenderStatus ActiveReadSource(const char* operation, ReadSource& out) {
  if (!GlContext::IsInitialized()) return RenderStatus::Fail(std::string(operation) + ": no GL context");
  if (RenderTexture* target = RenderTexture::active()) {
    out = {target->framebuffer(), target->width(), target->height()};
    // For a render texture, 0 means there is no framebuffer to read.
    if (out.fbo == 0)
      return RenderStatus::Fail(std::string(operation) + ": the active render texture could not be created");
  } else {
    // The screen's name is not tested against 0, because 0 is GL's default framebuffer and a valid
    // source.
    out = {GlContext::screenFramebuffer(), GlContext::screenWidth(), GlContext::screenHeight()};
  }
  return RenderStatus::Ok();
}

}  // namespace

RenderStatus Texture2D::CopyFromActiveTarget(RectInt src) {
  if (compressed_) return RenderStatus::Fail("CopyFromActiveTarget: a compressed texture cannot be written");
  ReadSource from;
  if (RenderStatus found = ActiveReadSource("CopyFromActiveTarget", from); !found) return found;
  // The copy replaces the whole of level 0, and EnsureGpuStorage allocates RGBA8, so other formats
  // and partial rectangles are refused.
  if (format_ != TextureFormat::RGBA32 || src.width != width_ || src.height != height_)
    return RenderStatus::Fail("CopyFromActiveTarget: the rectangle must be the texture's size, RGBA32");
  if (src.x < 0 || src.y < 0 || src.x + src.width > from.width || src.y + src.height > from.height)
    return RenderStatus::Fail("CopyFromActiveTarget: the rectangle is outside the active target");
  // The read framebuffer binding is not restored afterwards; code that reads later has to bind its
  // own.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from.fbo);
  if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    return RenderStatus::Fail("CopyFromActiveTarget: the active target is incomplete");
  // Also binds this texture, which is the destination of the copy on the next line.
  EnsureGpuStorage();
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, src.x, src.y, src.width, src.height);
  if (samplerDirty_) ApplySamplerState(gpuHasMipmaps_);
  // Without this, nativeTexture() would call Apply() on a fresh texture and overwrite the copied
  // image with the CPU pixels.
  uploaded_ = true;
  GlContext::CheckError("Texture2D::CopyFromActiveTarget");
  return RenderStatus::Ok();
}

void Texture2D::EnsureGpuStorage() {
  EnsureGlTexture();
  glBindTexture(GL_TEXTURE_2D, gl_.get());
  if (!(uploaded_ && glWidth_ == width_ && glHeight_ == height_ && glFormat_ == format_)) {
    // The null pointer allocates storage without filling it. Storage that already has the right
    // shape is kept along with its contents.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glWidth_ = width_;
    glHeight_ = height_;
    glFormat_ = format_;
    gpuHasMipmaps_ = false;
    MarkSamplerDirty();
  }
}

RenderStatus Texture2D::PrepareGpuTarget() {
  if (compressed_ || format_ != TextureFormat::RGBA32)
    return RenderStatus::Fail("PrepareGpuTarget: only an uncompressed RGBA32 texture can be drawn into");
  if (!GlContext::IsInitialized()) return RenderStatus::Fail("PrepareGpuTarget: no GL context");
  EnsureGpuStorage();
  if (samplerDirty_) ApplySamplerState(gpuHasMipmaps_);
  // Set before anything is drawn, so that the next nativeTexture() call does not upload the CPU
  // pixels over the GPU's result.
  uploaded_ = true;
  return RenderStatus::Ok();
}

RenderStatus Texture2D::ReadPixels(RectInt src, int destX, int destY) {
  if (compressed_) return RenderStatus::Fail("ReadPixels: a compressed texture has no CPU pixels");
  ReadSource from;
  if (RenderStatus found = ActiveReadSource("ReadPixels", from); !found) return found;
  const GLuint fbo = from.fbo;
  const int targetW = from.width, targetH = from.height;
  auto rectText = [&] {
    return "(" + std::to_string(src.x) + "," + std::to_string(src.y) + "," + std::to_string(src.width) + "," +
           std::to_string(src.height) + ")";
  };
  if (src.width < 1 || src.height < 1) return RenderStatus::Fail("ReadPixels: empty rectangle " + rectText());
  // A rectangle may touch the edge: in a target 100 wide, x = 90 with width 10 ends at 100 and
  // passes, while width 11 fails.
  if (src.x < 0 || src.y < 0 || src.x + src.width > targetW || src.y + src.height > targetH)
    return RenderStatus::Fail("ReadPixels: rectangle " + rectText() + " is outside the active target (" +
                              std::to_string(targetW) + "x" + std::to_string(targetH) + ")");
  // GL writes through a raw pointer into pixels_, so a rectangle that does not fit must be refused
  // before the read.
  if (destX < 0 || destY < 0 || destX + src.width > width_ || destY + src.height > height_)
    return RenderStatus::Fail("ReadPixels: rectangle " + rectText() + " at " + std::to_string(destX) + "," +
                              std::to_string(destY) + " does not fit in the texture (" + std::to_string(width_) + "x" +
                              std::to_string(height_) + ")");

  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  const GLenum status = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE)
    return RenderStatus::Fail("ReadPixels: the active target is incomplete (status " + std::to_string(status) + ")");
  glGetError();  // earlier errors are not ours
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (format_ == TextureFormat::RGBA32) {
    // Straight into CPU memory: GL writes rows bottom first with our row pitch.
    glPixelStorei(GL_PACK_ROW_LENGTH, width_);
    // Reading 10 pixels per row into a 64-wide texture writes 40 bytes, then skips 216 to the next
    // row, so pixels beside the rectangle keep their values.
    glReadPixels(src.x, src.y, src.width, src.height, GL_RGBA, GL_UNSIGNED_BYTE, pixelAt(destX, destY));
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  } else {
    const std::size_t rowPixels = static_cast<std::size_t>(src.width);
    // The read is done as RGBA, then converted row by row, because a destination row can be wider
    // than the rectangle.
    auto& scratch = Scratch(rowPixels * src.height * 4);
    glReadPixels(src.x, src.y, src.width, src.height, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
    for (int row = 0; row < src.height; ++row)
      StoreRgba(scratch.data() + row * rowPixels * 4, pixelAt(destX, destY + row), rowPixels, format_);
  }
  // Puts the pack alignment back to GL's default for other read-backs.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  const std::string error = GlContext::CheckError("Texture2D::ReadPixels", false);
  if (!error.empty()) return RenderStatus::Fail("ReadPixels: " + error);
  return RenderStatus::Ok();
}

// The compressed GL texture cannot take RGBA uploads of its own storage's shape: the next
// upload makes a fresh GL texture.
void Texture2D::DropCompressed() {
  if (!compressed_) return;
  compressed_ = false;
  // The old GL texture also carries the GL_TEXTURE_MAX_LEVEL set by LoadCompressed, which would
  // cut short a mip chain built in it later.
  gl_.reset();
  uploaded_ = false;
  gpuBytes_ = 0;
}

RenderStatus Texture2D::LoadCompressed(std::span<const CompressedMip> levels, GLenum glInternalFormat) {
  if (!GlContext::IsInitialized()) return RenderStatus::Fail("LoadCompressed: no GL context");
  if (levels.empty()) return RenderStatus::Fail("LoadCompressed: no levels");
  const int w0 = levels[0].width, h0 = levels[0].height;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // Each side halves, rounding down, and stops at 1: a 16x4 image must continue with 8x2, 4x1
    // and 2x1.
    const int w = std::max(1, w0 >> i), h = std::max(1, h0 >> i);
    if (w0 < 1 || h0 < 1 || levels[i].width != w || levels[i].height != h || levels[i].blocks.empty())
      return RenderStatus::Fail("LoadCompressed: level " + std::to_string(i) + " is " + std::to_string(levels[i].width) +
                                "x" + std::to_string(levels[i].height) + ", expected " + std::to_string(w) + "x" +
                                std::to_string(h));
  }
  // A fresh GL texture: a refused upload leaves the current one as it was.
  GlTexture fresh = GlTexture::Make();
  if (!fresh) return RenderStatus::Fail("LoadCompressed: no GL texture could be made");
  glGetError();  // earlier errors are not ours
  glBindTexture(GL_TEXTURE_2D, fresh.get());
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), glInternalFormat, levels[i].width, levels[i].height, 0,
                           static_cast<GLsizei>(levels[i].blocks.size()), levels[i].blocks.data());
    bytes += levels[i].blocks.size();
  }
  // Without this limit GL expects levels down to 1x1, and a shorter chain would be incomplete with
  // a mipmap filter. Three levels give a maximum of 2.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels.size() - 1));
  const std::string error = GlContext::CheckError("Texture2D::LoadCompressed", false);
  if (!error.empty()) {
    // Binds the current GL texture again in place of the refused one; no member has been changed
    // yet.
    glBindTexture(GL_TEXTURE_2D, gl_.get());
    return RenderStatus::Fail("LoadCompressed: " + error);
  }
  PictureChanges::Bump();
  // From here on nothing can fail, so the members change together.
  gl_ = std::move(fresh);
  width_ = glWidth_ = w0;
  height_ = glHeight_ = h0;
  pixels_ = std::vector<std::uint8_t>();  // not `= {}`, which keeps the capacity
  spare_ = std::vector<std::uint8_t>();
  // format_ and mipChain_ are not touched, so a later decoded image returns to the format the
  // texture had before.
  compressed_ = true;
  uploaded_ = true;
  // A single level gets a plain filter, since there is no second level to sample.
  gpuHasMipmaps_ = levels.size() > 1;
  gpuBytes_ = bytes;
  MarkSamplerDirty();
  ApplySamplerState(gpuHasMipmaps_);
  return RenderStatus::Ok();
}

const std::shared_ptr<Texture2D>& Texture2D::whiteTexture() {
  // Built on the first call and shared by all callers, so writing to its pixels would change it
  // for each holder.
  static const std::shared_ptr<Texture2D> tex = SolidTexture({255, 255, 255, 255});
  return tex;
}

const std::shared_ptr<Texture2D>& Texture2D::blackTexture() {
  static const std::shared_ptr<Texture2D> tex = SolidTexture({0, 0, 0, 255});
  return tex;
}

}  // namespace engine
