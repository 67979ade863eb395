// One show / face / hide cycle through the real JNI boundary: a Java host on the desktop JVM
// starts the module with the player's natives, posts messages from Java threads, and receives
// the module's calls on its activity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/host/LumoNatives.h"
#include "tests/Scrpts/e2e/E2eHost.h"
#include "tests/engine/host/JvmTestSupport.h"

extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class JniFlow : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    engine::Log::SetConsoleEnabled(false);
    bridge = lumo_test::SharedJvm();
    ASSERT_TRUE(bridge);
    ASSERT_EQ(JNI_OnLoad(bridge->vm(), nullptr), JNI_VERSION_1_6);
    driver = bridge->GetStaticObjectField("com/lumo3d/player/E2eDriver", "control");
    ASSERT_TRUE(driver);
    persistent = std::filesystem::temp_directory_path() / ("lumo-e2e-jni-" + std::to_string(::getpid()));
    std::filesystem::create_directories(persistent);
  }
  void TearDown() override { std::filesystem::remove_all(persistent); }

  std::string Post(const std::string& method, const std::string& arg) {
    return bridge->CallString(*driver, "post", {receiver, method, arg}).value_or("");
  }
  void Step(int frames) { bridge->CallVoid(*driver, "step", {frames}); }
  std::vector<std::int32_t> Counts() { return bridge->CallIntArray(*driver, "counts").value_or(std::vector<std::int32_t>{}); }
  std::string LastFrame() { return bridge->CallString(*driver, "lastFrame").value_or(""); }

  std::shared_ptr<engine::JniBridge> bridge;
  std::optional<engine::HostObject> driver;
  std::filesystem::path persistent;
  std::string receiver;
};

INSTANTIATE_TEST_SUITE_P(Arrangements, JniFlow, ::testing::Values("LumoScene", "StartScene"),
                         [](const auto& p) { return std::string(p.param); });

TEST_P(JniFlow, ShowFaceHideThroughTheJavaHost) {
  receiver = std::string(GetParam()) == "LumoScene" ? "LumoAppBridge" : "StartScene";
  const std::string streaming = std::string(LUMO_BINARY_DIR) + "/StreamingAssets";
  ASSERT_EQ(bridge->CallString(*driver, "start", {streaming, persistent.string(), std::string(LUMO_SOURCE_DIR),
                                                  std::string(GetParam())}),
            "started");
  Step(3);
  EXPECT_EQ(Counts().at(0), 1) << "onLumoInit";
  EXPECT_GT(Counts().at(2), 0) << "frames reach the activity";

  EXPECT_EQ(Post("SwitchIdiotTarget", "girl01"), "posted");
  Step(40);
  // The bundle loads on a worker thread in real time: on a loaded machine, or under a
  // sanitizer, it may need more than those frames.
  for (int i = 0; i < 3000 && !engine::Node::Find("girl01"); ++i) Step(1);
  ASSERT_NE(engine::Node::Find("girl01"), nullptr) << "the avatar did not arrive";
  Step(2);
  const std::string avatar = LastFrame();
  EXPECT_THAT(avatar, HasSubstr(" 540x960"));
  for (int i = 0; i < 10; ++i) {
    Post("OnReciveBlendShapeData", e2e::FaceMessage({{"jawOpen", 1.0}, {"eyeBlink_L", 1.0}}, "0.3", "0.2", "0.1"));
    Step(1);
  }
  Step(2);
  EXPECT_NE(LastFrame(), avatar) << "face data changes the frames the host gets";

  Post("SetLumoVisibleState", "false");
  Step(3);
  const auto hidden = Counts();
  Post("OnReciveBlendShapeData", e2e::FaceMessage({{"jawOpen", 0.2}}));
  Step(10);
  EXPECT_EQ(Counts().at(2), hidden.at(2)) << "no frames while hidden";
  const std::string calls = bridge->CallString(*driver, "takeCalls").value_or("");
  if (receiver == "StartScene") {
    EXPECT_THAT(calls, HasSubstr("onLumoAwake()"));
    EXPECT_THAT(calls, HasSubstr("showLumoLogMsg(SetLumoVisibleState--->isVisible=false,lumoIsVisible=True)"));
    EXPECT_GE(Counts().at(1), 1) << "the main scene's teardown calls triggerGC";
  } else {
    EXPECT_THAT(calls, Not(HasSubstr("onLumoAwake()")));
    EXPECT_THAT(calls, HasSubstr("showLumoLogMsg(SwitchIdiotTarget--》idiotTarget=girl01)"));
  }
  Post("SetLumoVisibleState", "true");
  Step(6);
  EXPECT_GT(Counts().at(2), hidden.at(2)) << "frames again once shown";
  bridge->CallVoid(*driver, "stop");
}

}  // namespace
