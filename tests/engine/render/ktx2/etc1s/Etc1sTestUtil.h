#pragma once
// What the ETC1S tests share: the fixture list, decoding a level of a (possibly damaged) file
// as a loader would, the reference PNGs, and unpacking ETC2 blocks with the block decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/ImageCodec.h"
#include "engine/render/ktx2/BasisLz.h"
#include "engine/render/ktx2/Etc1.h"
#include "tests/engine/render/ktx2/etc1s/Ktx2Pieces.h"

namespace lumo::etc1stest {

using namespace engine;
using namespace engine::ktx2;
using lumo::ktx2test::Ktx2Pieces;
using lumo::ktx2test::ReadFile;


inline const std::string kData = LUMO_KTX2_DATA_DIR;

struct Fixture {
  const char* name;
  uint32_t levels;
};
constexpr Fixture kFixtures[] = {{"etc1s_rgb", 1}, {"etc1s_rgba", 1}, {"etc1s_mips", 7}, {"etc1s_npot", 1},
                               {"etc1s_noise", 1}};

struct Decoded {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> bytes;
};

// Decodes `level` of a whole (possibly damaged) file the way a loader would.
inline Decoded DecodeLevel(std::span<const uint8_t> file, uint32_t level, Etc1sOutput format) {
  Decoded d;
  const Ktx2Pieces k = Ktx2Pieces::Of(file);
  auto decoder = BasisLzDecoder::Create(k.Sgd(file), k.levelCount, k.hasAlpha, d.error);
  if (!decoder) return d;
  const BasisLzImage image{k.LevelWidth(level), k.LevelHeight(level), k.LevelData(file, level), level};
  d.ok = decoder->Decode(image, format, d.bytes, d.error);
  return d;
}

// The reference PNG's pixels, top row first (the decoder's order).
inline std::vector<uint8_t> ReferenceTopFirst(const std::string& path, uint32_t width, uint32_t height) {
  const DecodedImage png = ImageCodec::Decode(ReadFile(path));
  EXPECT_TRUE(png.ok()) << path << ": " << png.error;
  EXPECT_EQ(png.width, int(width)) << path;
  EXPECT_EQ(png.height, int(height)) << path;
  if (!png.ok() || png.width != int(width) || png.height != int(height)) return {};
  std::vector<uint8_t> top(png.rgba.size());
  const size_t row = size_t{width} * 4;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(&top[y * row], &png.rgba[(height - 1 - y) * row], row);
  return top;
}

// Largest difference over the channels [first, last].
inline int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int first, int last) {
  if (a.size() != b.size()) return 256;
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int c = int(i % 4);
    if (c >= first && c <= last) d = std::max(d, std::abs(a[i] - b[i]));
  }
  return d;
}

// Unpacks ETC2 RGB8 or RGBA8 blocks with the ETC1 and EAC block decoders, cropped to the image.
inline std::vector<uint8_t> UnpackEtc2(const std::vector<uint8_t>& blocks, uint32_t width, uint32_t height,
                                       bool withAlpha) {
  const uint32_t blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
  const size_t blockSize = withAlpha ? 16 : 8;
  if (blocks.size() != size_t{blocksX} * blocksY * blockSize) return {};
  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  for (uint32_t by = 0; by < blocksY; ++by)
    for (uint32_t bx = 0; bx < blocksX; ++bx) {
      const uint8_t* block = &blocks[(size_t{by} * blocksX + bx) * blockSize];
      std::array<uint8_t, 64> colour{};
      std::array<uint8_t, 16> alpha;
      alpha.fill(255);
      if (withAlpha) DecodeEacAlphaBlock(std::span<const uint8_t, 8>(block, 8), alpha);
      if (!DecodeEtc1Block(std::span<const uint8_t, 8>(block + blockSize - 8, 8), colour)) return {};
      for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y)
        for (uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x) {
          uint8_t* texel = &rgba[((size_t{by} * 4 + y) * width + bx * 4 + x) * 4];
          std::memcpy(texel, &colour[4 * (y * 4 + x)], 3);
          texel[3] = alpha[y * 4 + x];
        }
    }
  return rgba;
}

}  // namespace lumo::etc1stest
