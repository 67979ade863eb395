// ETC1 and EAC blocks: hand-made blocks decode to hand-computed texels, and the EAC fit of
// ETC1S alpha values is checked against every value an ETC1S endpoint can give.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/render/ktx2/Etc1.h"

namespace engine::ktx2 {
namespace {

struct Texel {
  int x, y, r, g, b;
};

std::array<uint8_t, 64> DecodeEtc1(const std::array<uint8_t, 8>& block) {
  std::array<uint8_t, 64> rgba{};
  EXPECT_TRUE(DecodeEtc1Block(block, rgba));
  return rgba;
}

void ExpectTexels(const std::array<uint8_t, 64>& rgba, std::initializer_list<Texel> texels) {
  for (const Texel& t : texels) {
    const uint8_t* p = &rgba[4 * (t.y * 4 + t.x)];
    EXPECT_EQ(p[0], t.r) << t.x << "," << t.y;
    EXPECT_EQ(p[1], t.g) << t.x << "," << t.y;
    EXPECT_EQ(p[2], t.b) << t.x << "," << t.y;
    EXPECT_EQ(p[3], 255);
  }
}

TEST(Etc1Block, IndividualModeHalvesFollowTheFlipBit) {
  // Colours 0x1/0xF red (17 / 255), tables 0 {2, 8} and 7 {47, 183}; texel (1, 2) has index 3
  // (-b: MSB bit 16 + 6, LSB bit 6), the rest index 0 (+a).
  const std::array<uint8_t, 8> sideBySide{0x1F, 0x00, 0x00, 0x1C, 0x00, 0x40, 0x00, 0x40};
  ExpectTexels(DecodeEtc1(sideBySide), {{0, 0, 19, 2, 2}, {1, 2, 9, 0, 0}, {2, 2, 255, 47, 47}, {3, 3, 255, 47, 47}});
  auto topBottom = sideBySide;
  topBottom[3] |= 1;  // flip: the halves are the top two rows and the bottom two
  ExpectTexels(DecodeEtc1(topBottom), {{3, 0, 19, 2, 2}, {3, 1, 19, 2, 2}, {1, 2, 72, 0, 0}, {0, 3, 255, 47, 47}});
}

TEST(Etc1Block, DifferentialModeAddsTheSignedDelta) {
  // Red 10 with delta -1: 82 on the left, 74 on the right; table 0, index 0 (+2).
  const std::array<uint8_t, 8> block{0x57, 0x00, 0x00, 0x02, 0, 0, 0, 0};
  ExpectTexels(DecodeEtc1(block), {{0, 0, 84, 2, 2}, {1, 3, 84, 2, 2}, {2, 0, 76, 2, 2}, {3, 3, 76, 2, 2}});
  // Red 0 with delta -1 overflows: an ETC2 T-mode block, not ETC1.
  std::array<uint8_t, 64> rgba{};
  EXPECT_FALSE(DecodeEtc1Block(std::array<uint8_t, 8>{0x07, 0x00, 0x00, 0x02, 0, 0, 0, 0}, rgba));
}

TEST(Etc1Block, Etc1sEndpointAndSelectorPackToTheirPalette) {
  // Every selector value at a different texel, each endpoint table, colours at the clamps.
  Etc1sSelector selector{0b11100100, 0b00011011, 0b10011100, 0b01001110};
  for (uint8_t inten = 0; inten < 8; ++inten) {
    const Etc1sEndpoint endpoint{31, 0, 17, inten};
    const auto palette = Etc1sPalette(endpoint);
    const auto colour = Etc1ColourBytes(endpoint);
    const auto index = Etc1IndexBytes(selector);
    const std::array<uint8_t, 8> block{colour[0], colour[1], colour[2], colour[3],
                                       index[0],  index[1],  index[2],  index[3]};
    const auto rgba = DecodeEtc1(block);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(rgba[4 * (y * 4 + x) + c], palette[Etc1sSelectorAt(selector, x, y)][c])
              << "table " << int(inten) << " texel " << x << "," << y;
  }
  // Selector order is -b, -a, +a, +b: green 0 with table 0 gives 0, 0, 2, 8.
  const auto palette = Etc1sPalette({0, 0, 0, 0});
  EXPECT_EQ(palette[0][1], 0);
  EXPECT_EQ(palette[2][1], 2);
  EXPECT_EQ(palette[3][1], 8);
}

TEST(EacBlock, DecodesStepsAndClampsBothWays) {
  // Base 100, multiplier 3, table 13 {-1, -2, -3, -10, 0, 1, 2, 9}: texel (0,0) step 3,
  // (0,1) step 7, (1,0) step 4, the rest step 0.
  const std::array<uint8_t, 8> block{100, 0x3D, 0x7C, 0x08, 0, 0, 0, 0};
  std::array<uint8_t, 16> alpha{};
  DecodeEacAlphaBlock(block, alpha);
  EXPECT_EQ(alpha[0], 70);
  EXPECT_EQ(alpha[4], 127);  // (0, 1)
  EXPECT_EQ(alpha[1], 100);  // (1, 0)
  EXPECT_EQ(alpha[15], 97);
  // Table 0 {-3, ..., -15, 2, 5, 8, 14} with multiplier 15: all steps 7 from 250, all 3 from 10.
  DecodeEacAlphaBlock(std::array<uint8_t, 8>{250, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, alpha);
  EXPECT_EQ(alpha[9], 255);
  DecodeEacAlphaBlock(std::array<uint8_t, 8>{10, 0xF0, 0x6D, 0xB6, 0xDB, 0x6D, 0xB6, 0xDB}, alpha);
  EXPECT_EQ(alpha[9], 0);
}

TEST(EacFit, ReproducesEtc1sAlphaAndSaysHowClose) {
  // Every value set an ETC1S alpha block can hold (each 5-bit base and table), with every subset
  // of selector values in use: the packed block decodes to within the error the fit reports,
  // constants are exact, and the kept per-process fit is the same fit.
  int worst = 0, exact = 0, fits = 0;
  const std::array<uint8_t, 16> indices{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
  for (uint8_t inten = 0; inten < 8; ++inten)
    for (uint8_t base = 0; base < 32; ++base) {
      const Etc1sEndpoint endpoint{base, 0, 0, inten};
      const auto values = Etc1sAlphaValues(endpoint);
      for (unsigned mask = 1; mask < 16; ++mask) {
        const EacFit fit = FitEac(values, mask);
        for (int pass = 0; pass < 2; ++pass) {  // once fitted, once kept
          const EacFit kept = FitEtc1sAlpha(endpoint, mask);
          ASSERT_EQ(PackEacBlock(kept, indices), PackEacBlock(fit, indices));
          ASSERT_EQ(kept.maxError, fit.maxError);
        }
        std::array<uint8_t, 16> alpha{};
        DecodeEacAlphaBlock(PackEacBlock(fit, indices), alpha);
        int error = 0;
        for (int i = 0; i < 16; ++i)
          if (mask & (1u << indices[i])) error = std::max(error, std::abs(alpha[i] - values[indices[i]]));
        ASSERT_EQ(error, fit.maxError) << "table " << int(inten) << " base " << int(base) << " mask " << mask;
        if ((mask & (mask - 1)) == 0) {
          ASSERT_EQ(error, 0) << "a single value is a constant";
        }
        worst = std::max(worst, error);
        exact += error == 0;
        ++fits;
      }
    }
  std::printf("EAC fit of ETC1S alpha: %d of %d value sets exact, largest error %d\n", exact, fits, worst);
  RecordProperty("eac_fit_max_error", worst);
  EXPECT_LE(worst, 3);  // what a search of every base, table and multiplier finds too
}

}  // namespace
}  // namespace engine::ktx2
