// EffectChain: chroma key on green-screen frames (drawn and decoded), alpha mask from the
// content folder, colour filter, stage order, in-place processing and working-texture reuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneFields.h"
#include "engine/render/Graphics.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Texture2D.h"
#include "engine/video/EffectChain.h"
#include "engine/video/VideoDecoder.h"
#include "tests/engine/render/RenderTestUtil.h"
#include "tests/engine/video/ClipMaker.h"

namespace engine {
namespace {

using lumo::rendertest::Image;
using lumo::rendertest::ReadTarget;

constexpr int kW = 64, kH = 48;

// `rgba` must hold w * h * 4 bytes, 12288 for the default 64 x 48 frame: the copy takes its length
// from the vector, not from the texture. Point filtering keeps neighbouring pixels from blending,
// so tests can compare exact colours.
std::shared_ptr<Texture2D> TextureFrom(const std::vector<std::uint8_t>& rgba, int w, int h) {
  auto t = std::make_shared<Texture2D>(w, h, TextureFormat::RGBA32, false);
  std::copy(rgba.begin(), rgba.end(), t->GetRawTextureData().begin());
  t->SetFilterMode(FilterMode::Point);
  t->Apply(false);
  return t;
}

std::shared_ptr<Texture2D> Solid(Color32 c, int w = kW, int h = kH) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
  return TextureFrom(rgba, w, h);
}

class EffectChainTest : public lumo::rendertest::GlTest {
 protected:
  // The runtime is reset before the scene is made, so the chain's node lands in an empty scene
  // that nothing from an earlier case has touched.
  void SetUp() override {
    GlTest::SetUp();
    Log::SetConsoleEnabled(false);
    Runtime::Get().ResetForTests();
    SceneManager::NewEmptyScene("Effects");
    chain_ = Node::Create("Effects")->AddComponent<EffectChain>();
  }
  // Undoes SetUp from the top down: first the runtime with the scene, then the pooled textures,
  // and the GL base fixture last.
  void TearDown() override {
    Runtime::Get().ResetForTests();
    RenderTexture::ClearTemporaryPool();
    GlTest::TearDown();
  }
  // The frame in a render texture that is both the chain's source and its target.
  std::shared_ptr<RenderTexture> InPlace(Texture& frame) {
    // The frame is copied into a pooled texture of its own size, so `frame` itself stays unchanged
    // and a test can blit it again for another run.
    auto rt = RenderTexture::GetTemporary(frame.width(), frame.height(), 0, RenderTextureFormat::ARGB32);
    Graphics::Blit(frame, rt.get());
    chain_->SetSource(rt);
    return rt;
  }
  // Comes from AddComponent and is not deleted by the fixture; don't use it once TearDown has
  // reset the runtime.
  EffectChain* chain_ = nullptr;
};

TEST_F(EffectChainTest, ChromaKeyMakesTheGreenBackgroundTransparent) {
  auto frame = TextureFrom(clips::GreenScreenFrame(kW, kH), kW, kH);
  auto rt = InPlace(*frame);
  chain_->chromaKey.enabled = true;
  ASSERT_TRUE(chain_->RenderOut(rt.get()));
  const Image out = ReadTarget(rt.get());
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Color32 p = out.at(x, y);
      if (clips::InSubject(x, y, kW, kH)) {
        // The subject must come through bit for bit, while for the background only alpha counts;
        // the colour left under a transparent pixel is not checked.
        ASSERT_EQ(p, (Color32{clips::kSubject[0], clips::kSubject[1], clips::kSubject[2], 255})) << x << "," << y;
      } else {
        ASSERT_EQ(p.a, 0) << "background at " << x << "," << y;
      }
    }
  }
}

TEST_F(EffectChainTest, ChromaKeyWorksOnADecodedGreenScreenClip) {
  const std::string dir = clips::TempFolder("effect_chain_green");
  const std::string path = dir + "/green.mp4";
  ASSERT_EQ(clips::MakeClip(path, {.width = kW, .height = kH, .frames = 3, .content = clips::Content::GreenScreen}), "");
  VideoDecoder decoder;
  decoder.Open(path);
  const VideoFrame* decoded = decoder.NextFrame();
  ASSERT_NE(decoded, nullptr) << decoder.error();
  std::vector<std::uint8_t> rgba(std::size_t(kW) * kH * 4);
  decoded->CopyPixelsTo(rgba.data());
  auto frame = TextureFrom(rgba, kW, kH);
  auto rt = InPlace(*frame);
  chain_->chromaKey.enabled = true;
  ASSERT_TRUE(chain_->RenderOut(rt.get()));
  const Image out = ReadTarget(rt.get());
  // Away from the subject's edges (where the codec blends the colours).
  EXPECT_EQ(out.at(2, 2).a, 0);
  EXPECT_EQ(out.at(kW - 3, kH - 3).a, 0);
  EXPECT_EQ(out.at(kW / 2, kH / 2).a, 255);
  // Red only has a lower bound here, because encoding and decoding can shift the colour a little.
  EXPECT_GT(out.at(kW / 2, kH / 2).r, 200);
}

TEST_F(EffectChainTest, AlphaMaskComesFromTheContentFolder) {
  // The folder must start without an `assets` entry, since creating the symlink below throws if
  // one exists.
  const std::string content = clips::TempFolder("effect_chain_content");
  Application::SetContentPath(content);
  std::filesystem::create_directories(content + "/masks");
  std::vector<std::uint8_t> mask;  // left half white, right half black (alpha 255 everywhere)
  // The 4 x 4 mask is stretched over the 64 x 48 frame, so one mask pixel covers 16 x 12 frame
  // pixels: x = 5 falls in column 0 (white) and x = 59 in column 3 (black).
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) mask.insert(mask.end(), {std::uint8_t(x < 2 ? 255 : 0), 0, 0, 255});
  const auto png = ImageCodec::EncodePng(mask, 4, 4, 4);
  // The stream is a temporary, closed at the end of this statement, so the PNG is complete on disk
  // before the chain loads it.
  std::ofstream(content + "/masks/half.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  // Shaders come from the source tree's resources.
  std::filesystem::create_directory_symlink(std::filesystem::path(LUMO_SOURCE_DIR) / "assets", content + "/assets");

  auto rt = InPlace(*Solid({90, 90, 90, 255}));
  chain_->alphaMask = {.enabled = true, .mask = "masks/half.png"};
  ASSERT_TRUE(chain_->RenderOut(rt.get()));
  Image out = ReadTarget(rt.get());
  // Without `useAlpha` the mask's red decides: it is the one channel that differs between the
  // halves, 255 here and 0 on the right.
  EXPECT_EQ(out.at(5, 10), (Color32{90, 90, 90, 255}));
  EXPECT_EQ(out.at(kW - 5, 10).a, 0);

  chain_->alphaMask.useAlpha = true;  // the mask's alpha is 255 everywhere
  // The run above cleared the right half's alpha in this same texture, so the frame has to be
  // drawn again before the next check.
  Graphics::Blit(*Solid({90, 90, 90, 255}), rt.get());
  ASSERT_TRUE(chain_->RenderOut(rt.get()));
  EXPECT_EQ(ReadTarget(rt.get()).at(kW - 5, 10).a, 255);

  chain_->alphaMask.mask = "masks/missing.png";  // logged; the frame is left as it is
  EXPECT_FALSE(chain_->RenderOut(rt.get()));
  EXPECT_EQ(ReadTarget(rt.get()).at(kW - 5, 10), (Color32{90, 90, 90, 255}));
}

TEST_F(EffectChainTest, ColorFilterAppliesContrastBrightnessSaturationAndTint) {
  struct Case {
    EffectChain::ColorFilter filter;
    Color32 in, out;
  };
  // Expected values, by row: defaults change nothing; brightness adds 0.2 * 255 = 51 to each
  // colour channel, and blue stays clamped at 255; contrast 0 pulls every colour channel to the
  // middle, 127.5; saturation 0 leaves the luminance, about 0.21 * 255 = 54 for pure red; tint
  // multiplies per channel, alpha included, so 200 * 0.5 = 100, 50 * 0 = 0 and 255 * 0.5 = 127.5.
  const Case cases[] = {
      {{.enabled = true}, {200, 100, 50, 255}, {200, 100, 50, 255}},
      {{.enabled = true, .brightness = 0.2f}, {0, 51, 255, 255}, {51, 102, 255, 255}},
      {{.enabled = true, .contrast = 0}, {10, 240, 90, 255}, {128, 128, 128, 255}},
      {{.enabled = true, .saturation = 0}, {255, 0, 0, 255}, {54, 54, 54, 255}},
      {{.enabled = true, .tint = {0.5f, 1, 0, 0.5f}}, {200, 100, 50, 255}, {100, 100, 0, 128}},
  };
  for (const Case& c : cases) {
    auto rt = InPlace(*Solid(c.in));
    // The whole struct is replaced, so no setting of the previous case carries over.
    chain_->colorFilter = c.filter;
    ASSERT_TRUE(chain_->RenderOut(rt.get()));
    const Color32 p = ReadTarget(rt.get()).at(3, 3);
    // A tolerance of 1 allows for rounding, as 127.5 may be stored as 127 or 128.
    EXPECT_NEAR(p.r, c.out.r, 1);
    EXPECT_NEAR(p.g, c.out.g, 1);
    EXPECT_NEAR(p.b, c.out.b, 1);
    EXPECT_NEAR(p.a, c.out.a, 1);
    // Every case asks for the same size and format, so giving the texture back lets the next one
    // reuse it.
    RenderTexture::ReleaseTemporary(rt);
  }
}

TEST_F(EffectChainTest, StagesRunInOrderAndWorkingTexturesAreReused) {
  // Key first, then a filter that makes everything green: the key must not see that green.
  auto frame = TextureFrom(clips::GreenScreenFrame(kW, kH), kW, kH);
  auto rt = InPlace(*frame);
  chain_->chromaKey.enabled = true;
  chain_->colorFilter = {.enabled = true, .tint = {0, 1, 0, 1}};
  ASSERT_TRUE(chain_->RenderOut(rt.get()));
  Image out = ReadTarget(rt.get());
  // In the other order the tint would strip red and blue from the subject before the key saw it,
  // and the key could cut it out as well. An opaque centre with red 0 shows that both stages ran,
  // key first.
  EXPECT_EQ(out.at(kW / 2, kH / 2).a, 255);
  EXPECT_EQ(out.at(kW / 2, kH / 2).r, 0);
  EXPECT_EQ(out.at(1, 1).a, 0);

  // Source and target are one texture here, and a draw must not read the texture it writes. The
  // key can draw into the working texture and the filter back into `rt`, so one is enough.
  const int held = chain_->workingTextureCount();
  EXPECT_EQ(held, 1) << "two stages in place need one working texture";
  // Counted after the first render, when the working texture already exists; the five further
  // renders must not add to it.
  const int pool = RenderTexture::temporaryCount();
  for (int i = 0; i < 5; ++i) {
    // The last render left a keyed and tinted image in `rt`, so each round starts from the
    // original frame again.
    Graphics::Blit(*frame, rt.get());
    ASSERT_TRUE(chain_->RenderOut(rt.get()));
  }
  EXPECT_EQ(RenderTexture::temporaryCount(), pool);
  EXPECT_EQ(chain_->workingTextureCount(), held);

  // A source of another size gives the working textures back to the pool.
  const int freeBefore = RenderTexture::freeTemporaryCount();
  // At 128 x 48 this request can't be met by a free 64 x 48 texture, so the free count below
  // changes only through the working texture that comes back.
  auto bigger = RenderTexture::GetTemporary(kW * 2, kH, 0, RenderTextureFormat::ARGB32);
  // Setting the source is enough to release the working textures; no render is needed.
  chain_->SetSource(bigger);
  EXPECT_EQ(chain_->workingTextureCount(), 0);
  EXPECT_EQ(RenderTexture::freeTemporaryCount(), freeBefore + 1);
}

TEST_F(EffectChainTest, WithoutStagesTheSourceIsCopiedUnlessItIsTheTarget) {
  auto frame = Solid({1, 2, 3, 255});
  chain_->SetSource(frame);
  // Smaller than the 64 x 48 source, so the copy also scales; with a solid colour the sampling
  // position doesn't matter.
  RenderTexture target(8, 8);
  ASSERT_TRUE(chain_->RenderOut(&target));
  EXPECT_EQ(ReadTarget(&target).at(4, 4), (Color32{1, 2, 3, 255}));

  auto rt = InPlace(*Solid({7, 8, 9, 255}));
  ASSERT_TRUE(chain_->RenderOut(rt.get()));
  EXPECT_EQ(ReadTarget(rt.get()).at(4, 4), (Color32{7, 8, 9, 255}));
  EXPECT_EQ(chain_->workingTextureCount(), 0);

  // A separate target with one stage: drawn straight into the target.
  chain_->SetSource(frame);
  // Contrast 0 turns the nearly black source into mid grey, which a plain copy could not produce.
  chain_->colorFilter = {.enabled = true, .contrast = 0};
  ASSERT_TRUE(chain_->RenderOut(&target));
  EXPECT_EQ(ReadTarget(&target).at(4, 4), (Color32{128, 128, 128, 255}));
  EXPECT_EQ(chain_->workingTextureCount(), 0);
  // Source and stage are both set, so the null target alone makes this fail.
  EXPECT_FALSE(chain_->RenderOut(nullptr));
}

TEST_F(EffectChainTest, StagesAreConfiguredFromSceneFields) {
  SceneFields fields(R"({"chromaKey": {"enabled": true, "keyColor": [0, 0, 1], "threshold": 0.3, "smoothness": 0.05},
                         "alphaMask": {"enabled": false, "mask": "m.png", "channel": "a"},
                         "colorFilter": {"enabled": true, "brightness": 0.1, "contrast": 1.2, "saturation": 0.5,
                                         "tint": "#FF800080"}})",
                     nullptr);
  EffectChain chain;
  chain.ReadFields(fields);
  EXPECT_TRUE(chain.chromaKey.enabled);
  // The JSON gives three components; alpha is filled in as 1.
  EXPECT_EQ(chain.chromaKey.keyColor, (Color{0, 0, 1, 1}));
  EXPECT_FLOAT_EQ(chain.chromaKey.threshold, 0.3f);
  EXPECT_FLOAT_EQ(chain.chromaKey.smoothness, 0.05f);
  EXPECT_FALSE(chain.alphaMask.enabled);
  EXPECT_EQ(chain.alphaMask.mask, "m.png");
  // Set by "channel": "a" in the JSON; the field has no key of its own there.
  EXPECT_TRUE(chain.alphaMask.useAlpha);
  EXPECT_TRUE(chain.colorFilter.enabled);
  EXPECT_FLOAT_EQ(chain.colorFilter.brightness, 0.1f);
  EXPECT_FLOAT_EQ(chain.colorFilter.contrast, 1.2f);
  EXPECT_FLOAT_EQ(chain.colorFilter.saturation, 0.5f);
  // The second byte of "#FF800080", 0x80 = 128, is green, so the digits start with red and not
  // with alpha.
  EXPECT_NEAR(chain.colorFilter.tint.g, 128 / 255.0f, 1e-3);

  EffectChain defaults;
  // An empty object must leave all three stages off, so a scene has to enable each one it wants.
  defaults.ReadFields(SceneFields("{}", nullptr));
  EXPECT_FALSE(defaults.chromaKey.enabled);
  EXPECT_FALSE(defaults.alphaMask.enabled);
  EXPECT_FALSE(defaults.colorFilter.enabled);
}

}  // namespace
}  // namespace engine
