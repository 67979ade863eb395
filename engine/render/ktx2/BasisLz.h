#pragma once
// BasisLZ/ETC1S: the supercompression scheme of KTX2 files whose textures were made for the web.
// A file carries one set of endpoint and selector codebooks and Huffman tables (the
// supercompression global data) shared by every image; each image is an RGB slice and, when
// the texture has alpha, an alpha slice, both coded against those codebooks.
//
// Thread: any. The decoder holds only what it parsed from the global data, so one decoder may
// decode the images of its file from a worker thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine::ktx2 {

// What an image is decoded into.
enum class Etc1sOutput {
  Rgba8,      // width * height * 4 bytes, rows in the file's order (top row first)
  Etc2Rgb8,   // GL_COMPRESSED_RGB8_ETC2 blocks (8 bytes per 4x4 block, raster order)
  Etc2Rgba8,  // GL_COMPRESSED_RGBA8_ETC2_EAC blocks (EAC alpha + ETC colour, 16 bytes per block)
};

// One image of the file: mip level, array layer and cube face.
struct BasisLzImage {
  uint32_t width = 0;                  // pixels of this mip level
  uint32_t height = 0;
  std::span<const uint8_t> levelData;  // the whole mip level's bytes as stored in the file
  uint32_t imageIndex = 0;             // level * (layers * faces) + layer * faces + face
};

class BasisLzDecoder {
 public:
  // Parses the global data of a file with `imageCount` images (levels * layers * faces).
  // `hasAlpha` comes from the data format descriptor (an ETC1S texture with an alpha slice).
  // Malformed or truncated data gives nullopt and a reason in `error`.
  static std::optional<BasisLzDecoder> Create(std::span<const uint8_t> globalData,
                                              uint32_t imageCount, bool hasAlpha,
                                              std::string& error);

  // Decodes one image into `out` (replacing its contents). Every offset and length in the
  // image description is checked against `levelData`; on failure `out` is left empty and the
  // reason is in `error`.
  bool Decode(const BasisLzImage& image, Etc1sOutput format, std::vector<uint8_t>& out,
              std::string& error) const;

  bool hasAlpha() const { return hasAlpha_; }

 private:
  BasisLzDecoder() = default;
  struct Tables;            // codebooks and Huffman tables, defined with the decoder
  std::shared_ptr<const Tables> tables_;
  bool hasAlpha_ = false;
};

}  // namespace engine::ktx2
