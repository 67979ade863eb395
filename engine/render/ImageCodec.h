#pragma once
// Image decoding (PNG via libpng, JPEG via libjpeg-turbo, WebP via libwebp, KTX2 via
// engine/render/ktx2) and encoding (PNG, JPEG). Pure CPU code with no GL: safe on any thread (used by background decoders).
//
// Decoded images are 8-bit RGBA, rows bottom first (row 0 = the image's bottom row), the layout
// of Texture2D memory. Bad input (empty, garbage, truncated, 0x0, larger than kMaxDimension on
// a side or kMaxPixels in all) gives an error message, never a crash.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine {

enum class ImageFileType { Unknown, Png, Jpeg, WebP, Ktx2 };

// Sniffs the signature bytes.
ImageFileType DetectImageFileType(std::span<const std::uint8_t> bytes);

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, bottom row first
  std::string error;               // empty on success
  bool overPixelLimit = false;     // refused for its claimed size alone (a cap or maxPixels)
  bool ok() const { return error.empty(); }
};

class ImageCodec {
 public:
  static constexpr int kMaxDimension = 16384;
  // 64 Mpixel (256 MiB of RGBA): a header cannot make the decoder allocate more.
  static constexpr long long kMaxPixels = 64LL * 1024 * 1024;

  // A size is checked before the pixels are allocated: against the caps (or `maxPixels`, when
  // smaller) and, for PNG, against what the file's compressed data can expand to. A decode
  // that fails allocates nothing it keeps. A JPEG decode that stops early is a failure, even
  // when libjpeg-turbo reports it as a warning.
  static DecodedImage Decode(std::span<const std::uint8_t> bytes);
  // Same, decoding into `buffer`'s memory when its capacity suffices (frame after frame of one
  // size allocates nothing). On failure the buffer comes back empty: with its capacity when
  // the image fitted in it, freed when the decode had to grow it.
  static DecodedImage Decode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> buffer,
                             long long maxPixels = kMaxPixels);

  // Encodes tightly packed 8-bit pixels with `channels` = 3 (RGB) or 4 (RGBA), rows bottom
  // first (they are written top first, as the file formats store them). JPEG drops alpha.
  // Empty vector and *error set on failure.
  static std::vector<std::uint8_t> EncodePng(std::span<const std::uint8_t> pixels, int width, int height,
                                             int channels, std::string* error = nullptr);
  static std::vector<std::uint8_t> EncodeJpeg(std::span<const std::uint8_t> pixels, int width, int height,
                                              int channels, int quality, std::string* error = nullptr);
};

}  // namespace engine
