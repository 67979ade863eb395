// KTX2 decoding without GL: the container reader, UASTC (raw and Zstandard) against the
// encoder's own unpack, ETC1S through the BasisLZ decoder, ETC2 block flips, and truncated,
// corrupted and fuzzed files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "engine/render/ImageCodec.h"
#include "engine/render/ktx2/BlockFlip.h"
#include "engine/render/ktx2/Ktx2Decode.h"
#include "engine/render/ktx2/Ktx2File.h"
#include "engine/render/ktx2/Uastc.h"
#include "tests/engine/render/ktx2/Ktx2TestUtil.h"
#include "tests/engine/render/ktx2/UastcExampleBlocks.h"

namespace engine::ktx2 {
namespace {

using namespace lumo::ktx2test;

struct Fixture {
  const char* name;
  int width, height, levels;
  bool etc1s, alpha;
  Supercompression scheme;
};

constexpr Fixture kFixtures[] = {
    {"uastc_rgba", 64, 64, 1, false, true, Supercompression::None},
    {"uastc_zstd", 64, 64, 1, false, true, Supercompression::Zstd},
    {"uastc_npot", 60, 44, 1, false, true, Supercompression::Zstd},
    {"etc1s_rgb", 64, 64, 1, true, false, Supercompression::BasisLz},
    {"etc1s_rgba", 64, 64, 1, true, true, Supercompression::BasisLz},
    {"etc1s_mips", 64, 64, 7, true, false, Supercompression::BasisLz},
    {"etc1s_npot", 60, 44, 1, true, true, Supercompression::BasisLz},
};

TEST(Ktx2FileTest, ReadsHeaderDescriptorAndLevelsOfEveryFixture) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const auto bytes = ReadFile(DataPath(std::string(f.name) + ".ktx2"));
    std::string error;
    const auto file = Ktx2File::Parse(bytes, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->width, uint32_t(f.width));
    EXPECT_EQ(file->height, uint32_t(f.height));
    ASSERT_EQ(file->levels.size(), size_t(f.levels));
    EXPECT_EQ(file->colorModel, f.etc1s ? ColorModel::Etc1s : ColorModel::Uastc);
    EXPECT_EQ(file->hasAlpha, f.alpha);
    EXPECT_EQ(file->supercompression, f.scheme);
    EXPECT_TRUE(file->rowsDown);
    EXPECT_EQ(file->globalData.empty(), !f.etc1s);
    for (size_t i = 0; i < file->levels.size(); ++i) {
      EXPECT_EQ(file->levels[i].width, std::max(1u, uint32_t(f.width) >> i));
      EXPECT_EQ(file->levels[i].height, std::max(1u, uint32_t(f.height) >> i));
    }
  }
}

// Level 0 of every fixture against the encoder's unpack (the reference PNGs are read bottom row
// first, as the decoder writes). UASTC is compared with the encoder's ASTC unpack, which is
// exact. ETC1S colour is compared with its ETC1 unpack, also exact; its alpha only exists in
// the encoder's ETC2 unpack, whose EAC blocks approximate the alpha slice: up to 3 apart,
// the most an EAC block can miss an ETC1S alpha block by.
TEST(Ktx2DecodeTest, Level0MatchesTheEncodersUnpack) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const auto bytes = ReadFile(DataPath(std::string(f.name) + ".ktx2"));
    const DecodedImage decoded = ImageCodec::Decode(bytes);  // through the codec's dispatch
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    const DecodedImage ref = ImageCodec::Decode(ReadFile(DataPath(std::string(f.name) + ".L0.ref-rgba.png")));
    ASSERT_TRUE(ref.ok()) << ref.error;
    ASSERT_EQ(decoded.width, ref.width);
    ASSERT_EQ(decoded.height, ref.height);
    ASSERT_EQ(decoded.rgba.size(), ref.rgba.size());
    const DecodedImage colour =
        f.etc1s ? ImageCodec::Decode(ReadFile(DataPath(std::string(f.name) + ".L0.ref-rgb.png"))) : DecodedImage{};
    if (f.etc1s) {
      ASSERT_EQ(colour.rgba.size(), ref.rgba.size()) << colour.error;
    }
    int colourDiff = 0, alphaDiff = 0;
    for (size_t i = 0; i < ref.rgba.size(); ++i) {
      const bool alpha = i % 4 == 3;
      const int expected = f.etc1s && !alpha ? colour.rgba[i] : ref.rgba[i];
      int& worst = alpha ? alphaDiff : colourDiff;
      worst = std::max(worst, std::abs(decoded.rgba[i] - expected));
    }
    EXPECT_EQ(colourDiff, 0);
    EXPECT_LE(alphaDiff, f.etc1s ? 3 : 0);
  }
}

TEST(Ktx2DecodeTest, Etc1sFilesGoThroughTheBasisLzDecoder) {
  const auto bytes = ReadFile(DataPath("etc1s_rgb.ktx2"));
  const DecodedImage decoded = DecodeKtx2(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  const Ktx2Decoded packed = DecodeKtx2ForUpload(bytes, UploadFormats{true});
  ASSERT_TRUE(packed.ok()) << packed.rgba.error;
  ASSERT_NE(packed.compressed, nullptr);
  EXPECT_EQ(packed.compressed->glInternalFormat, kGlEtc2Rgb8);
  EXPECT_EQ(packed.compressed->byteSize(), 64u * 64 / 2);  // 8 bytes per 4x4 block: 1/8 of RGBA8
}

TEST(Ktx2DecodeTest, UastcFilesStayRgbaWhereTheContextHasNoAstc) {
  const Ktx2Decoded packed = DecodeKtx2ForUpload(ReadFile(DataPath("uastc_zstd.ktx2")), UploadFormats{true});
  ASSERT_TRUE(packed.ok()) << packed.rgba.error;
  EXPECT_EQ(packed.compressed, nullptr);
  EXPECT_EQ(packed.rgba.rgba.size(), 64u * 64 * 4);
}

// The published example blocks (random fields of most modes, a few invalid) decode exactly.
TEST(UastcTest, ExampleBlocksDecodeToTheirPublishedTexels) {
  for (int b = 0; b < 64; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    uint8_t rgba[64];
    const bool valid = DecodeUastcBlock(kUastcExampleBlocks[b], rgba);
    for (int t = 0; t < 16; ++t) {
      uint32_t texel;
      std::memcpy(&texel, rgba + t * 4, 4);
      ASSERT_EQ(texel, kUastcExampleTexels[b][t]) << "texel " << t;
    }
    if (!valid) {
      EXPECT_EQ(kUastcExampleTexels[b][0], 0xFFFF00FFu);
    }
  }
}

TEST(UastcTest, ReservedModeAndBadPatternDecodeToMagenta) {
  uint8_t block[16] = {};
  uint8_t rgba[64];
  block[0] = 0x45;  // the reserved mode's 7-bit code
  EXPECT_FALSE(DecodeUastcBlock(block, rgba));
  EXPECT_EQ(rgba[0], 255);
  EXPECT_EQ(rgba[1], 0);
  EXPECT_EQ(rgba[2], 255);
  // Mode 3 (3 subsets, 11 patterns) with pattern index 15.
  std::fill(std::begin(block), std::end(block), 0);
  block[0] = 0x03;
  block[2] = 0xF0;  // bits 20..23
  EXPECT_FALSE(DecodeUastcBlock(block, rgba));
  // The solid mode keeps its colour exactly.
  std::fill(std::begin(block), std::end(block), 0);
  const uint64_t solid = 0x17 | uint64_t{12} << 5 | uint64_t{34} << 13 | uint64_t{56} << 21 | uint64_t{78} << 29;
  std::memcpy(block, &solid, 8);
  EXPECT_TRUE(DecodeUastcBlock(block, rgba));
  EXPECT_EQ((std::array<int, 4>{rgba[60], rgba[61], rgba[62], rgba[63]}), (std::array<int, 4>{12, 34, 56, 78}));
}

// A block whose partition, mirrored, is no ASTC pattern cannot be flipped for upload (the file
// then goes up as RGBA8); as stored it transcodes. Mode 2 with pattern 10 is such a block.
TEST(UastcTest, MirroredPartitionWithoutAnAstcSeedIsRefused) {
  uint8_t block[16] = {};
  const uint32_t head = 0x1D | 10u << 20;  // mode 2's code, pattern 10 at bit 20
  std::memcpy(block, &head, 4);
  uint8_t rgba[64], astc[16];
  ASSERT_TRUE(DecodeUastcBlock(block, rgba));
  EXPECT_TRUE(TranscodeUastcBlockToAstc(block, false, astc));
  EXPECT_FALSE(TranscodeUastcBlockToAstc(block, true, astc));
  // A 6-row level cannot be flipped block-wise either; unflipped it transcodes.
  std::vector<uint8_t> blocks(2 * 16, 0), out;
  std::memcpy(blocks.data(), &head, 4);
  std::string error;
  EXPECT_FALSE(TranscodeUastcImageToAstc(blocks, 4, 6, true, out, error));
  EXPECT_TRUE(TranscodeUastcImageToAstc(blocks, 4, 6, false, out, error)) << error;
}

// ---- ETC2 block flips ----

std::vector<uint8_t> RandomEtc1Blocks(std::mt19937& rng, size_t count, bool withAlpha) {
  std::vector<uint8_t> out;
  for (size_t n = 0; n < count; ++n) {
    uint8_t b[16];
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    uint8_t* colour = withAlpha ? b + 8 : b;
    if (colour[3] & 2) {  // differential: keep every channel inside 0..31 and delta above -4
      for (int c = 0; c < 3; ++c) {
        int base = colour[c] >> 3, delta = int(rng() % 7) - 3;
        base = std::clamp(base, 3, 28);
        colour[c] = static_cast<uint8_t>(base << 3 | (delta & 7));
      }
    }
    out.insert(out.end(), b, b + (withAlpha ? 16 : 8));
  }
  return out;
}

// Texel (x, y) of the image `blocks` decodes to (rows top first).
std::array<int, 4> Texel(const std::vector<uint8_t>& blocks, uint32_t width, int x, int y, bool withAlpha) {
  const size_t blockBytes = withAlpha ? 16 : 8;
  const uint8_t* b = blocks.data() + (size_t(y / 4) * BlocksFor(width) + x / 4) * blockBytes;
  const auto rgb = DecodeEtc1(withAlpha ? b + 8 : b)[(y % 4) * 4 + x % 4];
  return {rgb[0], rgb[1], rgb[2], withAlpha ? EacIndex(b, x % 4, y % 4) : 0};
}

TEST(BlockFlipTest, FlippedBlocksDecodeToTheMirroredImage) {
  std::mt19937 rng(7);
  struct Size { uint32_t w, h; };
  for (const bool withAlpha : {false, true}) {
    for (const Size s : {Size{8, 8}, Size{12, 16}, Size{8, 2}, Size{4, 1}, Size{6, 4}}) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + (withAlpha ? " with alpha" : ""));
      const auto original = RandomEtc1Blocks(rng, BlocksFor(s.w) * BlocksFor(s.h), withAlpha);
      auto flipped = original;
      ASSERT_TRUE(FlipEtc2Rows(flipped, s.w, s.h, withAlpha));
      for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t x = 0; x < s.w; ++x)
          ASSERT_EQ(Texel(flipped, s.w, x, y, withAlpha), Texel(original, s.w, x, s.h - 1 - y, withAlpha))
              << "texel " << x << "," << y;
    }
  }
}

TEST(BlockFlipTest, BlocksThatCannotBeMirroredAreRefused) {
  std::mt19937 rng(3);
  auto blocks = RandomEtc1Blocks(rng, 4, false);
  auto tMode = blocks;
  tMode[0] = (31 << 3) | 3;  // red 31 + 3 overflows: ETC2's T mode
  tMode[3] |= 2;
  EXPECT_FALSE(FlipEtc2Rows(tMode, 8, 8, false));
  auto deltaMinus4 = blocks;
  deltaMinus4[0] = (10 << 3) | 4;  // delta -4 in a stacked differential block: -delta does not fit
  deltaMinus4[1] = deltaMinus4[2] = 10 << 3;
  deltaMinus4[3] |= 3;
  EXPECT_FALSE(FlipEtc2Rows(deltaMinus4, 8, 8, false));
  auto partial = RandomEtc1Blocks(rng, 2, false);
  EXPECT_FALSE(FlipEtc2Rows(partial, 4, 6, false));  // a 6-row level: its half block row cannot move
  EXPECT_FALSE(FlipEtc2Rows(partial, 4, 12, false));  // wrong size
}

// ---- bad input ----

// Every prefix shorter than the file, and fields set to values a broken or hostile file may
// hold: each gives a "KTX2: ..." reason (or, for damage inside block data, a picture), never a
// crash. Run under the asan preset too.
TEST(Ktx2DecodeTest, TruncatedAndCorruptedFilesAreRefusedWithAReason) {
  struct Poke {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  const Poke pokes[] = {
      {"width", 20, 0x7FFFFFFF},     {"height", 24, 0},           {"depth", 28, 4},
      {"layers", 32, 6},             {"faces", 36, 6},            {"levels", 40, 40},
      {"scheme", 44, 9},             {"dfd offset", 48, 0xFFFFFF00}, {"dfd length", 52, 4},
      {"kvd length", 60, 0x7FFFFFFF}, {"sgd offset", 64, 0xFFFFFFF0}, {"level 0 offset", 80, 0xFFFFFF00},
      {"level 0 length", 88, 0x10000000}, {"level 0 length high", 92, 1}, {"vkFormat", 12, 37},
  };
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const auto bytes = ReadFile(DataPath(std::string(f.name) + ".ktx2"));
    ASSERT_GT(bytes.size(), 200u);
    for (size_t cut : {size_t{0}, size_t{11}, size_t{12}, size_t{79}, size_t{80}, size_t{103}, size_t{150},
                       bytes.size() / 2, bytes.size() - 1}) {
      const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + cut);
      const DecodedImage d = DecodeKtx2(head);
      EXPECT_FALSE(d.ok()) << "cut at " << cut;
      if (cut >= 12) {
        EXPECT_EQ(d.error.rfind("KTX2: ", 0), 0u) << d.error;
      }
      EXPECT_TRUE(d.rgba.empty());
    }
    for (const Poke& p : pokes) {
      auto bad = bytes;
      std::memcpy(bad.data() + p.offset, &p.value, 4);
      const DecodedImage d = DecodeKtx2(bad);
      EXPECT_FALSE(d.ok()) << p.what;
      EXPECT_EQ(d.error.rfind("KTX2: ", 0), 0u) << p.what << ": " << d.error;
    }
    // Damage inside the data: any result but a crash or an image of the wrong size.
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
      auto bad = bytes;
      for (int k = 0; k < 8; ++k) bad[80 + rng() % (bad.size() - 80)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      const Ktx2Decoded d = DecodeKtx2ForUpload(bad, UploadFormats{true});
      if (d.ok() && !d.compressed) {
        EXPECT_EQ(d.rgba.rgba.size(), size_t(d.rgba.width) * d.rgba.height * 4);
      }
    }
  }
}

TEST(Ktx2DecodeTest, ZstandardLevelWithAForgedLengthIsRefused) {
  auto bytes = ReadFile(DataPath("uastc_zstd.ktx2"));
  const uint64_t huge = uint64_t{1} << 40;
  std::memcpy(bytes.data() + 96, &huge, 8);  // level 0's uncompressedByteLength
  const DecodedImage d = DecodeKtx2(bytes);
  EXPECT_FALSE(d.ok());
  EXPECT_NE(d.error.find("Zstandard level states"), std::string::npos) << d.error;
}

// Inputs that once crashed or nearly did, replayed through the fuzz entry point.
TEST(Ktx2DecodeTest, FuzzRegressionsDecodeWithoutCrashing) {
  const std::filesystem::path dir = std::string(LUMO_SOURCE_DIR) + "/fuzz/regressions/ktx2_decode";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    const auto bytes = ReadFile(entry.path().string());
    EXPECT_EQ(Ktx2FuzzOne(bytes.data(), bytes.size()), 0);
    EXPECT_FALSE(DecodeKtx2(bytes).ok());
    ++files;
  }
  EXPECT_GE(files, 3);
}

}  // namespace
}  // namespace engine::ktx2
