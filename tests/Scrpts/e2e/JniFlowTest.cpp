// One show / face / hide cycle through the real JNI boundary: a Java host on the desktop JVM
// starts the module with the player's natives, posts messages from Java threads, and receives
// the module's calls on its activity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/host/LumoNatives.h"
#include "engine/render/RenderPipeline.h"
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

// What the JVM writes to the process's standard output while `body` runs (-Xcheck:jni writes
// its warnings there).
template <typename F>
std::string JvmOutputDuring(F&& body) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("lumo-jvm-out-" + std::to_string(::getpid()) + ".txt");
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::close(out);
  body();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::ifstream in(file);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(file);
  return text;
}

class JniRequests : public JniFlow {};

TEST_F(JniRequests, OrientationAndBarFlagsReachTheActivityAsAndroidCalls) {
  receiver = "LumoAppBridge";
  const std::string streaming = std::string(LUMO_BINARY_DIR) + "/StreamingAssets";
  ASSERT_EQ(bridge->CallString(*driver, "start", {streaming, persistent.string(), std::string(LUMO_SOURCE_DIR),
                                                  std::string("LumoScene")}),
            "started");
  Step(2);
  bridge->CallString(*driver, "takeCalls");
  const std::pair<const char*, const char*> orientations[] = {
      {"3", "setRequestedOrientation(0)@main"}, {"4", "setRequestedOrientation(8)@main"},
      {"2", "setRequestedOrientation(9)@main"}, {"1", "setRequestedOrientation(1)@main"},
      {"0", ""},                               {"7", ""},
  };
  for (const auto& [code, expected] : orientations) {
    Post("SetScreenOrientation", code);
    Step(2);
    std::string calls = bridge->CallString(*driver, "takeCalls").value_or("");
    std::string requests;
    for (std::size_t at = calls.find("setRequestedOrientation"); at != std::string::npos;
         at = calls.find("setRequestedOrientation", at + 1))
      requests += calls.substr(at, calls.find('\n', at) - at);
    EXPECT_EQ(requests, expected) << "code " << code;
  }

  Post("SetStatusBarFlags", "true|4278190080|Hidden");
  Step(2);
  bridge->CallVoid(*driver, "awaitUi");
  const std::string calls = bridge->CallString(*driver, "takeCalls").value_or("");
  // Window and system-UI flags, then both colours, all on the activity's UI thread.
  EXPECT_THAT(calls, HasSubstr("setFlags(-2147482368,-1946153728)@ui\nsetSystemUiVisibility(5381)@ui\n"
                               "setStatusBarColor(-16777216)@ui\nsetNavigationBarColor(-16777216)@ui"));
  bridge->CallVoid(*driver, "stop");
}

TEST_F(JniRequests, ThousandTextureFramesAndAScreenTurnLeaveNoLocalReferenceBehind) {
  receiver = "LumoAppBridge";
  const std::string streaming = std::string(LUMO_BINARY_DIR) + "/StreamingAssets";
  ASSERT_EQ(bridge->CallString(*driver, "start", {streaming, persistent.string(), std::string(LUMO_SOURCE_DIR),
                                                  std::string("LumoScene")}),
            "started");
  Post("SetScreenCaptureType", "1");
  Post("SwitchIdiotTarget", "girl01");
  Step(30);
  // One native call runs every frame: a reference left behind per hand-off would pass the
  // frame's capacity within a few frames, and -Xcheck:jni says so.
  const std::string jvmOutput = JvmOutputDuring([&] {
    for (int i = 0; i < 100; ++i) {
      Post("OnReciveBlendShapeData", e2e::FaceMessage({{"jawOpen", (i % 10) / 10.0}}));
      Step(10);
    }
  });
  EXPECT_THAT(jvmOutput, Not(HasSubstr("JNI local refs")));
  EXPECT_GE(Counts().at(3), 450) << "a texture every second frame while the face moves";
  EXPECT_EQ(Counts().at(2), 0) << "no byte frames";
  EXPECT_THAT(bridge->CallString(*driver, "lastTexture").value_or(""), HasSubstr(" 540x960"));

  bridge->CallVoid(*driver, "setScreenSize", {960, 540});
  Step(6);
  EXPECT_THAT(bridge->CallString(*driver, "lastTexture").value_or(""), HasSubstr(" 960x540"));
  EXPECT_THAT(bridge->CallString(*driver, "takeCalls").value_or(""),
              HasSubstr("showLumoLogMsg(ResetOutputTexture--》960,540|960,540|960,540)"));
  // The hand-off kind is process-wide bridge state: later runs of this process get bytes again.
  Post("SetScreenCaptureType", "0");
  Step(1);
  bridge->CallVoid(*driver, "stop");
}

// The render options set through the player's natives, seen where the host sees them: which
// frames its activity receives, and (in process) how many frames the engine drew to make them.
class JniRenderOptions : public JniFlow {
 protected:
  static constexpr int kFrames = 24;
  struct Options {
    bool drawUnseen = false, redrawUnchanged = false, asyncReadback = false;
  };
  struct Session {
    std::vector<int> handOffFrames;  // the frame since the start each byte frame arrived in
    std::string firstFrame;          // digest and size of the first one
    std::int64_t drawn = 0;
  };

  Session Run(Options options) {
    // Each run starts from the module's initial state, as a new process would.
    LumoAppBridgeApi::ResetForTests();
    Loaders::AssetsVersionMgr::ResetForTests();
    ValueMotionMgr::Reset();
    Session s;
    const std::string streaming = std::string(LUMO_BINARY_DIR) + "/StreamingAssets";
    EXPECT_EQ(bridge->CallString(*driver, "start", {streaming, persistent.string(), std::string(LUMO_SOURCE_DIR),
                                                    std::string("LumoScene")}),
              "started");
    EXPECT_NO_THROW(bridge->CallVoid(*driver, "setRenderOptions",
                                     {options.drawUnseen, options.redrawUnchanged, options.asyncReadback}));
    const std::int64_t drawnBefore = engine::RenderPipeline::framesRendered();
    int received = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
      Step(1);
      const int now = Counts().at(2);
      if (received == 0 && now > 0) s.firstFrame = LastFrame();
      for (; received < now; ++received) s.handOffFrames.push_back(frame);
    }
    s.drawn = engine::RenderPipeline::framesRendered() - drawnBefore;
    bridge->CallVoid(*driver, "stop");
    return s;
  }
};

TEST_F(JniRenderOptions, OptionsSetThroughJavaChangeHowFramesAreMadeAndWhenTheyArrive) {
  const Session plain = Run({});
  const Session drawEvery = Run({.drawUnseen = true});
  const Session redrawn = Run({.redrawUnchanged = true});
  const Session later = Run({.asyncReadback = true});
  ASSERT_GE(plain.handOffFrames.size(), 5u);
  EXPECT_THAT(plain.firstFrame, HasSubstr(" 540x960"));

  // Drawing more changes nothing the host receives.
  EXPECT_EQ(drawEvery.handOffFrames, plain.handOffFrames);
  EXPECT_EQ(redrawn.handOffFrames, plain.handOffFrames);
  EXPECT_EQ(drawEvery.drawn, kFrames) << "every frame drawn";
  // The empty scene's picture never changes: without the option only its first capture is drawn.
  EXPECT_GT(redrawn.drawn, plain.drawn + 5) << redrawn.drawn << " vs " << plain.drawn << " frames drawn";

  // The same first frame, one capture later; the last capture is still on its way at the end.
  ASSERT_EQ(later.handOffFrames.size() + 1, plain.handOffFrames.size());
  EXPECT_TRUE(std::equal(later.handOffFrames.begin(), later.handOffFrames.end(), plain.handOffFrames.begin() + 1));
  EXPECT_EQ(later.firstFrame, plain.firstFrame);
}

}  // namespace
