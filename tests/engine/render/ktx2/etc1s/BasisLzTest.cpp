// BasisLZ/ETC1S decoding of the encoder-made fixtures, checked against the encoder's own unpack
// of each level, the ETC2 blocks checked against the RGBA decode, and damaged files refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/render/ktx2/BasisLz.h"
#include "engine/render/ktx2/Etc1.h"
#include "tests/engine/render/ktx2/etc1s/Etc1sTestUtil.h"

namespace engine::ktx2 {
namespace {

using lumo::ktx2test::Ktx2Pieces;
using lumo::ktx2test::ReadFile;
using namespace lumo::etc1stest;

TEST(BasisLzDecode, EveryFixtureLevelMatchesTheEncodersUnpack) {
  // RGB: the encoder's ETC1 unpack, exactly (within 1 allowed). Alpha: the encoder's own ETC2
  // unpack went through its EAC approximation, so it is measured and bounded, not exact.
  int worstAlpha = 0;
  for (const Fixture& f : kFixtures) {
    const auto file = ReadFile(kData + "/" + f.name + ".ktx2");
    ASSERT_FALSE(file.empty()) << f.name;
    const Ktx2Pieces k = Ktx2Pieces::Of(file);
    ASSERT_EQ(k.levelCount, f.levels) << f.name;
    for (uint32_t level = 0; level < f.levels; ++level) {
      const Decoded d = DecodeLevel(file, level, Etc1sOutput::Rgba8);
      ASSERT_TRUE(d.ok) << f.name << " L" << level << ": " << d.error;
      const std::string base = kData + "/" + f.name + ".L" + std::to_string(level);
      const uint32_t w = k.LevelWidth(level), h = k.LevelHeight(level);
      const int rgb = MaxDifference(d.bytes, ReferenceTopFirst(base + ".ref-rgb.png", w, h), 0, 2);
      const int alpha = MaxDifference(d.bytes, ReferenceTopFirst(base + ".ref-rgba.png", w, h), 3, 3);
      std::printf("%-11s L%u %3ux%-3u  rgb max diff %d  alpha max diff vs encoder's ETC2 unpack %d\n", f.name,
                  level, w, h, rgb, alpha);
      EXPECT_LE(rgb, 1) << f.name << " L" << level;
      if (!k.hasAlpha) {
        EXPECT_EQ(alpha, 0) << f.name << " L" << level << ": opaque";
      }
      worstAlpha = std::max(worstAlpha, alpha);
    }
  }
  RecordProperty("alpha_max_diff_vs_encoder_etc2", worstAlpha);
  // The encoder fits EAC blocks to the same ETC1S alpha; 3 is the most any fit can miss by (every
  // base, table and multiplier tried: see EacFit), and it misses these files by that much.
  EXPECT_LE(worstAlpha, 3);
}

TEST(BasisLzDecode, Etc2BlocksUnpackToTheRgbaDecode) {
  for (const Fixture& f : kFixtures) {
    const auto file = ReadFile(kData + "/" + f.name + ".ktx2");
    const Ktx2Pieces k = Ktx2Pieces::Of(file);
    for (uint32_t level = 0; level < f.levels; ++level) {
      const uint32_t w = k.LevelWidth(level), h = k.LevelHeight(level);
      const Decoded rgba = DecodeLevel(file, level, Etc1sOutput::Rgba8);
      const Decoded rgb8 = DecodeLevel(file, level, Etc1sOutput::Etc2Rgb8);
      const Decoded rgba8 = DecodeLevel(file, level, Etc1sOutput::Etc2Rgba8);
      ASSERT_TRUE(rgba.ok && rgb8.ok && rgba8.ok) << f.name << " L" << level;
      const auto fromRgb8 = UnpackEtc2(rgb8.bytes, w, h, false);
      const auto fromRgba8 = UnpackEtc2(rgba8.bytes, w, h, true);
      EXPECT_EQ(MaxDifference(fromRgb8, rgba.bytes, 0, 2), 0) << f.name << " L" << level;
      EXPECT_EQ(MaxDifference(fromRgba8, rgba.bytes, 0, 2), 0) << f.name << " L" << level;
      const int alpha = MaxDifference(fromRgba8, rgba.bytes, 3, 3);
      std::printf("%-11s L%u  ETC2 RGBA8 alpha max diff vs the RGBA decode %d\n", f.name, level, alpha);
      if (k.hasAlpha) EXPECT_LE(alpha, 3) << f.name;
      else EXPECT_EQ(alpha, 0) << f.name;
    }
  }
}

TEST(BasisLzDecode, OneDecoderServesSeveralThreadsAtOnce) {
  // A loader decodes the images of one file from worker threads; the EAC fits they share are
  // made on first use, so the threads race to make them.
  const auto file = ReadFile(kData + "/etc1s_noise.ktx2");
  const Ktx2Pieces k = Ktx2Pieces::Of(file);
  std::string error;
  const auto decoder = BasisLzDecoder::Create(k.Sgd(file), k.levelCount, k.hasAlpha, error);
  ASSERT_TRUE(decoder) << error;
  const BasisLzImage image{k.width, k.height, k.LevelData(file, 0), 0};
  std::vector<std::vector<uint8_t>> results(8);
  std::vector<std::thread> threads;
  for (auto& out : results)
    threads.emplace_back([&decoder, &image, &out] {
      std::string threadError;
      for (int i = 0; i < 20; ++i)
        if (!decoder->Decode(image, i % 2 ? Etc1sOutput::Etc2Rgba8 : Etc1sOutput::Rgba8, out, threadError)) return;
    });
  for (auto& t : threads) t.join();
  std::vector<uint8_t> alone;
  ASSERT_TRUE(decoder->Decode(image, Etc1sOutput::Etc2Rgba8, alone, error)) << error;
  for (const auto& out : results) EXPECT_EQ(out, alone);
}

// Patches a little-endian field of a copy of `file`.
template <typename T>
std::vector<uint8_t> Patched(std::vector<uint8_t> file, size_t at, T value) {
  if (at + sizeof(T) <= file.size()) std::memcpy(&file[at], &value, sizeof(T));
  return file;
}

// Every output of every level: refused with a reason and no bytes, or decoded at full size.
void DecodeAllWithoutCrash(std::span<const uint8_t> file, const std::string& what, int* refused = nullptr) {
  const Ktx2Pieces k = Ktx2Pieces::Of(file);
  for (uint32_t level = 0; level < std::min<uint32_t>(k.levelCount, 16); ++level) {
    if (80 + 24 * (level + 1) > file.size()) break;
    for (Etc1sOutput format : {Etc1sOutput::Rgba8, Etc1sOutput::Etc2Rgb8, Etc1sOutput::Etc2Rgba8}) {
      const Decoded d = DecodeLevel(file, level, format);
      if (d.ok) {
        ASSERT_FALSE(d.bytes.empty()) << what;
      } else {
        ASSERT_TRUE(d.bytes.empty()) << what;
        ASSERT_FALSE(d.error.empty()) << what;
        if (refused) ++*refused;
      }
    }
  }
}

TEST(BasisLzDamage, CutFilesAreRefused) {
  for (const Fixture& f : kFixtures) {
    const auto file = ReadFile(kData + "/" + f.name + ".ktx2");
    const Ktx2Pieces k = Ktx2Pieces::Of(file);
    // Every cut inside the global data or inside a level's data: that data is incomplete.
    for (size_t cut = 81; cut < file.size(); ++cut) {
      const std::vector<uint8_t> head(file.begin(), file.begin() + cut);
      const bool sgdCut = cut < k.sgdOffset + k.sgdLength;
      for (uint32_t level = 0; level < k.levelCount; ++level) {
        const bool levelCut = cut < k.levels[level].offset + k.levels[level].length;
        if (!sgdCut && !levelCut) continue;
        const Decoded d = DecodeLevel(head, level, Etc1sOutput::Rgba8);
        ASSERT_FALSE(d.ok) << f.name << " cut at " << cut << " level " << level;
        ASSERT_FALSE(d.error.empty());
      }
    }
  }
}

TEST(BasisLzDamage, SlicesCutShortInsideTheirBitsAreRefused) {
  // The level keeps its length but the slice length in the image description shrinks: the
  // slice's bits run out before its last block.
  for (const Fixture& f : kFixtures) {
    const auto file = ReadFile(kData + "/" + f.name + ".ktx2");
    const Ktx2Pieces k = Ktx2Pieces::Of(file);
    const size_t rgbLengthAt = k.sgdOffset + 20 + 8;  // image 0: flags, rgb offset, rgb length
    const uint32_t rgbLength = lumo::ktx2test::Le<uint32_t>(file, rgbLengthAt);
    int refused = 0;
    for (uint32_t length = 1; length < rgbLength; ++length)
      refused += !DecodeLevel(Patched(file, rgbLengthAt, length), 0, Etc1sOutput::Rgba8).ok;
    // The last bytes of a slice may be padding, never more than a few.
    EXPECT_GE(refused, int(rgbLength) - 3) << f.name;
  }
}

TEST(BasisLzDamage, FlippedBytesNeverCrash) {
  std::mt19937 random(1234);
  for (const Fixture& f : kFixtures) {
    const auto file = ReadFile(kData + "/" + f.name + ".ktx2");
    const Ktx2Pieces k = Ktx2Pieces::Of(file);
    int refused = 0;
    // Each byte of the global data and of level 0, flipped whole and by one random bit.
    std::vector<size_t> positions;
    for (size_t i = 0; i < k.sgdLength; ++i) positions.push_back(k.sgdOffset + i);
    for (size_t i = 0; i < k.levels[0].length; ++i) positions.push_back(k.levels[0].offset + i);
    for (size_t at : positions)
      for (uint8_t flip : {uint8_t(0xFF), uint8_t(1u << (random() % 8))}) {
        auto damaged = file;
        damaged[at] ^= flip;
        const Ktx2Pieces dk = Ktx2Pieces::Of(damaged);
        std::string error;
        auto decoder = BasisLzDecoder::Create(dk.Sgd(damaged), dk.levelCount, dk.hasAlpha, error);
        if (!decoder) {
          ++refused;
          continue;
        }
        for (Etc1sOutput format : {Etc1sOutput::Rgba8, Etc1sOutput::Etc2Rgba8}) {
          std::vector<uint8_t> out;
          const BasisLzImage image{dk.LevelWidth(0), dk.LevelHeight(0), dk.LevelData(damaged, 0), 0};
          if (!decoder->Decode(image, format, out, error)) {
            ASSERT_TRUE(out.empty());
            ++refused;
          } else {
            const size_t blocks = size_t{(image.width + 3) / 4} * ((image.height + 3) / 4);
            ASSERT_EQ(out.size(), format == Etc1sOutput::Rgba8 ? size_t{image.width} * image.height * 4 : blocks * 16);
          }
        }
      }
    std::printf("%-11s %zu damaged variants, %d refusals\n", f.name, positions.size() * 2, refused);
    EXPECT_GT(refused, 0);
  }
}

TEST(BasisLzDamage, ImpossibleCountsAndOffsetsAreRefused) {
  const auto file = ReadFile(kData + "/etc1s_npot.ktx2");
  const Ktx2Pieces k = Ktx2Pieces::Of(file);
  const size_t sgd = k.sgdOffset, desc = sgd + 20;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"65535 endpoints", Patched<uint16_t>(file, sgd, 0xFFFF)},
      {"65535 selectors", Patched<uint16_t>(file, sgd + 2, 0xFFFF)},
      {"no endpoints", Patched<uint16_t>(file, sgd, 0)},
      {"no selectors", Patched<uint16_t>(file, sgd + 2, 0)},
      {"endpoint bytes past the data", Patched<uint32_t>(file, sgd + 4, 0xFFFFFFF0)},
      {"selector bytes past the data", Patched<uint32_t>(file, sgd + 8, 0x7FFFFFFF)},
      {"table bytes past the data", Patched<uint32_t>(file, sgd + 12, 0xFFFFFFFF)},
      {"extended bytes past the data", Patched<uint32_t>(file, sgd + 16, 0xFFFFFFFF)},
      {"a million images", Patched<uint32_t>(file, 40, 1000000)},
      {"P-frame", Patched<uint32_t>(file, desc, 2)},
      {"RGB slice offset past the level", Patched<uint32_t>(file, desc + 4, 0xFFFFFFF0)},
      {"RGB slice length past the level", Patched<uint32_t>(file, desc + 8, 0xFFFFFFFF)},
      {"empty RGB slice", Patched<uint32_t>(file, desc + 8, 0)},
      {"alpha slice offset past the level", Patched<uint32_t>(file, desc + 12, 0x80000000)},
      {"alpha slice length past the level", Patched<uint32_t>(file, desc + 16, 0xFFFFFFFF)},
      {"empty alpha slice", Patched<uint32_t>(file, desc + 16, 0)},
      {"width 0", Patched<uint32_t>(file, 20, 0)},
      {"width 2^31", Patched<uint32_t>(file, 20, 0x80000000)},
      {"global data cut to its header", Patched<uint64_t>(file, 72, 20)},
      {"no global data", Patched<uint64_t>(file, 72, 0)},
  };
  for (const Case& c : cases) {
    const Decoded d = DecodeLevel(c.file, 0, Etc1sOutput::Etc2Rgba8);
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_FALSE(d.error.empty()) << c.what;
    EXPECT_TRUE(d.bytes.empty()) << c.what;
  }
  // A larger image than the slice codes: its bits run out.
  const Decoded wider = DecodeLevel(Patched<uint32_t>(file, 20, 4096), 0, Etc1sOutput::Rgba8);
  EXPECT_FALSE(wider.ok);
}

TEST(BasisLzDamage, ImagesOutsideTheFileAreRefused) {
  const auto file = ReadFile(kData + "/etc1s_rgb.ktx2");
  const Ktx2Pieces k = Ktx2Pieces::Of(file);
  std::string error;
  auto decoder = BasisLzDecoder::Create(k.Sgd(file), 1, false, error);
  ASSERT_TRUE(decoder) << error;
  std::vector<uint8_t> out{1, 2, 3};
  EXPECT_FALSE(decoder->Decode({64, 64, k.LevelData(file, 0), 1}, Etc1sOutput::Rgba8, out, error));
  EXPECT_NE(error.find("image 1"), std::string::npos) << error;
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(BasisLzDecoder::Create(k.Sgd(file), 0, false, error));
  // The descriptions of more images than the data holds.
  EXPECT_FALSE(BasisLzDecoder::Create(k.Sgd(file), 40, false, error));
}

TEST(BasisLzDamage, RegressionInputsAreRefused) {
  const std::filesystem::path dir = LUMO_BASISLZ_REGRESSIONS_DIR;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".ktx2") continue;
    const auto file = ReadFile(entry.path().string());
    int refused = 0;
    DecodeAllWithoutCrash(file, entry.path().filename().string(), &refused);
    EXPECT_GT(refused, 0) << entry.path().filename();
    ++files;
  }
  EXPECT_GE(files, 3);
}

}  // namespace
}  // namespace engine::ktx2
