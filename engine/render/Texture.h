#pragma once
// Base of every texture the engine draws with: Texture2D (CPU pixels + GL texture) and
// RenderTexture (a render target). Textures are shared assets: hold them in std::shared_ptr
// (a material holds its textures that way). Main thread only.
#include <GLES3/gl31.h>

#include <cstdint>
#include <string>
#include <utility>

namespace engine {

enum class FilterMode { Point, Bilinear, Trilinear };
enum class TextureWrapMode { Repeat, Clamp, Mirror };

// Result of an operation whose failure the caller reports (read-back, decode, encode).
class RenderStatus {
 public:
  static RenderStatus Ok() { return RenderStatus(); }
  static RenderStatus Fail(std::string message) { return RenderStatus(std::move(message)); }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // Why it failed; empty on success.
  const std::string& message() const { return message_; }

 private:
  RenderStatus() = default;
  explicit RenderStatus(std::string m) : ok_(false), message_(std::move(m)) {}
  bool ok_ = true;
  std::string message_;
};

// Integer rectangle in pixels; x, y is the bottom-left corner (row 0 = bottom).
struct RectInt {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RectInt&) const = default;
};

class Texture {
 public:
  virtual ~Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // GL texture name (0 while the GL texture does not exist). A render texture is created on
  // this call if needed. This is the native texture handle handed to the host.
  virtual GLuint nativeTexture() = 0;
  std::uintptr_t GetNativeTexturePtr() { return nativeTexture(); }

  FilterMode filterMode() const { return filter_; }
  void SetFilterMode(FilterMode mode);
  TextureWrapMode wrapMode() const { return wrap_; }
  void SetWrapMode(TextureWrapMode mode);

  // Binds the texture to a texture unit (glActiveTexture + glBindTexture), making sure the GL
  // object exists and its sampling parameters are up to date. Returns false when there is no
  // GL texture (no context).
  bool BindToUnit(int unit);

 protected:
  Texture() = default;
  // Sets the parameters of the currently bound GL_TEXTURE_2D from filter/wrap/mipmaps.
  void ApplySamplerState(bool hasMipmaps);
  void MarkSamplerDirty() { samplerDirty_ = true; }
  virtual bool hasMipmapsOnGpu() const { return false; }

  int width_ = 0;
  int height_ = 0;
  FilterMode filter_ = FilterMode::Bilinear;
  TextureWrapMode wrap_ = TextureWrapMode::Repeat;
  bool samplerDirty_ = true;
};

}  // namespace engine
