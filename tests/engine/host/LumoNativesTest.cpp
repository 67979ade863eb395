// The JNI natives of the player class: a Java host starts the module, posts a message from a
// Java thread, and the component's answer comes back to the Java activity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/host/LumoNatives.h"
#include "engine/render/AsyncReadback.h"
#include "engine/render/RenderPipeline.h"
#include "tests/engine/host/HostProbe.h"
#include "tests/engine/host/JvmTestSupport.h"

extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace {

using ::testing::ElementsAre;

class LumoNativesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = lumo_test::SharedJvm();
    ASSERT_TRUE(bridge);
    // As System.loadLibrary would: register the natives and make the process-wide bridge.
    ASSERT_EQ(JNI_OnLoad(bridge->vm(), nullptr), JNI_VERSION_1_6);
    control = bridge->GetStaticObjectField("com/lumo3d/player/TestHost", "control");
    ASSERT_TRUE(control);
  }

  lumo_test::ProbeContent content;
  std::shared_ptr<engine::JniBridge> bridge;
  std::optional<engine::HostObject> control;
};

TEST_F(LumoNativesTest, JavaHostMessageReachesTheComponentWhichAnswersTheActivity) {
  const auto calls =
      bridge->CallString(*control, "drivePlayer", {content.path(), "{\"face\":\"接受\"}"});
  EXPECT_EQ(calls, "showLumoLogMsg(Ping reached HostProbe: {\"face\":\"接受\"})");
  EXPECT_THAT(lumo_test::Probe().pings, ElementsAre("{\"face\":\"接受\"}"));
  EXPECT_TRUE(lumo_test::Probe().allOnMainThread);
  EXPECT_EQ(lumo_test::Probe().quits, 1);
}

TEST_F(LumoNativesTest, CreateIsRefusedForAMissingSceneAndASecondRuntime) {
  EXPECT_EQ(bridge->CallString(*control, "createTwice", {content.path()}), "false true false");
}

struct RenderOptions {
  bool drawUnseen = false, redrawUnchanged = false, asyncReadback = false;
  bool operator==(const RenderOptions&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RenderOptions& o) {
  return out << "{draw unseen " << o.drawUnseen << ", redraw unchanged " << o.redrawUnchanged << ", async readback "
             << o.asyncReadback << "}";
}

// Where the C API keeps the options: process-wide engine settings.
RenderOptions EngineRenderOptions() {
  return {engine::RenderPipeline::drawUnseenFrames(), engine::RenderPipeline::redrawUnchangedFrames(),
          engine::AsyncReadback::enabledForCapture()};
}

TEST_F(LumoNativesTest, RenderOptionsSetFromJavaReachTheEngineFromTheMainThreadOnly) {
  // With no module running there is nothing to set, and nothing is thrown.
  EXPECT_NO_THROW(bridge->CallVoid(*control, "setRenderOptions", {true, true, true}));
  EXPECT_EQ(EngineRenderOptions(), RenderOptions{});
  ASSERT_EQ(bridge->CallString(*control, "startProbe", {content.path()}), "started");
  struct StopPlayer {
    engine::JniBridge& bridge;
    const engine::HostObject& control;
    ~StopPlayer() { bridge.CallVoid(control, "stop"); }
  } stop{*bridge, *control};
  // One option at a time first, so natives wired to the wrong setting show.
  const RenderOptions cases[] = {{true, false, false}, {false, true, false}, {false, false, true},
                                 {false, false, false}, {true, true, true}};
  for (const RenderOptions& wanted : cases) {
    EXPECT_NO_THROW(bridge->CallVoid(*control, "setRenderOptions",
                                     {wanted.drawUnseen, wanted.redrawUnchanged, wanted.asyncReadback}));
    EXPECT_EQ(EngineRenderOptions(), wanted);
  }
  // Another thread is refused without an exception, and the options stay as they were.
  EXPECT_EQ(bridge->CallString(*control, "setRenderOptionsOffThread", {false, false, false}), "returned");
  EXPECT_EQ(EngineRenderOptions(), (RenderOptions{true, true, true}));
  bridge->CallVoid(*control, "stop");
  EXPECT_EQ(EngineRenderOptions(), RenderOptions{}) << "a destroyed module leaves the defaults for the next one";
}

TEST_F(LumoNativesTest, RegisteringOnAClassWithoutTheNativesFailsCleanly) {
  JNIEnv* env = bridge->AttachedEnv();
  EXPECT_FALSE(engine::RegisterLumoNatives(env, "com/lumo3d/player/TestHost"));
  EXPECT_FALSE(engine::RegisterLumoNatives(env, "com/lumo3d/player/NoSuchClass"));
  EXPECT_FALSE(env->ExceptionCheck());
}

}  // namespace
