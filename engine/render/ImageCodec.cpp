#include "engine/render/ImageCodec.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>

#include "engine/render/ktx2/Ktx2Decode.h"
#include "engine/render/ktx2/Ktx2File.h"

namespace engine {
namespace {

bool SizeAllowed(long long width, long long height) {
  return width >= 1 && height >= 1 && width <= ImageCodec::kMaxDimension && height <= ImageCodec::kMaxDimension &&
         width * height <= ImageCodec::kMaxPixels;
}

DecodedImage Failure(std::string message, std::vector<std::uint8_t> buffer = {}) {
  DecodedImage out;
  out.error = std::move(message);
  out.rgba = std::move(buffer);
  out.rgba.clear();
  return out;
}

std::string SizeError(long long width, long long height) {
  return "image size " + std::to_string(width) + "x" + std::to_string(height) + " is not supported (1.." +
         std::to_string(ImageCodec::kMaxDimension) + " per side, " + std::to_string(ImageCodec::kMaxPixels) +
         " pixels in all)";
}

// Owner of a libpng simplified-API image; png_image_free is safe on any state.
struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

DecodedImage DecodePng(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
    return Failure(std::string("PNG header: ") + png.image.message, std::move(buffer));
  if (!SizeAllowed(png.image.width, png.image.height)) return Failure(SizeError(png.image.width, png.image.height), std::move(buffer));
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

struct TjDeleter {
  void operator()(void* h) const {
    if (h) tjDestroy(h);
  }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

DecodedImage DecodeJpeg(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer) {
  TjHandle tj(tjInitDecompress());
  if (!tj) return Failure("JPEG: decoder could not be created", std::move(buffer));
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height, &subsamp,
                          &colorspace) != 0)
    return Failure(std::string("JPEG header: ") + tjGetErrorStr2(tj.get()), std::move(buffer));
  if (!SizeAllowed(width, height)) return Failure(SizeError(width, height), std::move(buffer));
  DecodedImage out;
  out.rgba = std::move(buffer);
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), out.rgba.data(), width,
                    width * 4, height, TJPF_RGBA, TJFLAG_BOTTOMUP) != 0) {
    const std::string message = tjGetErrorStr2(tj.get());
    // Warnings leave a complete picture, except a cut-off file, whose missing part is grey.
    const bool truncated = message.find("Premature end") != std::string::npos;
    if (tjGetErrorCode(tj.get()) != TJERR_WARNING || truncated)
      return Failure("JPEG data: " + message, std::move(out.rgba));
  }
  return out;
}

DecodedImage DecodeWebP(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Failure("WebP: decoder version mismatch", std::move(buffer));
  if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK)
    return Failure("WebP header: not a readable WebP image", std::move(buffer));
  if (!SizeAllowed(config.input.width, config.input.height))
    return Failure(SizeError(config.input.width, config.input.height), std::move(buffer));
  DecodedImage out;
  out.rgba = std::move(buffer);
  out.width = config.input.width;
  out.height = config.input.height;
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  config.options.flip = 1;  // bottom row first
  config.output.colorspace = MODE_RGBA;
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
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return ImageFileType::WebP;
  if (ktx2::IsKtx2(b)) return ImageFileType::Ktx2;
  return ImageFileType::Unknown;
}

DecodedImage ImageCodec::Decode(std::span<const std::uint8_t> bytes) { return Decode(bytes, {}); }

DecodedImage ImageCodec::Decode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> buffer) {
  if (bytes.empty()) return Failure("no image data (0 bytes)", std::move(buffer));
  switch (DetectImageFileType(bytes)) {
    case ImageFileType::Png: return DecodePng(bytes, buffer);
    case ImageFileType::Jpeg: return DecodeJpeg(bytes, buffer);
    case ImageFileType::WebP: return DecodeWebP(bytes, buffer);
    case ImageFileType::Ktx2: return ktx2::DecodeKtx2(bytes, std::move(buffer));
    case ImageFileType::Unknown: break;
  }
  return Failure("unknown image format (" + std::to_string(bytes.size()) + " bytes, not PNG, JPEG or WebP)",
                 std::move(buffer));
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
  const int subsamp = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
  const int rc = tjCompress2(tj.get(), pixels.data(), width, width * channels, height,
                             channels == 4 ? TJPF_RGBA : TJPF_RGB, &jpeg, &size, subsamp, quality, TJFLAG_BOTTOMUP);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
  if (rc != 0) {
    if (error) *error = std::string("JPEG encode: ") + tjGetErrorStr2(tj.get());
    return {};
  }
  return std::vector<std::uint8_t>(jpeg, jpeg + size);
}

}  // namespace engine
