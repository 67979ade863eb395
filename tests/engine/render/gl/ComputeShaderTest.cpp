// Compute dispatch into a random-write render texture, and the logo blend kernel.
#include <gtest/gtest.h>

#include "engine/core/Log.h"
#include "engine/render/ComputeShader.h"
#include "engine/render/GlStats.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Resources.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/render/RenderTestUtil.h"

namespace engine {
namespace {

using lumo::rendertest::GlTest;
using lumo::rendertest::Image;

// Writes red = 4x, green = 8y, blue = seed. Dividing by 255 makes the rgba8 image store exactly
// those integers. Tests set the image and both uniforms by the names declared here.
constexpr const char* kPatternKernel = R"(#version 310 es
#pragma kernel FillPattern
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba8, binding = 1) writeonly uniform highp image2D resultTexture;
uniform int seed;
uniform float alpha;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  imageStore(resultTexture, p, vec4(float(p.x * 4) / 255.0, float(p.y * 8) / 255.0, float(seed) / 255.0, alpha));
}
)";

TEST_F(GlTest, DispatchWritesAKnownPatternRowZeroAtTheBottom) {
  auto cs = ComputeShader::FromSource("FillPattern", kPatternKernel);
  ASSERT_NE(cs, nullptr);
  // An undeclared kernel name gives -1; the single declared kernel has index 0.
  EXPECT_EQ(cs->FindKernel("CSMain"), -1);
  const int kernel = cs->FindKernel("FillPattern");
  ASSERT_EQ(kernel, 0);
  auto rt = std::make_shared<RenderTexture>(32, 16);
  rt->SetEnableRandomWrite(true);
  cs->SetTexture(kernel, "resultTexture", rt);
  cs->SetInt("seed", 77);
  cs->SetFloat("alpha", 1.0f);
  // The counts are work groups, not pixels: 4 x 2 groups of 8 x 8 cover the 32 x 16 target exactly
  // once.
  ASSERT_TRUE(cs->Dispatch(kernel, 32 / 8, 16 / 8, 1));
  const Image img = lumo::rendertest::ReadTarget(rt.get());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(img.at(x, y), (Color32{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 8), 77, 255}))
          << x << "," << y;

  // Warm dispatches make no GL object.
  const GlCounts created = GlStats::Created();
  // The first dispatch above has already made whatever is created on first use, so these repeats
  // must leave the count unchanged.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(cs->Dispatch(kernel, 4, 2, 1));
  EXPECT_EQ(GlStats::Created(), created);
}

TEST_F(GlTest, LogoBlendKernelLaysTheLogoOverItsRectangle) {
  auto cs = Resources::Load<ComputeShader>("Lumo/LogoBlend");
  ASSERT_NE(cs, nullptr);
  const int kernel = cs->FindKernel("CSMain");
  ASSERT_EQ(kernel, 0);
  // The capture (ARGB32 like the test scene's) is grey; the logo is opaque red on its left
  // half and fully transparent on its right half.
  auto capture = std::make_shared<Texture2D>(64, 32, TextureFormat::ARGB32, false);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) capture->SetPixel32(x, y, {100, 100, 100, 255});
  capture->Apply(false);
  auto logo = std::make_shared<Texture2D>(8, 4, TextureFormat::RGBA32, false);
  // The transparent half is blue rather than red, so a kernel that ignored alpha would leave
  // visible blue in the result.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) logo->SetPixel32(x, y, x < 4 ? Color32{255, 0, 0, 255} : Color32{0, 0, 255, 0});
  logo->Apply(false);
  auto result = std::make_shared<RenderTexture>(64, 32, 32, RenderTextureFormat::ARGB32);
  result->SetEnableRandomWrite(true);

  // The rectangle runs from (10, 5) to x1 = 18, y1 = 9. The upper bound is exclusive: the four
  // logo rows land on y = 5 to 8, and row 9 must show the capture again.
  cs->SetInt("x0", 10);
  cs->SetInt("x1", 10 + logo->width());
  cs->SetInt("y0", 5);
  cs->SetInt("y1", 5 + logo->height());
  cs->SetTexture(kernel, "resultTexture", result);
  cs->SetTexture(kernel, "inputTexture1", capture);
  cs->SetTexture(kernel, "inputTexture2", logo);
  ASSERT_TRUE(cs->Dispatch(kernel, 64 / 8, 32 / 8, 1));

  const Image img = lumo::rendertest::ReadTarget(result.get());
  EXPECT_EQ(img.at(0, 0), (Color32{100, 100, 100, 255}));
  EXPECT_EQ(img.at(10, 5), (Color32{255, 0, 0, 255})) << "logo bottom-left at (x0, y0)";
  // Logo texel (3, 3), the top-right corner of the opaque half: 10 + 3 = 13 and 5 + 3 = 8. One
  // pixel further right the transparent half begins.
  EXPECT_EQ(img.at(13, 8), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(img.at(14, 8), (Color32{100, 100, 100, 255})) << "transparent logo half";
  EXPECT_EQ(img.at(10, 9), (Color32{100, 100, 100, 255})) << "above the logo";
  EXPECT_EQ(img.at(9, 5), (Color32{100, 100, 100, 255})) << "left of the logo";
  // Kept for looking at by eye; the return value is not checked, so a failed write does not fail
  // the test.
  lumo::rendertest::WritePng(lumo::rendertest::OutputDir() + "/logo_blend.png", img);
}

TEST_F(GlTest, ComputeErrorsAreLoggedAndRefused) {
  lumo::rendertest::LogCapture log;
  // The call to the undeclared nope() makes the compile fail. FromSource then returns null and
  // logs the error under the given shader name, which the capture picks up.
  EXPECT_EQ(ComputeShader::FromSource("Broken", "#version 310 es\nlayout(local_size_x=1) in;\nvoid main() { nope(); }\n"),
            nullptr);
  EXPECT_NE(log.errorText().find("Broken: compute compile failed"), std::string::npos) << log.errorText();

  auto cs = ComputeShader::FromSource("FillPattern", kPatternKernel);
  ASSERT_NE(cs, nullptr);
  auto rt = std::make_shared<RenderTexture>(8, 8);
  // Bound first, so that the two refusals below come from the dispatch arguments: a zero group
  // count, then kernel index 1 in a source with only one kernel.
  cs->SetTexture(0, "resultTexture", rt);
  EXPECT_FALSE(cs->Dispatch(0, 0, 1, 1));
  EXPECT_FALSE(cs->Dispatch(1, 1, 1, 1));
  // An image uniform needs a render texture.
  log.Clear();
  // The refusal is seen through the log, which was cleared just before so that the message can
  // only come from this call.
  cs->SetTexture(0, "resultTexture", std::make_shared<Texture2D>(8, 8));
  EXPECT_NE(log.errorText().find("needs a RenderTexture"), std::string::npos) << log.errorText();
  EXPECT_TRUE(cs->Dispatch(0, 1, 1, 1)) << "the earlier render texture is still bound";
}

}  // namespace
}  // namespace engine
