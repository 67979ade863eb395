// The JNI natives of the player class: a Java host starts the module, posts a message from a
// Java thread, and the component's answer comes back to the Java activity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/host/LumoNatives.h"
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

TEST_F(LumoNativesTest, RegisteringOnAClassWithoutTheNativesFailsCleanly) {
  JNIEnv* env = bridge->AttachedEnv();
  EXPECT_FALSE(engine::RegisterLumoNatives(env, "com/lumo3d/player/TestHost"));
  EXPECT_FALSE(engine::RegisterLumoNatives(env, "com/lumo3d/player/NoSuchClass"));
  EXPECT_FALSE(env->ExceptionCheck());
}

}  // namespace
