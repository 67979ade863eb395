// The EGL context, the screen framebuffer and the RAII handles' bookkeeping.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/Log.h"
#include "engine/core/Memory.h"
#include "engine/core/Screen.h"
#include "engine/render/GlContext.h"
#include "engine/render/GlHandles.h"
#include "engine/render/GlStats.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/render/RenderTestUtil.h"

namespace engine {
namespace {

using lumo::rendertest::GlTest;

TEST_F(GlTest, MakesAGles3ContextWithComputeAndAScreenOfScreenSize) {
  EXPECT_GE(GlContext::majorVersion(), 3);
  EXPECT_TRUE(GlContext::supportsCompute()) << GlContext::versionString();
  EXPECT_NE(GlContext::versionString().find("OpenGL ES"), std::string::npos);
  EXPECT_EQ(GlContext::screenWidth(), 64);
  EXPECT_EQ(GlContext::screenHeight(), 32);
  EXPECT_NE(GlContext::screenFramebuffer(), 0u);
}

TEST_F(GlTest, ScreenFollowsResizesAndMakesNothingWhileTheSizeStays) {
  const GlCounts created = GlStats::Created();
  for (int i = 0; i < 10; ++i) GlContext::BeginFrame();
  EXPECT_EQ(GlStats::Created(), created) << GlStats::Describe(GlStats::Created());

  const GlCounts live = GlStats::Live();
  Screen::SetResolution(960, 540);
  GlContext::EnsureScreenSize();
  EXPECT_EQ(GlContext::screenWidth(), 960);
  EXPECT_EQ(GlContext::screenHeight(), 540);
  // Old screen objects are gone, new ones replace them one for one.
  EXPECT_EQ(GlStats::Live(), live) << GlStats::Describe(GlStats::Live());

  // The new screen is readable at its new size.
  auto img = lumo::rendertest::ReadTarget(nullptr);
  EXPECT_EQ(img.width, 960);
  EXPECT_EQ(img.height, 540);
}

TEST_F(GlTest, HandlesCountLiveObjectsAndForgetNamesOfAShutDownContext) {
  const GlCounts before = GlStats::Live();
  {
    GlTexture a = GlTexture::Make();
    GlBuffer b = GlBuffer::Make();
    ASSERT_TRUE(a);
    EXPECT_EQ(GlStats::Live().textures, before.textures + 1);
    EXPECT_EQ(GlStats::Live().buffers, before.buffers + 1);
    GlTexture moved = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(moved);
    EXPECT_EQ(GlStats::Live().textures, before.textures + 1);
  }
  EXPECT_EQ(GlStats::Live(), before);

  // A texture outliving its context: its name reads as 0, and it is made again on the next
  // context instead of using a stale name.
  Texture2D tex(2, 2, TextureFormat::RGBA32, false);
  tex.SetPixel32(0, 0, {1, 2, 3, 4});
  tex.Apply(false);
  ASSERT_NE(tex.nativeTexture(), 0u);
  GlContext::Shutdown();
  EXPECT_FALSE(GlContext::IsInitialized());
  EXPECT_EQ(tex.nativeTexture(), 0u);
  ASSERT_TRUE(GlContext::Initialize());
  EXPECT_NE(tex.nativeTexture(), 0u);
}

TEST_F(GlTest, HooksRunAtTheirTurningPointsInOrderUntilRemovedAndOutliveAShutdown) {
  std::string calls;
  auto hooksFor = [&](char who) {
    return GlContext::Hooks{
        .beginFrame = [&calls, who] { calls += std::string("frame:") + who + " "; },
        .screenRebuilt = [&calls, who] { calls += std::string("screen:") + who + " "; },
        .reclaim = [&calls, who] { calls += std::string("reclaim:") + who + " "; },
        .shutdown = [&calls, who] { calls += std::string("shutdown:") + who + " "; },
    };
  };
  const auto a = GlContext::AddHooks(hooksFor('a'));
  const auto b = GlContext::AddHooks(hooksFor('b'));
  GlContext::BeginFrame();
  Screen::SetResolution(40, 20);
  GlContext::EnsureScreenSize();
  GlContext::EnsureScreenSize();  // same size: nothing made, no hook
  Memory::ReclaimUnused();
  GlContext::Shutdown();
  Memory::ReclaimUnused();  // no context: the GL side has nothing to reclaim
  EXPECT_EQ(calls, "frame:a frame:b screen:a screen:b reclaim:a reclaim:b shutdown:a shutdown:b ");

  calls.clear();
  GlContext::RemoveHooks(a);
  ASSERT_TRUE(GlContext::Initialize());
  GlContext::BeginFrame();
  EXPECT_EQ(calls, "screen:b frame:b ");
  GlContext::RemoveHooks(b);
}

TEST_F(GlTest, AHookMayAddAndRemoveHooksWhileItRuns) {
  int late = 0;
  GlContext::HookToken added = 0;
  GlContext::HookToken self = 0;
  self = GlContext::AddHooks({.beginFrame = [&] {
    // Enough additions to move the list's storage while this hook is running.
    for (int i = 0; i < 64; ++i) GlContext::RemoveHooks(GlContext::AddHooks({}));
    added = GlContext::AddHooks({.beginFrame = [&] { ++late; }});
    GlContext::RemoveHooks(self);
  }});
  GlContext::BeginFrame();
  EXPECT_EQ(late, 1);  // added during the frame, after the running hook: runs that frame
  GlContext::BeginFrame();
  EXPECT_EQ(late, 2);
  GlContext::RemoveHooks(added);
}

TEST_F(GlTest, TheRenderTargetFacilityKeepsItsActiveTargetBoundAndLetsGoAtShutdown) {
  auto target = RenderTexture::GetTemporary(8, 8);
  RenderTexture::SetActive(target.get());
  Screen::SetResolution(128, 64);
  GlContext::EnsureScreenSize();
  GLint drawing = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawing);
  EXPECT_EQ(static_cast<GLuint>(drawing), target->framebuffer());
  RenderTexture::ReleaseTemporary(target);
  target.reset();
  GlContext::Shutdown();
  EXPECT_EQ(RenderTexture::active(), nullptr);
  EXPECT_EQ(RenderTexture::temporaryCount(), 0);
}

TEST(GlContextFailure, EachEglStepFailureIsReportedAndLeavesNoContext) {
  Log::SetConsoleEnabled(false);
  for (const char* step : {"display", "initialize", "config", "context", "makeCurrent"}) {
    lumo::rendertest::LogCapture log;
    GlContext::InjectFailureForTests(step);
    EXPECT_FALSE(GlContext::Initialize()) << step;
    EXPECT_FALSE(GlContext::IsInitialized()) << step;
    EXPECT_NE(log.errorText().find(std::string("'") + step + "' failed"), std::string::npos) << log.errorText();
  }
  // The seam is one-shot: the next attempt works.
  EXPECT_TRUE(GlContext::Initialize());
  GlContext::Shutdown();
}

}  // namespace
}  // namespace engine
