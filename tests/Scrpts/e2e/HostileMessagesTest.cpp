// Host messages a careless or hostile host sends, end to end in both arrangements: face values
// whose angles overflow, "blendShapes" that is not an object, and every message posted before
// the first frame (so delivered before the receiving component has started).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>

#include "Scrpts/LumoAppBridge.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/MainScene.h"
#include "Scrpts/Motion/TransformEulerAnglesValueMotion.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "Scrpts/SceneBgController.h"
#include "Scrpts/VideoPlayerController.h"
#include "Scrpts/VideoPlayerForDefault.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "engine/core/Screen.h"
#include "engine/core/SystemBars.h"
#include "tests/Scrpts/e2e/E2eHost.h"

namespace {

using e2e::E2eHost;
using e2e::FaceMessage;
using e2e::SceneLoaded;
using ::testing::IsEmpty;
using ::testing::Not;
using Api = LumoAppBridgeApi;

engine::Quaternion RigTarget(const std::string& key) {
  auto* m = ValueMotionMgr::GetMotionAs<TransformEulerAnglesValueMotion>(key);
  return m ? m->targetValue : engine::Quaternion{};
}

bool Finite(engine::Quaternion q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Every node of the shown avatar has a finite rotation.
void ExpectAvatarFinite(const std::string& when) {
  engine::Node* avatar = engine::Node::Find("girl01");
  ASSERT_NE(avatar, nullptr) << when;
  std::vector<engine::Node*> pending{avatar};
  int nodes = 0;
  while (!pending.empty()) {
    engine::Node* n = pending.back();
    pending.pop_back();
    ++nodes;
    EXPECT_TRUE(Finite(n->transform().localRotation())) << n->name() << " after " << when;
    for (auto& c : n->children()) pending.push_back(c.get());
  }
  EXPECT_GT(nodes, 5);
}

const std::string kNeutral = FaceMessage({{"jawOpen", 0.0}, {"eyeLookIn_L", 0.0}}, "0", "0", "0");

class BothArrangements : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    host = std::make_unique<E2eHost>(e2e::HostOptions{.scene = GetParam()});
    ASSERT_TRUE(host->started());
    ASSERT_TRUE(host->StepUntil([&] { return !host->lastFrame.empty(); }, 10));
  }
  // Face messages every frame (so every second frame is a fresh capture), then the frame.
  std::vector<std::uint8_t> StreamNeutral(int frames) {
    for (int i = 0; i < frames; ++i) {
      host->Post("OnReciveBlendShapeData", kNeutral);
      host->Step(1);
    }
    return host->lastFrame;
  }
  std::unique_ptr<E2eHost> host;
};

INSTANTIATE_TEST_SUITE_P(Arrangements, BothArrangements, ::testing::Values("LumoScene", "StartScene"),
                         [](const auto& testInfo) { return std::string(testInfo.param); });

// An angle of 1e37 radians parsed as a finite float, became infinite in degrees and NaN after
// the wrap: the head (x), the whole avatar through the spine (z) or both eyes (an eye-look of
// 1e38) vanished for good. Now such a value fails like unreadable text, and the avatar looks
// exactly as before once neutral data flows again.
TEST_P(BothArrangements, OverflowingAnglesAndEyeValuesNeverBlankTheAvatar) {
  ASSERT_TRUE(host->SwitchAvatar("girl01"));
  const auto before = StreamNeutral(40);
  ASSERT_FALSE(before.empty());
  const std::string hostile[] = {
      FaceMessage({{"jawOpen", 0.0}}, "1e37", "0", "0"),
      FaceMessage({{"jawOpen", 0.0}}, "0", "0", "1e37"),
      FaceMessage({{"jawOpen", 0.0}}, "0", "-3e38", "0"),
      R"({"blendShapes":{"eyeLookIn_L":1e38,"eyeLookOut_R":-1e38},"orientation":{"x":"0","y":"0","z":"0"}})",
      R"({"blendShapes":{"eyeLookUp_L":"3e37","jawOpen":"+-0.5"},"orientation":{"x":"+-0.5","y":"0","z":"0"}})",
  };
  for (const std::string& message : hostile) {
    host->Post("OnReciveBlendShapeData", message);
    host->Step(3);
    ExpectAvatarFinite(message);
    const auto after = StreamNeutral(40);
    const e2e::FrameDiff d = e2e::Compare(before, after);
    EXPECT_LE(d.maxChannel, 2) << message;
    EXPECT_LT(d.differingShare, 0.001) << message;
  }
  // The eye-look values were logged as the values they are.
  bool logged = false;
  for (auto* c : host->CallsOf("showLumoLogMsg")) logged |= c->text == "eyeLookIn_L转化成浮点数失败---》1e38";
  EXPECT_TRUE(logged);
  // And the head still follows good data.
  host->Post("OnReciveBlendShapeData", FaceMessage({{"jawOpen", 0.0}}, "0.2", "0", "0"));
  host->Step(1);
  EXPECT_GT(engine::Quaternion::Angle(RigTarget("Head"), engine::Quaternion::identity()), 1.0f);
}

// "blendShapes" null or not an object: no blend shape moves, but the head turns and the
// counters restart, in the single scene as in the two-scene arrangement.
TEST_P(BothArrangements, BlendShapesThatIsNotAnObjectStillTurnsTheHead) {
  ASSERT_TRUE(host->SwitchAvatar("girl01"));
  for (const char* shapes : {"null", "0.5", "\"jawOpen\"", "[0.5]", "true"}) {
    host->Post("OnReciveBlendShapeData", kNeutral);
    host->Step(8);
    ASSERT_EQ(host->InterruptedFrames(), 8);
    const engine::Quaternion rest = RigTarget("Head");
    host->Post("OnReciveBlendShapeData",
               std::string(R"({"blendShapes":)") + shapes + R"(,"orientation":{"x":"0.2","y":"0.1","z":"0"}})");
    host->Step(1);
    EXPECT_EQ(host->InterruptedFrames(), 1) << shapes;
    EXPECT_GT(engine::Quaternion::Angle(RigTarget("Head"), rest), 1.0f) << shapes;
  }
}

// ---- messages posted before the first frame ---------------------------------------------

struct EarlyCase {
  const char* name;
  const char* method;
  const char* argument;
  bool twoScenesOnly;
  // Checked once the module has run its first frames.
  std::function<void(E2eHost&)> check;
};
void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

bool HostGot(const E2eHost& host, const std::string& method, const std::string& text) {
  for (auto* c : host.CallsOf(method))
    if (c->text == text) return true;
  return false;
}

void ExpectVideoPlays(E2eHost& host) {
  EXPECT_EQ(Api::idiotType, 1);
  ASSERT_TRUE(host.StepUntil([&] { return !host.CallsOf("getAIDigitalPeopleVideoInitData").empty(); }, 10));
  EXPECT_EQ(host.CallsOf("getAIDigitalPeopleVideoInitData").front()->text, "clip.mp4");
  engine::Node* video = engine::Node::Find("ObjectForVideo", true);
  ASSERT_NE(video, nullptr);
  auto* controller = video->GetComponent<VideoPlayerController>();
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(controller->videoPlayer, nullptr);
  EXPECT_TRUE(controller->videoPlayer->IsPlaying());
}

void ExpectAvatarLoads(E2eHost& host) {
  EXPECT_EQ(Api::idiotType, 0);
  EXPECT_TRUE(host.StepUntil([] { return engine::Node::Find("girl01") && !ValueMotionMgr::motionMap.empty(); }, 300))
      << "the avatar never loaded";
  EXPECT_TRUE(HostGot(host, host.twoScenes() ? "saveLumoLogMsg" : "showLumoLogMsg",
                      host.twoScenes() ? "LumoAppBridgeApi-->SwitchIdiotTarget：girl01" : "SwitchIdiotTarget--》idiotTarget=girl01"));
}

void ExpectFramesFlow(E2eHost& host) {
  host.calls.clear();
  host.Step(12);
  EXPECT_THAT(host.FrameSendFrames(), Not(IsEmpty()));
}

const EarlyCase kEarly[] = {
    {"Hide", "SetLumoVisibleState", "false", false,
     [](E2eHost& host) {
       EXPECT_FALSE(Api::lumoIsVisible);
       if (host.twoScenes()) {
         EXPECT_FALSE(SceneLoaded("MainScene"));
       }
       host.calls.clear();
       host.Step(12);
       EXPECT_THAT(host.FrameSendFrames(), IsEmpty());
     }},
    {"Show", "SetLumoVisibleState", "true", false,
     [](E2eHost& host) {
       EXPECT_TRUE(Api::lumoIsVisible);
       if (host.twoScenes()) {
         EXPECT_TRUE(SceneLoaded("MainScene"));
       }
       ExpectFramesFlow(host);
     }},
    {"PlayVideo", "PlayVideo", "clip.mp4", false, ExpectVideoPlays},
    {"SwitchIdiotTarget", "SwitchIdiotTarget", "girl01", false, ExpectAvatarLoads},
    {"SetSceneBackground", "SetSceneBackground", LUMO_SOURCE_DIR "/assets/Textures/studio-background.png", false,
     [](E2eHost& host) {
       const std::string path = LUMO_SOURCE_DIR "/assets/Textures/studio-background.png";
       if (host.twoScenes()) {
         // The kept background component shows the image.
         engine::Node* n = engine::Node::Find("SceneBg", true);
         auto* bg = n ? n->GetComponent<SceneBgController>() : nullptr;
         ASSERT_NE(bg, nullptr);
         EXPECT_TRUE(host.StepUntil([&] { return bg->mainSceneBackgroundTex2d != nullptr; }, 30));
       } else {
         EXPECT_TRUE(HostGot(host, "showLumoLogMsg", "SetSceneBackground[1]，imgPath=" + path));
       }
       ExpectFramesFlow(host);
     }},
    {"SetScreenCaptureType", "SetScreenCaptureType", "1", false,
     [](E2eHost& host) {
       EXPECT_EQ(Api::screenCaptureType, 1);
       host.calls.clear();
       host.Step(12);
       EXPECT_THAT(host.CallsOf("sendScreenCaptureTexture"), Not(IsEmpty()));
       EXPECT_THAT(host.CallsOf("sendScreenCaptureData"), IsEmpty());
     }},
    {"SetScreenOrientation", "SetScreenOrientation", "3", false,
     [](E2eHost& host) {
       host.Step(4);
       EXPECT_EQ(engine::Screen::width(), 960);
       EXPECT_EQ(engine::Screen::height(), 540);
       ExpectFramesFlow(host);
     }},
    {"SetResolution", "SetResolution", "1080x1920", false, ExpectFramesFlow},
    {"SetStatusBarFlags", "SetStatusBarFlags", "true|4278190080|Hidden", false,
     [](E2eHost&) {
       EXPECT_TRUE(engine::SystemBars::dimmed());
       EXPECT_EQ(engine::SystemBars::statusBarState(), engine::SystemBarState::Hidden);
     }},
    {"SetNavigationBarFlags", "SetNavigationBarFlags", "false|16711935|2", false,
     [](E2eHost&) {
       EXPECT_EQ(engine::SystemBars::navigationBarColor(), 16711935u);
       EXPECT_EQ(engine::SystemBars::navigationBarState(), engine::SystemBarState::VisibleOverContent);
     }},
    {"OnReciveBlendShapeData", "OnReciveBlendShapeData", R"({"blendShapes":{"jawOpen":0.5}})", false, ExpectFramesFlow},
    {"OnRecivePoseData", "OnRecivePoseData", R"({"left_shoulder":{"x":0.5,"y":0.5,"z":0.0}})", false,
     ExpectFramesFlow},
    {"SetVideoPlayerTypeForAndroid", "SetVideoPlayerTypeForAndroid", "2", true,
     [](E2eHost&) {
       EXPECT_EQ(Api::videoPlayerTypeForAndroid, 2);
       engine::Node* video = engine::Node::Find("ObjectForVideo", true);
       auto* controller = video ? video->GetComponent<VideoPlayerController>() : nullptr;
       ASSERT_NE(controller, nullptr);
       EXPECT_NE(dynamic_cast<VideoPlayerForDefault*>(controller->videoPlayer.get()), nullptr);
     }},
};

// The scene as a string: a pointer would show in the test names and change from build to build.
class EarlyMessages : public ::testing::TestWithParam<std::tuple<std::string, EarlyCase>> {};

std::vector<EarlyCase> EarlyCasesOf(bool twoScenes) {
  std::vector<EarlyCase> cases;
  for (const EarlyCase& c : kEarly)
    if (twoScenes || !c.twoScenesOnly) cases.push_back(c);
  return cases;
}

auto EarlyCaseName = [](const auto& testInfo) {
  return std::get<0>(testInfo.param) + "_" + std::get<1>(testInfo.param).name;
};
INSTANTIATE_TEST_SUITE_P(AtFrameZero, EarlyMessages,
                         ::testing::Combine(::testing::Values(std::string("LumoScene")), ::testing::ValuesIn(EarlyCasesOf(false))),
                         EarlyCaseName);
INSTANTIATE_TEST_SUITE_P(AtFrameZeroOfTwoScenes, EarlyMessages,
                         ::testing::Combine(::testing::Values(std::string("StartScene")), ::testing::ValuesIn(EarlyCasesOf(true))),
                         EarlyCaseName);

// Each message of the host interface posted before the first frame, handled as it would be
// once started: in the single scene an avatar or video request used to be dropped (while the
// host got the success line), because the bridge had not yet made its controller.
TEST_P(EarlyMessages, TakeEffectOnceStarted) {
  const auto& [scene, c] = GetParam();
  E2eHost host({.scene = scene});
  ASSERT_TRUE(host.started());
  engine::SystemBars::ResetForTests();
  host.Post(c.method, c.argument);
  host.Step(4);
  c.check(host);
}

}  // namespace

namespace {

// Early avatar and video requests are carried out in the order of the last one of each kind,
// so the host ends up with what it asked for last.
TEST(EarlyMessagesInOneScene, TheLastRequestOfEachKindCountsInTheOrderTheyCame) {
  {
    E2eHost host({.scene = "LumoScene"});
    host.Post("SwitchIdiotTarget", "nobody");
    host.Post("PlayVideo", "old.mp4");
    host.Post("SwitchIdiotTarget", "girl01");
    host.Step(4);
    ExpectAvatarLoads(host);
    // The video started (as it would have live) and was stopped by the avatar after it.
    engine::Node* video = engine::Node::Find("ObjectForVideo", true);
    auto* controller = video ? video->GetComponent<VideoPlayerController>() : nullptr;
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->videoPlayer && controller->videoPlayer->IsPlaying());
  }
  {
    E2eHost host({.scene = "LumoScene"});
    host.Post("SwitchIdiotTarget", "girl01");
    host.Post("PlayVideo", "clip.mp4");
    host.Step(4);
    ExpectVideoPlays(host);
    host.Step(60);
    EXPECT_EQ(engine::Node::Find("girl01"), nullptr);
  }
}

}  // namespace
