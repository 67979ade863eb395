// Backgrounds, downloaded textures, bundle images and host video frames are decoded from
// bytes nobody checked: any input decodes within the caps or fails cleanly, never leaving
// pixels that were not written.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/render/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)engine::DetectImageFileType(bytes);
  const auto image = engine::ImageCodec::Decode(bytes);
  if (image.ok()) {
    const auto expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
    if (image.width <= 0 || image.height <= 0 || image.width > engine::ImageCodec::kMaxDimension ||
        image.height > engine::ImageCodec::kMaxDimension || image.rgba.size() != expected)
      __builtin_trap();
  }
  return 0;
}
