// Read-back from the active target: row 0 is the bottom, offsets, formats and bad rectangles.
#include <gtest/gtest.h>
#include <png.h>

#include "engine/render/GlContext.h"
#include "engine/render/Graphics.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/render/RenderTestUtil.h"

namespace engine {
namespace {

using lumo::rendertest::GlTest;

// Channels of just 0 and 255 survive the trip through floats and 8-bit storage exactly, so the
// tests can compare for equality.
constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kBlue{0, 0, 255, 255};
constexpr Color32 kGreen{0, 255, 0, 255};

// Paints with GL itself (scissored clears are in window coordinates, y = 0 at the bottom),
// so the test does not depend on our own upload path: bottom half red, top half blue, and a
// green pixel at (1, 0).
void PaintBottomRedTopBlue(RenderTexture& rt) {
  // The raw GL calls below act on whatever framebuffer is bound, so the target has to be made
  // active first.
  RenderTexture::SetActive(&rt);
  glEnable(GL_SCISSOR_TEST);
  auto fill = [](int x, int y, int w, int h, Color32 c) {
    glScissor(x, y, w, h);
    glClearColor(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  fill(0, 0, rt.width(), rt.height() / 2, kRed);
  // The top half takes the rows that are left, so an odd height is still covered: 5 rows give 2
  // red and 3 blue.
  fill(0, rt.height() / 2, rt.width(), rt.height() - rt.height() / 2, kBlue);
  // This has to follow the red fill, which would paint over it.
  fill(1, 0, 1, 1, kGreen);
  // A scissor left on would clip later clears and draws to that single pixel.
  glDisable(GL_SCISSOR_TEST);
}

TEST_F(GlTest, RowZeroOfTheReadBackIsTheBottomOfTheTarget) {
  RenderTexture rt(8, 4);
  PaintBottomRedTopBlue(rt);
  Texture2D tex(8, 4, TextureFormat::RGBA32, false);
  ASSERT_TRUE(tex.ReadPixels({0, 0, 8, 4}, 0, 0).ok());
  // With 4 rows, 0 and 1 are red and 2 and 3 are blue; a flipped read-back would give blue here.
  EXPECT_EQ(tex.GetPixel32(0, 0), kRed);
  EXPECT_EQ(tex.GetPixel32(1, 0), kGreen);
  EXPECT_EQ(tex.GetPixel32(7, 1), kRed);
  EXPECT_EQ(tex.GetPixel32(0, 2), kBlue);
  EXPECT_EQ(tex.GetPixel32(7, 3), kBlue);
  // Raw memory starts with the bottom row too.
  EXPECT_EQ(tex.GetRawTextureData()[0], 255);
  EXPECT_EQ(tex.GetRawTextureData()[4 + 1], 255);  // green at (1, 0)

  // Encoded as PNG, the file's first (top) row is the blue top of the image.
  const auto png = tex.EncodeToPNG();
  // libpng wants the struct zeroed and its version set before the read begins. The output format
  // is chosen between begin and finish, and the buffer size is taken after that because it depends
  // on the format.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> fileOrder(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, fileOrder.data(), 0, nullptr));
  EXPECT_EQ(fileOrder[2], 255) << "top row of the file should be blue";
  // Three rows of 8 pixels at 4 bytes each, so the fourth and last row starts at byte 96.
  const std::size_t lastRow = 3 * 8 * 4;
  EXPECT_EQ(fileOrder[lastRow + 0], 255) << "bottom row of the file should be red";
  EXPECT_EQ(fileOrder[lastRow + 4 + 1], 255) << "green pixel in the bottom row";
}

TEST_F(GlTest, ReadsARectangleToAnOffsetInEveryFormat) {
  RenderTexture rt(8, 4);
  PaintBottomRedTopBlue(rt);
  for (TextureFormat format : {TextureFormat::RGBA32, TextureFormat::ARGB32, TextureFormat::RGB24}) {
    SCOPED_TRACE(static_cast<int>(format));
    Texture2D tex(10, 10, format, false);
    // (1, 0, 3, 3) of the target: its green pixel lands at (5, 6).
    ASSERT_TRUE(tex.ReadPixels({1, 0, 3, 3}, 5, 6).ok());
    // Target pixel (1 + i, j) lands at (5 + i, 6 + j), so (7, 7) comes from (3, 1), which is red,
    // and (7, 8) from (3, 2), which is blue. RGB24 stores no alpha, so it has to report 255 to
    // match.
    EXPECT_EQ(tex.GetPixel32(5, 6), kGreen);
    EXPECT_EQ(tex.GetPixel32(6, 6), kRed);
    EXPECT_EQ(tex.GetPixel32(7, 7), kRed);
    EXPECT_EQ(tex.GetPixel32(7, 8), kBlue);
    // Untouched outside the rectangle.
    EXPECT_EQ(tex.GetPixel32(4, 6).r, 0);
    // The copy covers x 5 to 7 and y 6 to 8; the four probes lie one pixel beyond each side.
    EXPECT_EQ(tex.GetPixel32(8, 6).r, 0);
    EXPECT_EQ(tex.GetPixel32(5, 9).b, 0);
    EXPECT_EQ(tex.GetPixel32(5, 5).r, 0);
  }
  // ARGB32 keeps A first in memory.
  Texture2D argb(1, 1, TextureFormat::ARGB32, false);
  ASSERT_TRUE(argb.ReadPixels({0, 0, 1, 1}, 0, 0).ok());
  const auto raw = argb.GetRawTextureData();
  // The pixel is the red one at (0, 0), so the bytes are A 255, R 255, G 0, B 0.
  EXPECT_EQ((std::vector<int>{raw[0], raw[1], raw[2], raw[3]}), (std::vector<int>{255, 255, 0, 0}));
}

TEST_F(GlTest, ReadsTheScreenWhenNoTargetIsActive) {
  RenderTexture::SetActive(nullptr);
  Graphics::Clear(true, true, Color(0, 1, 0, 1));
  Texture2D tex(64, 32, TextureFormat::RGB24, false);
  ASSERT_TRUE(tex.ReadPixels({0, 0, 64, 32}, 0, 0).ok());
  EXPECT_EQ(tex.GetPixel32(63, 31), kGreen);
}

TEST_F(GlTest, RejectsRectanglesOutsideTheTargetOrTheTexture) {
  RenderTexture rt(8, 4);
  PaintBottomRedTopBlue(rt);
  Texture2D tex(4, 4, TextureFormat::RGBA32, false);
  tex.SetPixel32(0, 0, {9, 9, 9, 9});
  struct Case {
    RectInt rect;
    int dx, dy;
    const char* why;
  };
  // The edge cases miss by one: 7 + 2 = 9 passes the target's width of 8, 3 + 2 = 5 its height of
  // 4, and offset 1 + 4 = 5 the texture's width of 4. The last rectangle is valid in the target
  // but too wide for the texture.
  const Case cases[] = {
      {{0, 0, 0, 4}, 0, 0, "empty"},
      {{-1, 0, 2, 2}, 0, 0, "outside"},
      {{7, 0, 2, 2}, 0, 0, "outside"},
      {{0, 3, 2, 2}, 0, 0, "outside"},
      {{0, 0, 4, 4}, 1, 0, "does not fit"},
      {{0, 0, 2, 2}, 0, -1, "does not fit"},
      {{0, 0, 8, 4}, 0, 0, "does not fit"},
  };
  for (const Case& c : cases) {
    const RenderStatus s = tex.ReadPixels(c.rect, c.dx, c.dy);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.why), std::string::npos) << s.message();
  }
  EXPECT_EQ(tex.GetPixel32(0, 0), (Color32{9, 9, 9, 9})) << "a refused read writes nothing";
}

TEST_F(GlTest, PixelAccessAndUploadRoundTripThroughTheGpu) {
  // The source is ARGB32 and the read-back RGBA32, so a channel order mixed up on the way would
  // show.
  Texture2D src(3, 2, TextureFormat::ARGB32, false);
  src.SetPixel(0, 0, Color(1, 0, 0, 1));
  src.SetPixel32(2, 1, {10, 20, 30, 40});
  EXPECT_EQ(src.GetPixel32(2, 1), (Color32{10, 20, 30, 40}));
  EXPECT_EQ(src.GetPixel32(99, 99), (Color32{10, 20, 30, 40})) << "reads clamp to the edge";
  // If writes clamped as reads do, this would land on (0, 0) and the red check after the read-back
  // would fail.
  src.SetPixel32(-1, 0, {1, 1, 1, 1});  // ignored
  src.Apply(false);
  // At equal sizes point sampling gives each target pixel exactly one texel, with no mixing of
  // neighbours.
  src.SetFilterMode(FilterMode::Point);

  RenderTexture rt(3, 2);
  ASSERT_TRUE(Graphics::Blit(src, &rt));
  EXPECT_EQ(RenderTexture::active(), &rt);
  Texture2D back(3, 2, TextureFormat::RGBA32, false);
  ASSERT_TRUE(back.ReadPixels({0, 0, 3, 2}, 0, 0).ok());
  EXPECT_EQ(back.GetPixel32(0, 0), kRed);
  EXPECT_EQ(back.GetPixel32(2, 1), (Color32{10, 20, 30, 40}));

  // A 3x2 texture takes exactly 6 colours; 5 are refused.
  EXPECT_FALSE(back.SetPixels32(std::vector<Color32>(5)));
  EXPECT_TRUE(back.SetPixels32(std::vector<Color32>(6, kBlue)));
  EXPECT_EQ(back.GetPixels32()[5], kBlue);
  EXPECT_FALSE(back.Reinitialize(0, 5));
  EXPECT_EQ(back.width(), 3);
  EXPECT_TRUE(back.Reinitialize(5, 7, TextureFormat::RGB24, false));
  // The rows are packed without padding: 5 * 7 * 3 = 105 bytes, although a row of 15 is no
  // multiple of 4.
  EXPECT_EQ(back.GetRawTextureData().size(), 5u * 7u * 3u);
}

}  // namespace
}  // namespace engine
