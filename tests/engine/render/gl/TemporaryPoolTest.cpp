// The pool of temporary render targets: reuse by descriptor, no GL objects once warm, idle
// targets dropped, misuse logged.
#include <gtest/gtest.h>

#include "engine/core/Log.h"
#include "engine/core/Memory.h"
#include "engine/render/GlContext.h"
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

// One frame of the capture path: a screen-size temporary with a depth-stencil buffer, a cut
// read into a texture, the scaling blit, the output read-back, the temporary back to the pool.
void CaptureFrame(Texture2D& cut, RenderTexture& scale, Texture2D& output) {
  GlContext::BeginFrame();
  auto frame = RenderTexture::GetTemporary(64, 32, 128);
  RenderTexture::SetActive(frame.get());
  Graphics::Clear(true, true, Color(0.2f, 0.4f, 0.6f, 1));
  // The cut is centred: (64 - 36) / 2 = 14 columns are left out on each side.
  ASSERT_TRUE(cut.ReadPixels({14, 0, 36, 32}, 0, 0).ok());
  cut.Apply(false);
  // The target is deactivated before it goes back, so nothing reads or draws through a target the
  // pool may hand out again.
  RenderTexture::SetActive(nullptr);
  RenderTexture::ReleaseTemporary(frame);
  // Blit samples what the Apply above uploaded and leaves scale active, which is why the read-back
  // below needs no SetActive.
  ASSERT_TRUE(Graphics::Blit(cut, &scale));
  ASSERT_TRUE(output.ReadPixels({0, 0, scale.width(), scale.height()}, 0, 0).ok());
  output.Apply(false);
}

// Hiding the module and the host's GC reclaim memory: free targets and unheld resources go.
TEST_F(GlTest, ReclaimingMemoryDropsFreeTargetsAndUnheldResources) {
  auto held = RenderTexture::GetTemporary(64, 32);
  RenderTexture::ReleaseTemporary(RenderTexture::GetTemporary(32, 32));
  // The shared pointer Load returns dies with this statement, and the weak one does not keep the
  // material alive, so only the cache still does.
  std::weak_ptr<Material> dropped = Resources::Load<Material>("Mirror/Mirror");
  ASSERT_FALSE(dropped.expired()) << "the cache holds it";
  ASSERT_EQ(RenderTexture::freeTemporaryCount(), 1);
  Memory::ReclaimUnused();
  EXPECT_EQ(RenderTexture::freeTemporaryCount(), 0);
  EXPECT_EQ(RenderTexture::temporaryCount(), 1) << "a target in use stays";
  EXPECT_TRUE(dropped.expired());
  EXPECT_TRUE(held->IsCreated());
  RenderTexture::ReleaseTemporary(held);
}

TEST_F(GlTest, WarmCaptureLoopMakesNoGlObjectAndDoesNotGrow) {
  Texture2D cut(36, 32, TextureFormat::RGBA32, false);
  // This target stays checked out for the whole test, so with the one each frame borrows the pool
  // holds two.
  auto scale = RenderTexture::GetTemporary(18, 16);
  scale->SetEnableRandomWrite(true);
  Texture2D output(18, 16, TextureFormat::RGBA32, false);
  // The first frames create the pooled target and whatever else is made on first use; counting
  // starts after them.
  for (int i = 0; i < 3; ++i) CaptureFrame(cut, *scale, output);

  // Both counts are needed: an object made and deleted in every frame leaves the live count
  // unchanged but raises the created one.
  const GlCounts created = GlStats::Created();
  const GlCounts live = GlStats::Live();
  for (int i = 0; i < 120; ++i) CaptureFrame(cut, *scale, output);
  EXPECT_EQ(GlStats::Created(), created) << GlStats::Describe(GlStats::Created());
  EXPECT_EQ(GlStats::Live(), live) << GlStats::Describe(GlStats::Live());
  EXPECT_EQ(RenderTexture::temporaryCount(), 2);
  // The clear colour times 255 is 51, 102 and 153, and scaling a flat colour leaves it unchanged.
  EXPECT_EQ(output.GetPixel32(5, 5), (Color32{51, 102, 153, 255}));
  RenderTexture::ReleaseTemporary(scale);
}

TEST_F(GlTest, PoolReusesByDescriptorAndKeysReleasedTargetsByTheirNewSize) {
  auto a = RenderTexture::GetTemporary(32, 16);
  EXPECT_TRUE(a->IsCreated());
  auto b = RenderTexture::GetTemporary(32, 16);
  EXPECT_NE(a, b) << "a target in use is never handed out twice";
  RenderTexture::ReleaseTemporary(a);
  // This takes the target out of the pool again, so a is in use from here on.
  EXPECT_EQ(RenderTexture::GetTemporary(32, 16), a);
  EXPECT_NE(RenderTexture::GetTemporary(32, 16, 24), a) << "depth is part of the key";

  // Re-sized while held (as the output component does), then released: found under 1x1.
  a->SetSize(1, 1);
  EXPECT_FALSE(a->IsCreated()) << "re-sizing releases the old storage";
  RenderTexture::ReleaseTemporary(a);
  EXPECT_EQ(RenderTexture::GetTemporary(1, 1), a);
  // Handing the target out has to create its storage again, since SetSize dropped it.
  EXPECT_TRUE(a->IsCreated());
  EXPECT_EQ(a->width(), 1);
}

TEST_F(GlTest, IdleFreeTargetsAreDroppedAndTheirObjectsFreed) {
  const GlCounts live = GlStats::Live();
  auto a = RenderTexture::GetTemporary(16, 16, 16);
  RenderTexture::ReleaseTemporary(a);
  // The pool must be the last owner, or dropping the target there would not free its GL objects.
  a.reset();
  EXPECT_EQ(RenderTexture::freeTemporaryCount(), 1);
  // The limit is inclusive: a free target survives kTemporaryIdleFrames ticks and goes on the next
  // one.
  for (int i = 0; i < RenderTexture::kTemporaryIdleFrames; ++i) RenderTexture::TickTemporaryPool();
  EXPECT_EQ(RenderTexture::freeTemporaryCount(), 1) << "kept for kTemporaryIdleFrames frames";
  RenderTexture::TickTemporaryPool();
  EXPECT_EQ(RenderTexture::temporaryCount(), 0);
  EXPECT_EQ(GlStats::Live(), live) << GlStats::Describe(GlStats::Live());
}

TEST_F(GlTest, ReleasingTwiceOrAForeignTargetIsLoggedAndIgnored) {
  lumo::rendertest::LogCapture log;
  auto a = RenderTexture::GetTemporary(8, 8);
  RenderTexture::ReleaseTemporary(a);
  RenderTexture::ReleaseTemporary(a);
  RenderTexture::ReleaseTemporary(std::make_shared<RenderTexture>(8, 8));
  // One warning is for the second release and one for the target that did not come from the pool.
  EXPECT_EQ(log.warnings.size(), 2u);
  // A second entry for the same target would let two callers be given it at once.
  EXPECT_EQ(RenderTexture::freeTemporaryCount(), 1);
}

TEST_F(GlTest, RenderTextureDepthFormatsAndActiveTargetLifetime) {
  for (int depth : {0, 16, 24, 32, 128}) {
    RenderTexture rt(16, 8, depth);
    EXPECT_TRUE(rt.Create()) << depth;
    EXPECT_NE(rt.GetNativeTexturePtr(), 0u);
  }
  {
    RenderTexture rt(16, 8);
    // The target is destroyed while still active, so its destructor has to clear the active
    // pointer, which would otherwise dangle.
    RenderTexture::SetActive(&rt);
    EXPECT_EQ(RenderTexture::active(), &rt);
  }
  EXPECT_EQ(RenderTexture::active(), nullptr) << "a destroyed target is no longer active";
}

}  // namespace
}  // namespace engine
