/*
 * Turns compressed image bytes into bottom-first RGBA pixels and packs such pixels into PNG or
 * JPEG. Decode picks a decoder by the leading signature bytes. The PNG, JPEG and WebP decoders
 * share one order: read the header, check the claimed size, only then grow the pixel buffer and
 * decode into it. The caller's buffer travels by move through decoder and result, on failure too,
 * so its memory can come back; Decode then frees it if the failed attempt had made it grow. The
 * encoders check their arguments through one shared function and return an empty vector on
 * failure.
 */
#include "engine/render/ImageCodec.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/render/ktx2/Ktx2Decode.h"
#include "engine/render/ktx2/Ktx2File.h"

namespace engine {
namespace {

// The sides are checked before the product, so the product is at most 16384 x 16384 and cannot
// overflow. 8192x8192 is exactly 67108864 pixels and passes; 16384x4097 has sides in range but too
// many pixels. A caller can lower the pixel limit but not raise it, and a limit of 0 or less
// refuses every image.
bool SizeAllowed(long long width, long long height, long long maxPixels = ImageCodec::kMaxPixels) {
  return width >= 1 && height >= 1 && width <= ImageCodec::kMaxDimension && height <= ImageCodec::kMaxDimension &&
         width * height <= std::min(maxPixels, ImageCodec::kMaxPixels);
}

DecodedImage Failure(std::string message, std::vector<std::uint8_t> buffer = {}) {
  DecodedImage out;
  out.error = std::move(message);
  out.rgba = std::move(buffer);
  out.rgba.clear();
  return out;
}

std::string SizeError(long long width, long long height, long long maxPixels = ImageCodec::kMaxPixels) {
  return "image size " + std::to_string(width) + "x" + std::to_string(height) + " is not supported (1.." +
         std::to_string(ImageCodec::kMaxDimension) + " per side, " +
         std::to_string(std::max(0LL, std::min(maxPixels, ImageCodec::kMaxPixels))) + " pixels in all)";
}

// Call only after SizeAllowed has refused the size: sides within range then mean that the pixel
// count was the reason. 10000x10000 sets overPixelLimit, while 20000x10 or a side of 0 leaves it
// false.
DecodedImage SizeFailure(long long width, long long height, long long maxPixels, std::vector<std::uint8_t>& buffer) {
  DecodedImage out = Failure(SizeError(width, height, maxPixels), std::move(buffer));
  out.overPixelLimit = width >= 1 && height >= 1 && width <= ImageCodec::kMaxDimension && height <= ImageCodec::kMaxDimension;
  return out;
}

// Needs four readable bytes at p; 00 00 01 02 gives 258.
std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Bytes of compressed image data (IDAT chunks) the file holds, counting only what is there.
std::size_t PngCompressedBytes(std::span<const std::uint8_t> b) {
  std::size_t total = 0;
  // The 8-byte signature is skipped. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, hence the step of 12 + length: a 13-byte IHDR at 8 puts the next chunk at 33. The
  // loop condition keeps the subtraction for `present` from wrapping.
  for (std::size_t pos = 8; pos + 8 <= b.size();) {
    const std::size_t length = ReadBigEndian32(&b[pos]);
    const std::uint8_t* type = &b[pos + 4];
    const std::size_t present = std::min(length, b.size() - pos - 8);
    if (std::memcmp(type, "IDAT", 4) == 0) total += present;
    // A chunk that claims more than the file holds ends the walk, so a huge length cannot carry
    // pos far past the end.
    if (std::memcmp(type, "IEND", 4) == 0 || present < length) break;
    pos += 12 + length;
  }
  return total;
}

// Deflate turns one byte into at most 1032 (two one-bit codes for a 258-byte match), so a
// header that claims more pixels than the compressed bytes can make is a lie. Checked before
// the pixels are allocated; the header (IHDR, first in the file) was validated by libpng.
bool PngDataCanFill(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  constexpr std::size_t kMaxDeflateRatio = 1032;
  // Signature, chunk length and type, then width and height take 8 + 8 + 8 bytes, so the IHDR bit
  // depth is byte 24 and the colour type byte 25.
  const int bitDepth = bytes[24];
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const int colourType = bytes[25];
  const int channels = colourType < 7 ? kChannels[colourType] : 1;
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * std::max(channels, 1) * bitDepth + 7) / 8;
  const std::size_t leastInflated = rowBytes * height;  // filter bytes and interlacing only add
  // For 1000x1000 8-bit RGBA, rows of 4000 bytes make 4000000; divided by 1032 that is 3875, so at
  // least 3811 bytes of IDAT data must be present. The 64 is slack that matters for small images.
  return leastInflated / kMaxDeflateRatio <= PngCompressedBytes(bytes) + 64;
}

// Owner of a libpng simplified-API image; png_image_free is safe on any state.
struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

DecodedImage DecodePng(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer, long long maxPixels) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
    return Failure(std::string("PNG header: ") + png.image.message, std::move(buffer));
  if (!SizeAllowed(png.image.width, png.image.height, maxPixels))
    return SizeFailure(png.image.width, png.image.height, maxPixels, buffer);
  if (!PngDataCanFill(bytes, png.image.width, png.image.height))
    return Failure("PNG data: " + std::to_string(PngCompressedBytes(bytes)) + " bytes of image data cannot hold " +
                       std::to_string(png.image.width) + "x" + std::to_string(png.image.height) + " pixels",
                   std::move(buffer));
  // Set between the two read calls: the first fills in the file's own format, and this asks the
  // second to convert to 8-bit RGBA.
  png.image.format = PNG_FORMAT_RGBA;
  DecodedImage out;
  out.rgba = std::move(buffer);
  out.width = static_cast<int>(png.image.width);
  out.height = static_cast<int>(png.image.height);
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  // A negative stride makes libpng write the top row last: memory ends up bottom row first.
  const png_int_32 stride = -static_cast<png_int_32>(out.width * 4);
  if (!png_image_finish_read(&png.image, nullptr, out.rgba.data(), stride, nullptr))
    return Failure(std::string("PNG data: ") + png.image.message, std::move(out.rgba));
  if (PNG_IMAGE_FAILED(png.image)) return Failure(std::string("PNG data: ") + png.image.message, std::move(out.rgba));
  return out;
}

// A turbojpeg handle is a plain void pointer; wrapping it lets the early returns below release it.
struct TjDeleter {
  void operator()(void* h) const {
    if (h) tjDestroy(h);
  }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// libjpeg-turbo writes the image's last row (memory row 0, bottom row first) last, and sets
// the alpha of every pixel it writes to 255: a 0 left there means the decode stopped early.
void MarkLastRowUnwritten(std::vector<std::uint8_t>& rgba, int width) {
  for (int x = 0; x < width; ++x) rgba[static_cast<std::size_t>(x) * 4 + 3] = 0;
}
bool LastRowWritten(const std::vector<std::uint8_t>& rgba, int width) {
  for (int x = 0; x < width; ++x)
    if (rgba[static_cast<std::size_t>(x) * 4 + 3] != 255) return false;
  return true;
}

DecodedImage DecodeJpeg(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer, long long maxPixels) {
  TjHandle tj(tjInitDecompress());
  if (!tj) return Failure("JPEG: decoder could not be created", std::move(buffer));
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height, &subsamp,
                          &colorspace) != 0)
    return Failure(std::string("JPEG header: ") + tjGetErrorStr2(tj.get()), std::move(buffer));
  if (!SizeAllowed(width, height, maxPixels)) return SizeFailure(width, height, maxPixels, buffer);
  DecodedImage out;
  out.rgba = std::move(buffer);
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // Needed before each decode, because resize leaves the old bytes of a reused buffer in place,
  // and an alpha of 255 from an earlier image would pass for a written row.
  MarkLastRowUnwritten(out.rgba, width);
  const bool failed = tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), out.rgba.data(),
                                    width, width * 4, height, TJPF_RGBA, TJFLAG_BOTTOMUP) != 0;
  const std::string message = failed ? tjGetErrorStr2(tj.get()) : "";
  // Warnings leave a complete picture, except a cut-off file, whose missing part is grey. A
  // fatal error after a warning is still reported as a warning, so what was written decides.
  const bool truncated = message.find("Premature end") != std::string::npos;
  // Fatal errors and cut-off files fail here. Any other warning goes on to the last-row test,
  // which decides whether the picture is kept.
  if (failed && (tjGetErrorCode(tj.get()) != TJERR_WARNING || truncated))
    return Failure("JPEG data: " + message, std::move(out.rgba));
  if (!LastRowWritten(out.rgba, width))
    return Failure("JPEG data: the decoder stopped before the last row" + (failed ? " (" + message + ")" : std::string()),
                   std::move(out.rgba));
  return out;
}

DecodedImage DecodeWebP(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer, long long maxPixels) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Failure("WebP: decoder version mismatch", std::move(buffer));
  if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK)
    return Failure("WebP header: not a readable WebP image", std::move(buffer));
  if (!SizeAllowed(config.input.width, config.input.height, maxPixels))
    return SizeFailure(config.input.width, config.input.height, maxPixels, buffer);
  DecodedImage out;
  out.rgba = std::move(buffer);
  out.width = config.input.width;
  out.height = config.input.height;
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  config.options.flip = 1;  // bottom row first
  config.output.colorspace = MODE_RGBA;
  // libwebp writes straight into out.rgba, which must not be resized until the decode is done.
  // Because the memory is marked external, WebPFreeDecBuffer leaves it alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.rgba.data();
  config.output.u.RGBA.stride = out.width * 4;
  config.output.u.RGBA.size = out.rgba.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK)
    return Failure("WebP data: decode failed (status " + std::to_string(status) + ")", std::move(out.rgba));
  return out;
}

// The tests run in this order because the buffer test multiplies the values that the first two
// have bounded. Pixels are taken as tightly packed: 2x2 with 3 channels needs 12 bytes, and a
// longer buffer is accepted. error may be null.
bool EncodeArgsOk(std::span<const std::uint8_t> pixels, int width, int height, int channels, std::string* error) {
  std::string why;
  if (channels != 3 && channels != 4) why = "channels must be 3 or 4";
  else if (!SizeAllowed(width, height)) why = SizeError(width, height);
  else if (pixels.size() < static_cast<std::size_t>(width) * height * channels) why = "pixel buffer too small";
  if (why.empty()) return true;
  if (error) *error = why;
  return false;
}

}  // namespace

ImageFileType DetectImageFileType(std::span<const std::uint8_t> b) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFileType::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFileType::Jpeg;
  // RIFF also opens other containers such as WAV, so the form type at byte 8 must match too.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return ImageFileType::WebP;
  if (ktx2::IsKtx2(b)) return ImageFileType::Ktx2;
  return ImageFileType::Unknown;
}

DecodedImage ImageCodec::Decode(std::span<const std::uint8_t> bytes) { return Decode(bytes, {}); }

namespace {
DecodedImage DecodeAny(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer, long long maxPixels) {
  if (bytes.empty()) return Failure("no image data (0 bytes)", std::move(buffer));
  switch (DetectImageFileType(bytes)) {
    case ImageFileType::Png: return DecodePng(bytes, buffer, maxPixels);
    case ImageFileType::Jpeg: return DecodeJpeg(bytes, buffer, maxPixels);
    case ImageFileType::WebP: return DecodeWebP(bytes, buffer, maxPixels);
    case ImageFileType::Ktx2: return ktx2::DecodeKtx2(bytes, std::move(buffer));
    case ImageFileType::Unknown: break;
  }
  return Failure("unknown image format (" + std::to_string(bytes.size()) + " bytes, not PNG, JPEG or WebP)",
                 std::move(buffer));
}
}  // namespace

DecodedImage ImageCodec::Decode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> buffer,
                                long long maxPixels) {
  // Measured before the decode moves the buffer away. If a 256x256 buffer (262144 bytes) is passed
  // and a corrupt 512x512 image makes it grow to 1048576, the memory is freed; had the image
  // fitted, the empty vector would keep its capacity.
  const std::size_t given = buffer.capacity();
  DecodedImage out = DecodeAny(bytes, buffer, maxPixels);
  // A failure keeps no memory the caller did not have (a bundle of many bad images would
  // otherwise hold each one's pixels).
  if (!out.ok() && out.rgba.capacity() > given) out.rgba = std::vector<std::uint8_t>();  // not `= {}`: that keeps the capacity
  return out;
}

std::vector<std::uint8_t> ImageCodec::EncodePng(std::span<const std::uint8_t> pixels, int width, int height,
                                                int channels, std::string* error) {
  if (!EncodeArgsOk(pixels, width, height, channels, error)) return {};
  PngImage png;
  png.image.width = static_cast<png_uint_32>(width);
  png.image.height = static_cast<png_uint_32>(height);
  png.image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const png_int_32 stride = -static_cast<png_int_32>(width * channels);  // memory is bottom row first
  png_alloc_size_t size = 0;
  // The first pass compresses only to learn the size and the second writes, so the picture is
  // compressed twice. This libpng macro takes image and size by name, not by address.
  if (!png_image_write_get_memory_size(png.image, size, 0, pixels.data(), stride, nullptr)) {
    if (error) *error = std::string("PNG encode: ") + png.image.message;
    return {};
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, pixels.data(), stride, nullptr)) {
    if (error) *error = std::string("PNG encode: ") + png.image.message;
    return {};
  }
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> ImageCodec::EncodeJpeg(std::span<const std::uint8_t> pixels, int width, int height,
                                                 int channels, int quality, std::string* error) {
  if (!EncodeArgsOk(pixels, width, height, channels, error)) return {};
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  TjHandle tj(tjInitCompress());
  if (!tj) {
    if (error) *error = "JPEG encode: encoder could not be created";
    return {};
  }
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // 4:4:4 keeps colour at full resolution; 4:2:0 halves it in both directions for a smaller file.
  // Quality 90 is the first to get 4:4:4.
  const int subsamp = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
  const int rc = tjCompress2(tj.get(), pixels.data(), width, width * channels, height,
                             channels == 4 ? TJPF_RGBA : TJPF_RGB, &jpeg, &size, subsamp, quality, TJFLAG_BOTTOMUP);
  // tjCompress2 allocated this memory, so tjFree must release it. Taking ownership before rc is
  // tested covers the failure path, and the returned vector is copied before `owned` goes out of
  // scope.
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
  if (rc != 0) {
    if (error) *error = std::string("JPEG encode: ") + tjGetErrorStr2(tj.get());
    return {};
  }
  return std::vector<std::uint8_t>(jpeg, jpeg + size);
}

}  // namespace engine
