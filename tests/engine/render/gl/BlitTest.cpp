// Graphics::Blit and the "Mirror/Mirror" material: scaling to the target, left-right mirror.
#include <gtest/gtest.h>

#include "engine/core/Log.h"
#include "engine/render/GlStats.h"
#include "engine/render/Graphics.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Resources.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/render/RenderTestUtil.h"

namespace engine {
namespace {

using lumo::rendertest::GlTest;
using lumo::rendertest::Image;

// 4 x 2, every pixel its own colour: (x, y) -> (60x + 20, 120y + 40, 200 - 40x, 255).
std::shared_ptr<Texture2D> Pattern4x2(FilterMode filter) {
  auto tex = std::make_shared<Texture2D>(4, 2, TextureFormat::RGBA32, false);
  // The largest channel values are 60 * 3 + 20 = 200, 120 + 40 = 160 and 200, so nothing wraps in
  // a byte and a wrongly sampled texel always shows as a different colour.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      tex->SetPixel32(x, y, {static_cast<std::uint8_t>(60 * x + 20), static_cast<std::uint8_t>(120 * y + 40),
                             static_cast<std::uint8_t>(200 - 40 * x), 255});
  tex->SetFilterMode(filter);
  // Clamp keeps bilinear samples at an edge from blending with the opposite edge, as repeating
  // would.
  tex->SetWrapMode(TextureWrapMode::Clamp);
  tex->Apply(false);
  return tex;
}

TEST_F(GlTest, MirrorMaterialScalesAndMirrorsPixelExactWithPointSampling) {
  auto mirror = Resources::Load<Material>("Mirror/Mirror");
  ASSERT_NE(mirror, nullptr);
  auto src = Pattern4x2(FilterMode::Point);
  RenderTexture dst(8, 4);
  // Both passes share the material and the target, so the second one also shows that a changed
  // _MirrorU takes effect and that the earlier image is fully overwritten.
  for (float mirrorU : {1.0f, 0.0f}) {
    mirror->SetFloat("_MirrorU", mirrorU);
    ASSERT_TRUE(Graphics::Blit(*src, &dst, *mirror));
    const Image out = lumo::rendertest::ReadTarget(&dst);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Each source texel covers a 2 x 2 block of the target. For x = 5, x / 2 is 2: the plain
        // pass expects column 2, the mirrored pass column 3 - 2 = 1. Rows are not flipped in
        // either pass.
        const int sx = mirrorU == 1.0f ? 3 - x / 2 : x / 2;
        ASSERT_EQ(out.at(x, y), src->GetPixel32(sx, y / 2)) << "mirror " << mirrorU << " at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(mirror->mainTexture(), nullptr) << "the blit source is not stored in the material";
}

TEST_F(GlTest, BilinearMirrorIsTheExactReflectionOfTheUnmirroredScale) {
  auto mirror = Resources::Load<Material>("Mirror/Mirror");
  ASSERT_NE(mirror, nullptr);
  auto src = Pattern4x2(FilterMode::Bilinear);
  RenderTexture dst(20, 6);
  // The plain image must be read back before the second blit, which draws over the same target.
  mirror->SetFloat("_MirrorU", 0);
  ASSERT_TRUE(Graphics::Blit(*src, &dst, *mirror));
  const Image plain = lumo::rendertest::ReadTarget(&dst);
  mirror->SetFloat("_MirrorU", 1);
  ASSERT_TRUE(Graphics::Blit(*src, &dst, *mirror));
  const Image mirrored = lumo::rendertest::ReadTarget(&dst);
  int maxDiff = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 20; ++x) {
      const auto a = mirrored.at(x, y), b = plain.at(19 - x, y);
      maxDiff = std::max({maxDiff, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  // One step per channel is allowed for rounding in the interpolation.
  EXPECT_LE(maxDiff, 1);
  // Interpolated, not nearest: the middle of the plain image mixes columns 1 and 2.
  EXPECT_GT(plain.at(9, 0).r, 80);
  // Pixel 9 has its centre at 9.5 / 20 * 4 = 1.9 source texels, 0.4 of the way from the centre of
  // column 1 to that of column 2. Red should thus be near 80 + 0.4 * 60 = 104, where nearest
  // sampling would give exactly 80.
  EXPECT_LT(plain.at(9, 0).r, 140);
}

// The output path in miniature: a 9:16 cut-out scaled down and mirrored; compared with a
// golden so a change in sampling shows up as an image.
TEST_F(GlTest, ScaledMirroredCutOutMatchesGolden) {
  Texture2D cut(54, 96, TextureFormat::RGBA32, false);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 54; ++x) {
      const bool check = ((x / 6) + (y / 6)) % 2 == 0;
      const bool marker = x < 12 && y < 12;  // bottom-left marker shows the mirror and row order
      // The gradients peak at 53 * 4 = 212 and 95 * 2 = 190, so they rise without wrapping; the 6
      // x 6 checks show in blue only.
      cut.SetPixel32(x, y, marker ? Color32{255, 255, 0, 255}
                                  : Color32{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 2),
                                            static_cast<std::uint8_t>(check ? 220 : 40), 255});
    }
  cut.Apply(false);
  auto mirror = Resources::Load<Material>("Mirror/Mirror");
  ASSERT_NE(mirror, nullptr);
  mirror->SetFloat("_MirrorU", 1);
  auto out = RenderTexture::GetTemporary(27, 48);
  ASSERT_TRUE(Graphics::Blit(cut, out.get(), *mirror));
  const Image img = lumo::rendertest::ReadTarget(out.get());
  // At half size, target column 26 comes from the leftmost source columns once mirrored, well
  // inside the 12-pixel marker.
  EXPECT_EQ(img.at(26, 0), (Color32{255, 255, 0, 255})) << "marker moved to the bottom-right";
  // A channel may be off by 2, but not a single pixel may differ by more.
  EXPECT_TRUE(lumo::rendertest::MatchesGolden(img, std::string(LUMO_SOURCE_DIR) + "/tests/engine/render/gl/golden/mirror_cutout.png",
                                              {2, 0.0}, "mirror_cutout"));
  RenderTexture::ReleaseTemporary(out);
}

TEST_F(GlTest, BlitWithoutMaterialCopiesToTheScreenAndRefusesFeedback) {
  auto src = Pattern4x2(FilterMode::Point);
  ASSERT_TRUE(Graphics::Blit(*src, nullptr));
  EXPECT_EQ(RenderTexture::active(), nullptr);
  const Image screen = lumo::rendertest::ReadTarget(nullptr);
  EXPECT_EQ(screen.at(0, 0), src->GetPixel32(0, 0));
  // A null target is the 64 x 32 screen, so each source texel fills 16 x 16 pixels and the
  // top-right corner shows texel (63 / 16, 31 / 16) = (3, 1).
  EXPECT_EQ(screen.at(63, 31), src->GetPixel32(3, 1));

  RenderTexture rt(4, 4);
  Log::SetConsoleEnabled(false);
  // Sampling a texture while drawing into it is undefined in OpenGL ES, so the blit has to return
  // false.
  EXPECT_FALSE(Graphics::Blit(rt, &rt));
}

TEST_F(GlTest, RepeatedBlitsMakeNoGlObjects) {
  auto mirror = Resources::Load<Material>("Mirror/Mirror");
  ASSERT_NE(mirror, nullptr);
  auto src = Pattern4x2(FilterMode::Bilinear);
  RenderTexture dst(96, 54);
  // One blit with the material and one without run before the count is taken, so objects made on
  // first use are not held against the loop.
  ASSERT_TRUE(Graphics::Blit(*src, &dst, *mirror));
  ASSERT_TRUE(Graphics::Blit(*src, &dst));
  const GlCounts created = GlStats::Created();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(Graphics::Blit(*src, &dst, *mirror));
    ASSERT_TRUE(Graphics::Blit(dst, nullptr));
  }
  EXPECT_EQ(GlStats::Created(), created) << GlStats::Describe(GlStats::Created());
}

}  // namespace
}  // namespace engine
