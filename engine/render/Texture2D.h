#pragma once
// A 2D texture with CPU pixel memory and a GL texture.
//
// CPU memory holds rows bottom first (row 0 = the bottom edge of the image, as GL reads back),
// tightly packed, in the byte order of the format:
//   RGBA32: R G B A    ARGB32: A R G B    RGB24: R G B
// Pixel edits (SetPixel, SetPixels32, raw data, LoadRawTextureData, ReadPixels) change CPU
// memory only; Apply() uploads it. LoadImage() decodes and uploads at once.
// The GL texture is always RGBA8 or RGB8 (ARGB32 is swizzled to RGBA on upload), so shaders see
// (r, g, b, a) for every format.
//
// Ownership: shared asset, hold in std::shared_ptr. Main thread only.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/math/Vector.h"
#include "engine/render/GlHandles.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/Texture.h"

namespace engine {

enum class TextureFormat { RGBA32, ARGB32, RGB24 };

// One mip level of GPU-compressed blocks (glCompressedTexImage2D data, bottom block row first).
struct CompressedMip {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> blocks;
};

// Bytes per pixel of a format (4, 4, 3).
int BytesPerPixel(TextureFormat format);

class Texture2D : public Texture {
 public:
  // width and height are clamped to at least 1. mipChain: Apply(true) builds mipmaps.
  // The pixels start transparent black; no GL texture is made until the first Apply/Bind.
  Texture2D(int width, int height, TextureFormat format = TextureFormat::RGBA32, bool mipChain = true);
  ~Texture2D() override;

  TextureFormat format() const { return format_; }
  bool mipChain() const { return mipChain_; }

  // Changes size (and format / mip chain). Pixels become transparent black. Returns false (and
  // changes nothing) when width or height is below 1.
  bool Reinitialize(int width, int height);
  bool Reinitialize(int width, int height, TextureFormat format, bool mipChain);

  // CPU pixel access. Coordinates are clamped to the texture for reads; writes outside it are
  // ignored. Channels are 0..1 (Color) or 0..255 (Color32); RGB24 reads alpha as 1.
  Color GetPixel(int x, int y) const;
  Color32 GetPixel32(int x, int y) const;
  void SetPixel(int x, int y, Color color);
  void SetPixel32(int x, int y, Color32 color);
  // Whole texture, row 0 (bottom) first.
  std::vector<Color32> GetPixels32() const;
  // Needs exactly width*height colours; otherwise logs and returns false.
  bool SetPixels32(std::span<const Color32> colors);

  // The CPU pixel memory itself (width*height*BytesPerPixel bytes, rows bottom first). Valid
  // until the next Reinitialize/LoadImage or LoadRawTextureData of a vector.
  std::span<std::uint8_t> GetRawTextureData() { return pixels_; }
  std::span<const std::uint8_t> GetRawTextureData() const { return pixels_; }
  // Replaces the pixel memory; needs exactly the raw size. Logs and returns false otherwise.
  bool LoadRawTextureData(std::span<const std::uint8_t> bytes);
  // The same, taking `bytes` as the pixel memory instead of copying it (left as it was when
  // the size is wrong). Spans from GetRawTextureData end here too.
  bool LoadRawTextureData(std::vector<std::uint8_t>&& bytes);

  // Uploads the CPU memory to the GL texture (made on first use, re-made only on a size or
  // format change). updateMipmaps: regenerate mipmaps when the texture has a mip chain.
  void Apply(bool updateMipmaps = true);

  // Decodes PNG, JPEG or WebP bytes into the texture: the size becomes the image's, the format
  // stays (RGB24 drops alpha), rows are flipped so row 0 is the image's bottom row, and the
  // result is uploaded (with mipmaps if the texture has a mip chain).
  // On failure (empty, truncated, corrupt, 0x0, unknown format) the texture is unchanged and
  // the reason is returned / logged.
  RenderStatus TryLoadImage(std::span<const std::uint8_t> bytes);
  bool LoadImage(std::span<const std::uint8_t> bytes);  // TryLoadImage + error log line
  // The second half of LoadImage, for images decoded on a worker thread with
  // ImageCodec::Decode (which is thread-safe): takes the pixels, converts them to the
  // texture's format and uploads. A failed decode leaves the texture unchanged and returns its
  // error. Main thread.
  RenderStatus LoadDecodedImage(DecodedImage&& image);

  // Uploads GPU-compressed levels (level 0 first, each half the previous size) in
  // `glInternalFormat` (e.g. GL_COMPRESSED_RGB8_ETC2). The texture then has no CPU pixels:
  // pixel reads give black (Color32{}), pixel writes, Apply and ReadPixels do nothing (they log)
  // until the next Reinitialize/LoadImage. Levels after the first missing one are not sampled
  // (the mip chain ends there). Fails, leaving the texture unchanged, without a GL context or
  // when GL refuses the data.
  RenderStatus LoadCompressed(std::span<const CompressedMip> levels, GLenum glInternalFormat);
  bool isCompressed() const { return compressed_; }
  // Bytes of the GL texture's storage (all levels), 0 before the first upload.
  std::size_t gpuByteSize() const { return gpuBytes_; }

  // Encodes the CPU memory (not the GL texture). Empty vector with a logged reason on failure.
  std::vector<std::uint8_t> EncodeToPNG() const;
  std::vector<std::uint8_t> EncodeToJPG(int quality = 75) const;  // quality 1..100

  // Reads `source` of the active render target (RenderTexture::active(); null = the screen)
  // into CPU memory with its bottom-left pixel at (destX, destY). Rows stay bottom first. Does
  // not upload: call Apply() afterwards. Fails (nothing written) when the rectangle is empty,
  // not inside the active target, or does not fit in this texture at (destX, destY); or when
  // there is no GL context or the target is incomplete.
  RenderStatus ReadPixels(RectInt source, int destX, int destY);
  // Copies `source` of the active render target into the GL texture on the GPU, without a
  // read-back: the same texels ReadPixels and Apply would give, but CPU memory is left as it
  // was (it no longer matches the GL texture). RGBA32 textures only; `source` has the
  // texture's size.
  RenderStatus CopyFromActiveTarget(RectInt source);
  // Gives the GL texture storage of the texture's size, so the GPU can draw into it
  // (Graphics::BlitInto); CPU memory is left as it was. RGBA32 textures only.
  RenderStatus PrepareGpuTarget();

  GLuint nativeTexture() override;

  // Shared 1x1 textures used where a material has no texture.
  static const std::shared_ptr<Texture2D>& whiteTexture();
  static const std::shared_ptr<Texture2D>& blackTexture();

 protected:
  bool hasMipmapsOnGpu() const override { return gpuHasMipmaps_; }

 private:
  std::size_t rowBytes() const;
  std::uint8_t* pixelAt(int x, int y);
  const std::uint8_t* pixelAt(int x, int y) const;
  struct EncodeSource {
    std::span<const std::uint8_t> bytes;
    int channels = 4;
  };
  EncodeSource SourceForEncoding(std::vector<Color32>* rgba) const;
  void EnsureGlTexture();
  void EnsureGpuStorage();  // bound, RGBA8 of the texture's size, contents undefined
  void AdoptDecoded(DecodedImage& image);
  void DropCompressed();

  TextureFormat format_;
  bool mipChain_;
  std::vector<std::uint8_t> pixels_;
  std::vector<std::uint8_t> spare_;  // decode target of LoadImage (RGBA), reused while sizes repeat
  GlTexture gl_;
  int glWidth_ = 0, glHeight_ = 0;
  TextureFormat glFormat_ = TextureFormat::RGBA32;
  bool gpuHasMipmaps_ = false;
  bool uploaded_ = false;
  bool compressed_ = false;   // the GL texture holds compressed levels; no CPU pixels
  std::size_t gpuBytes_ = 0;
};

}  // namespace engine
