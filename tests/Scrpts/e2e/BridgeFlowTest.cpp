// The module end to end, as a host app drives it: the C API starts it on a scene file, host
// messages go in by node name, and the host sees only its activity's calls. Every flow runs in
// both arrangements: one scene (LumoScene) and start scene + main scene (StartScene).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Scrpts/GetTextureRender.h"
#include "Scrpts/LumoAppBridge.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/MainScene.h"
#include "Scrpts/Motion/BlendShapeValueMotion.h"
#include "Scrpts/Motion/TransformEulerAnglesValueMotion.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "engine/core/Application.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "engine/core/Screen.h"
#include "engine/core/SystemBars.h"
#include "engine/render/Texture2D.h"
#include "tests/Scrpts/e2e/E2eHost.h"

namespace {

using e2e::E2eHost;
using e2e::FaceMessage;
using e2e::SceneLoaded;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Not;
using Api = LumoAppBridgeApi;

// Looks the component up anew on each call, so no test keeps a pointer across a scene change. Null
// if the node or its component is not there.
GetTextureRender* Output() {
  engine::Node* n = engine::Node::Find("TextureRenderObj", true);
  return n ? n->GetComponent<GetTextureRender>() : nullptr;
}

// Face targets run on a scale of 0 to 100, so -1 cannot be mistaken for one and stands for a face
// value without a motion.
float Target(const std::string& face) {
  auto* m = ValueMotionMgr::GetMotionAs<BlendShapeValueMotion>(e2e::MotionKeyFor(face));
  return m ? m->targetValue : -1.0f;
}

// The map holds motions of several types through base pointers, so both the key and the type have
// to match. Without a head motion the result is a default quaternion.
engine::Quaternion HeadTarget() {
  for (const auto& [key, motion] : ValueMotionMgr::motionMap)
    if (auto* t = dynamic_cast<TransformEulerAnglesValueMotion*>(motion.get()); t && key == "Head") return t->targetValue;
  return {};
}

// Distances between neighbouring sends within from..to, both ends included: sends at 10, 12, 14
// and 20 with the window 11..20 give 2 and 6. Fewer than two sends give an empty list, which
// Each() accepts, so a window has to be wide enough to hold several.
std::vector<long long> Gaps(const std::vector<long long>& frames, long long from, long long to) {
  std::vector<long long> inWindow;
  for (long long f : frames)
    if (f >= from && f <= to) inWindow.push_back(f);
  std::vector<long long> gaps;
  for (std::size_t i = 1; i < inWindow.size(); ++i) gaps.push_back(inWindow[i] - inWindow[i - 1]);
  return gaps;
}

// The angles are strings on purpose: as plain JSON numbers they would not turn the head, see
// OrientationAngleAsJsonNumber.
const std::string kSmile = FaceMessage({{"jawOpen", 0.9}, {"mouthSmile_L", 0.8}, {"eyeBlink_L", 1.0}}, "0.2", "0.3", "0.1");

class BothArrangements : public ::testing::TestWithParam<const char*> {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may rely on a started host
  // and a non-empty lastFrame.
  void SetUp() override {
    host = std::make_unique<E2eHost>(e2e::HostOptions{.scene = GetParam()});
    ASSERT_TRUE(host->started());
    // Start-up done (in two scenes the main scene is up) and the first frame handed over.
    ASSERT_TRUE(host->StepUntil([&] { return !host->lastFrame.empty(); }, 10));
  }
  std::unique_ptr<E2eHost> host;
};

INSTANTIATE_TEST_SUITE_P(Arrangements, BothArrangements, ::testing::Values("LumoScene", "StartScene"),
                         [](const auto& p) { return std::string(p.param); });

TEST_P(BothArrangements, StartUpNoticesReachTheHostOnceAndInOrder) {
  std::vector<std::string> notices;
  // Other host calls are left out, so ElementsAre below checks the number and order of these two
  // notices alone.
  for (const auto& m : host->Methods())
    if (m == "onLumoAwake" || m == "onLumoInit") notices.push_back(m);
  if (host->twoScenes()) {
    EXPECT_THAT(notices, ElementsAre("onLumoAwake", "onLumoInit"));
    EXPECT_TRUE(SceneLoaded("MainScene"));
  } else {
    EXPECT_THAT(notices, ElementsAre("onLumoInit"));
  }
  EXPECT_THAT(host->FrameSendFrames(), Not(IsEmpty())) << "capture runs from the start";
}

// The whole road of face data: the avatar appears, face messages change the frames, fifteen
// frames after the last one the face goes back to neutral, and once the keep-capturing counter
// has run out the host only gets a re-send every sixth frame.
TEST_P(BothArrangements, AvatarFaceDataNeutralReturnAndIdleCapture) {
  // A copy, because lastFrame is replaced by later hand-offs.
  const auto background = host->lastFrame;
  ASSERT_FALSE(background.empty());
  ASSERT_TRUE(host->SwitchAvatar("girl01"));
  host->Step(3);
  EXPECT_GT(e2e::Compare(background, host->lastFrame).differingShare, 0.05) << "the avatar is in the frame";
  ASSERT_FALSE(e2e::MotionKeyFor("jawOpen").empty());

  host->Step(240);  // capture window and keep-capturing counter both run out
  const auto neutral = host->lastFrame;
  // The neutral targets are read before any face message, so that the return to neutral can be
  // checked against what this avatar really uses and not against an assumed zero.
  const float neutralJaw = Target("jawOpen");
  const engine::Quaternion neutralHead = HeadTarget();
  // 60 frames hold about ten re-sends. Gaps of exactly 6 show that the window and the counter have
  // both run out.
  EXPECT_THAT(Gaps(host->FrameSendFrames(), host->frame() - 60, host->frame()), Each(Eq(6)));

  const long long faceStart = host->frame();
  for (int i = 0; i < 20; ++i) {
    host->Post("OnReciveBlendShapeData", kSmile);
    host->Step(1);
  }
  const long long lastFace = host->frame() - 1;  // the frame that handled the last message
  // The message carries 0.9 and the motion's target is a percentage, hence 90.
  EXPECT_FLOAT_EQ(Target("jawOpen"), 90.0f);
  EXPECT_FALSE(HeadTarget() == neutralHead);
  EXPECT_GT(e2e::Compare(neutral, host->lastFrame).clearlyDifferingShare, 0.01) << "the face moved";
  // The check starts four frames late, because the change from the idle rhythm of 6 to the active
  // one of 2 may leave one irregular gap at the beginning.
  EXPECT_THAT(Gaps(host->FrameSendFrames(), faceStart + 4, lastFace), Each(Eq(2)));

  // The frame that handles the last message already counts as 1, so 13 more make 14 and the next
  // makes 15, the frame in which the neutral face returns.
  EXPECT_EQ(host->InterruptedFrames(), 1);
  host->Step(13);
  EXPECT_EQ(host->InterruptedFrames(), 14);
  EXPECT_FLOAT_EQ(Target("jawOpen"), 90.0f) << "still the face of the last message";
  host->Step(1);
  EXPECT_EQ(host->InterruptedFrames(), 15);
  EXPECT_FLOAT_EQ(Target("jawOpen"), neutralJaw) << "fifteen frames after the last message";
  EXPECT_TRUE(HeadTarget() == neutralHead);

  // The counter counts down from the 16th idle frame on in one scene, at once in two.
  const long long idleFrom = lastFace + (host->twoScenes() ? 60 : 75);
  // The counter is worth 60 frames. In two scenes they follow the last message directly; in one
  // scene 15 frames pass first, giving 75.
  host->StepUntil([&] { return host->frame() > idleFrom; }, 200);
  EXPECT_EQ(Output()->stopSendScreenImgCount, 0);
  host->Step(80);
  const auto sends = host->FrameSendFrames();
  // The two frames left out at each end, and the eight after idleFrom on the next line, keep the
  // single uneven gap at the change of rhythm out of both windows.
  EXPECT_THAT(Gaps(sends, lastFace + 2, idleFrom - 2), Each(Eq(2)));
  EXPECT_THAT(Gaps(sends, idleFrom + 8, host->frame()), Each(Eq(6)));
  const auto settled = e2e::Compare(neutral, host->lastFrame);
  // A debugging aid: if the variable names an existing folder, both frames are written there as
  // raw RGBA. The result of the test does not depend on it.
  if (const char* dump = std::getenv("LUMO_E2E_DUMP")) {
    std::ofstream(std::string(dump) + "/neutral.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(neutral.data()), static_cast<std::streamsize>(neutral.size()));
    std::ofstream(std::string(dump) + "/settled.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(host->lastFrame.data()), static_cast<std::streamsize>(host->lastFrame.size()));
  }
  // Back to the neutral face: the eased rotations end a hair off their rest, which moves a few
  // edge pixels and nothing else.
  EXPECT_LT(settled.clearlyDifferingShare, 0.001) << "back to the neutral face";
}

TEST_P(BothArrangements, HideAndShowTwiceKeepsOneSetOfListeners) {
  ASSERT_TRUE(host->SwitchAvatar("girl01"));
  host->Step(3);  // the body-pose component starts
  // The main scene's listener (two scenes) and the body-pose component's (both arrangements).
  const std::size_t shown = Api::screenOrientationListeners.size();
  EXPECT_EQ(shown, host->twoScenes() ? 2u : 1u);
  // Two rounds, because a listener left behind by the first hide would only show as a higher count
  // after the next show.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    host->Post("SetLumoVisibleState", "false");
    host->Step(3);
    EXPECT_FALSE(Api::lumoIsVisible);
    // With two scenes, hiding swaps the main scene for an empty one at 1 frame per second. Its
    // listeners must go with it, or a later host message would call into destroyed objects.
    if (host->twoScenes()) {
      EXPECT_TRUE(SceneLoaded("EmptyScene"));
      EXPECT_FALSE(SceneLoaded("MainScene"));
      EXPECT_EQ(engine::Application::targetFrameRate(), 1);
      EXPECT_TRUE(Api::screenOrientationListeners.empty());
      EXPECT_FALSE(Api::reciveBlendShapeDataListener);
      EXPECT_FALSE(Api::switchIdiotTargetListener);
      EXPECT_FALSE(Api::playVideoListener);
      EXPECT_FALSE(Api::setSceneBackgroundListener);
    }
    // Taken after the hide has had three frames to work, so a frame that was already on its way is
    // not counted against it.
    const auto sendsWhileHidden = host->FrameSendFrames().size();
    host->Step(10);
    EXPECT_EQ(host->FrameSendFrames().size(), sendsWhileHidden) << "no frames while hidden";

    host->Post("SetLumoVisibleState", "true");
    host->Step(1);
    if (host->twoScenes()) {
      // Emptied first, so that motions left from the first load cannot end the wait early. A
      // filled map then means that the avatar was loaded again, without a new switch message from
      // the host.
      ValueMotionMgr::Reset();
      ASSERT_TRUE(host->StepUntil([] { return !ValueMotionMgr::motionMap.empty(); }, 120)) << "avatar reloaded";
      EXPECT_EQ(engine::Application::targetFrameRate(), 30);
      EXPECT_TRUE(Api::reciveBlendShapeDataListener);
      EXPECT_TRUE(Api::switchIdiotTargetListener);
      EXPECT_TRUE(Api::playVideoListener);
      EXPECT_TRUE(Api::setSceneBackgroundListener);
    }
    const auto sendsBeforeShow = host->FrameSendFrames().size();
    host->Step(4);
    EXPECT_EQ(Api::screenOrientationListeners.size(), shown);
    // The routine stops while hidden, so new frames within four steps show that it was started
    // again.
    EXPECT_GT(host->FrameSendFrames().size(), sendsBeforeShow) << "frames again once shown";
  }
}

TEST_P(BothArrangements, FaceMessageWhileHiddenWritesNothing) {
  ASSERT_TRUE(host->SwitchAvatar("girl01"));
  host->Post("SetLumoVisibleState", "false");
  host->Step(3);
  const float jaw = Target("jawOpen");
  // Earlier calls and lines are dropped, so the checks below see only what the two messages
  // caused, the second of them empty.
  host->Clear();
  host->Post("OnReciveBlendShapeData", kSmile);
  host->Post("OnReciveBlendShapeData", "");
  host->Step(3);
  EXPECT_THAT(host->Methods(), IsEmpty());
  EXPECT_THAT(host->lines, IsEmpty());
  // With two scenes the main scene is unloaded while hidden, so only the single scene has a jaw
  // target worth comparing.
  if (!host->twoScenes()) {
    EXPECT_FLOAT_EQ(Target("jawOpen"), jaw);
  }
}

TEST_P(BothArrangements, VisibilityArgumentsAreParsedAndRepeatsAreSilent) {
  struct Case {
    const char* arg;
    bool visible;
  };
  // Only the word "true" shows the module, in any letter case and with blanks around it; anything
  // else hides it, "1" and "yes" included. From the second case on each argument flips the state
  // left by the one before, so an ignored message would fail the check.
  const Case cases[] = {{"false", false}, {" TRUE ", true}, {"1", false}, {"true", true},
                        {"yes", false},   {"True", true},   {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    host->Post("SetLumoVisibleState", c.arg);
    host->Step(2);
    EXPECT_EQ(Api::lumoIsVisible, c.visible);
  }
  host->Clear();
  // The last case above, the empty string, left the module hidden, so this is a repeat and must
  // cause neither a log line nor a host call.
  host->Post("SetLumoVisibleState", "FALSE");  // already hidden
  host->Step(2);
  EXPECT_EQ(host->CountLines("SetLumoVisibleState--->"), 0);
  EXPECT_THAT(host->Methods(), IsEmpty());
}

TEST_P(BothArrangements, BarFlagsReachTheSystemBars) {
  using engine::SystemBars;
  using engine::SystemBarState;
  // Before each case the bars hold values no case sets, so a field that is not applied shows.
  constexpr std::uint32_t kUntouched = 0x12345678u;
  // What one flags string must change. An empty optional means that the value set before the call
  // has to stay.
  struct Case {
    const char* flags;
    std::optional<bool> dimmed;
    std::optional<std::uint32_t> colour;
    std::optional<SystemBarState> state;
  };
  // The fields are dimmed|colour|state. With fewer than three, nothing is applied. With three,
  // each is judged alone: a blank or unreadable field is skipped and the others still count.
  // "FALSE" works in any letter case, but "hidden" is no state name, while the number 3 is
  // accepted as a state.
  const Case cases[] = {{"true|4278190080|Hidden", true, 4278190080u, SystemBarState::Hidden},
                        {"true|4278190080", {}, {}, {}},
                        {" | |Visible", {}, {}, SystemBarState::Visible},
                        {"x|y|hidden", {}, {}, {}},
                        {"FALSE|16777215|3", false, 16777215u, SystemBarState::TranslucentOverContent},
                        {"true|-1|Gone", true, {}, {}}};
  for (const char* method : {"SetStatusBarFlags", "SetNavigationBarFlags"}) {
    const bool status = std::string(method) == "SetStatusBarFlags";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.flags);
      // Starts from the opposite of the expected value, so that a flag which is not applied cannot
      // pass by chance.
      const bool untouchedDimmed = c.dimmed ? !*c.dimmed : false;
      SystemBars::SetDimmed(untouchedDimmed);
      SystemBars::SetStatusBarColor(kUntouched);
      SystemBars::SetNavigationBarColor(kUntouched);
      SystemBars::SetStatusBarState(SystemBarState::Unknown);
      SystemBars::SetNavigationBarState(SystemBarState::Unknown);
      host->Post(method, c.flags);
      host->Step(1);
      EXPECT_EQ(SystemBars::dimmed(), c.dimmed.value_or(untouchedDimmed));
      EXPECT_EQ(status ? SystemBars::statusBarColor() : SystemBars::navigationBarColor(), c.colour.value_or(kUntouched));
      EXPECT_EQ(status ? SystemBars::statusBarState() : SystemBars::navigationBarState(),
                c.state.value_or(SystemBarState::Unknown));
      // The other bar must keep its values, which catches a method that writes to the wrong bar or
      // to both.
      EXPECT_EQ(status ? SystemBars::navigationBarColor() : SystemBars::statusBarColor(), kUntouched);
      EXPECT_EQ(status ? SystemBars::navigationBarState() : SystemBars::statusBarState(), SystemBarState::Unknown);
      // The line is expected for each case, including those whose flags change nothing.
      EXPECT_TRUE(host->HasLine(std::string("LumoAppBridge:: ") + method + "-----》flags=" + c.flags));
    }
  }
}

// Orientation "abc" is code 0: the screen keeps its orientation and every listener hears 0;
// in two scenes the main scene's listener locks capture until the screen size changes.
TEST_P(BothArrangements, OrientationThatIsNotANumberIsCodeZero) {
  std::vector<int> heard;
  int token = 0;
  // The address of token and the name together identify the listener, which is how the call at the
  // end finds it again with a null function. It has to be removed there, because the lambda refers
  // to the local vector while the list belongs to the static Api.
  Api::AddScreenOrientationListener(Api::OrientationListener::Named(&token, "heard", [&](int c) { heard.push_back(c); }));
  const auto before = engine::Screen::orientation();
  host->Post("SetScreenOrientation", "abc");
  host->Step(2);
  EXPECT_THAT(heard, ElementsAre(0));
  EXPECT_EQ(engine::Screen::orientation(), before);
  EXPECT_EQ(engine::Screen::width(), 540);
  // Nothing turns on code 0, so the size does not change and the lock stays on until the real turn
  // below.
  if (host->twoScenes()) {
    EXPECT_TRUE(Output()->isScreenOrientationChangedLock);
  }

  host->Post("SetScreenOrientation", "3");  // landscape: the screen turns, the lock clears
  // The turn, the texture reset and the next capture each need a frame or so, hence several steps
  // before the last call is examined.
  host->Step(8);
  EXPECT_THAT(heard, ElementsAre(0, 3));
  EXPECT_EQ(engine::Screen::width(), 960);
  EXPECT_FALSE(Output()->isScreenOrientationChangedLock);
  const auto* last = host->CallsOf("sendScreenCaptureData").back();
  EXPECT_EQ(last->width, 960);
  EXPECT_EQ(last->height, 540);
  Api::RemoveScreenOrientationListener(Api::OrientationListener::Named(&token, "heard", nullptr));
}

// Video frames carry the product logo in the top rows, mirrored like the rest of the frame.
TEST_P(BothArrangements, VideoFramesCarryTheLogo) {
  host->Post("PlayVideo", "clip.mp4");
  host->Step(6);
  ASSERT_EQ(Api::idiotType, 1);
  GetTextureRender* output = Output();
  ASSERT_NE(output, nullptr);
  ASSERT_NE(output->texLogo, nullptr) << "the scene names the logo";
  const engine::Texture2D& logo = *output->texLogo;
  // Cleared so that the wait ends on a frame handed over in video mode, not on an older one.
  host->lastFrame.clear();
  ASSERT_TRUE(host->StepUntil([&] { return !host->lastFrame.empty(); }, 10));
  const int width = host->lastFrameWidth, height = host->lastFrameHeight;
  ASSERT_LE(logo.height(), height);
  int checked = 0;
  for (int y = 0; y < logo.height(); ++y)
    for (int x = 0; x < logo.width(); ++x) {
      const engine::Color c = logo.GetPixel(x, y);
      // Only bright, nearly opaque pixels are checked, because elsewhere the result depends mostly
      // on the video behind the logo.
      if (c.a < 0.85f || c.r < 0.9f) continue;  // the white letters
      const int column = logo.width() - 1 - x, row = height - logo.height() + y;
      const std::uint8_t red = host->lastFrame[(static_cast<std::size_t>(row) * width + column) * 4];
      // Blending adds the background's share to colour times alpha, so that product is a lower
      // limit whatever the video shows. The 2 allows for rounding.
      EXPECT_GE(red, static_cast<int>(c.r * c.a * 255) - 2) << "logo pixel " << x << "," << y;
      ++checked;
    }
  // Guards against a logo without matching pixels, with which the loop would check nothing and
  // still pass.
  EXPECT_GT(checked, 100);
}

// One scene: a message without "blendShapes" changes nothing, counters included. Two scenes:
// the main scene resets its counters before it reads the message.
TEST_P(BothArrangements, FaceMessageWithoutBlendShapes) {
  ASSERT_TRUE(host->SwitchAvatar("girl01"));
  host->Step(30);
  const int before = host->InterruptedFrames();
  const float jaw = Target("jawOpen");
  host->Post("OnReciveBlendShapeData", R"({"orientation":{"x":"0.5","y":"0","z":"0"}})");
  host->Step(1);
  EXPECT_FLOAT_EQ(Target("jawOpen"), jaw);
  // One scene keeps counting from before, while the main scene has set the counter to 0 and this
  // frame makes it 1. The jaw target stays the same in both.
  EXPECT_EQ(host->InterruptedFrames(), host->twoScenes() ? 1 : before + 1);
}

// "x" as a JSON number: the face values are applied, the head stays, and (one scene) the
// counters keep running.
TEST_P(BothArrangements, OrientationAngleAsJsonNumber) {
  ASSERT_TRUE(host->SwitchAvatar("girl01"));
  host->Step(30);
  const int before = host->InterruptedFrames();
  // Read before any message with angles, so this is the head's rest position, looking straight
  // ahead; the last part of the test compares with it again.
  const engine::Quaternion head = HeadTarget();
  host->Post("OnReciveBlendShapeData", R"({"blendShapes":{"jawOpen":0.5},"orientation":{"x":0.5}})");
  host->Step(1);
  EXPECT_FLOAT_EQ(Target("jawOpen"), 50.0f);
  EXPECT_TRUE(HeadTarget() == head);
  // In one scene the counter runs on although the jaw value was taken, so the reset comes after
  // the angles have been read.
  EXPECT_EQ(host->InterruptedFrames(), host->twoScenes() ? 1 : before + 1);

  // An "orientation" without "x" turns the head to straight ahead.
  host->Post("OnReciveBlendShapeData", FaceMessage({{"jawOpen", 0.1}}, "0.3", "0.3", "0.3"));
  host->Step(1);
  EXPECT_FALSE(HeadTarget() == head);
  // The "y" given here has no effect: without "x" the whole orientation counts as absent and the
  // head returns to rest.
  host->Post("OnReciveBlendShapeData", R"({"blendShapes":{"jawOpen":0.2},"orientation":{"y":"0.4"}})");
  host->Step(1);
  EXPECT_TRUE(HeadTarget() == head);
  // This message is read to its end, so the counter restarts in both arrangements.
  EXPECT_EQ(host->InterruptedFrames(), 1);
}

// ---- two-scene arrangement only ----------------------------------------------------------

class TwoScenes : public ::testing::Test {
 protected:
  // No frame is stepped here, unlike in BothArrangements, so a test can post messages before
  // start-up has run.
  void SetUp() override {
    host = std::make_unique<E2eHost>(e2e::HostOptions{.scene = "StartScene"});
    ASSERT_TRUE(host->started());
  }
  std::unique_ptr<E2eHost> host;
};

TEST_F(TwoScenes, HidingBeforeStartUpLoadsNoScene) {
  host->Post("SetLumoVisibleState", "false");
  host->Step(5);
  EXPECT_FALSE(SceneLoaded("MainScene"));
  EXPECT_FALSE(SceneLoaded("EmptyScene"));
  EXPECT_THAT(host->Methods(), Contains("onLumoInit"));
  // isStarted=False shows that the hide came in before start-up. The two spellings of "false" are
  // part of the line and have to match exactly.
  EXPECT_TRUE(host->HasLine("showLumoLogMsg--》SetLumoVisibleState--->isVisible=false,isStarted=False"));
  host->Post("SetLumoVisibleState", "true");
  host->Step(2);
  EXPECT_TRUE(SceneLoaded("MainScene"));
}

TEST_F(TwoScenes, PlayVideoWhileHiddenPlaysWhenShown) {
  host->Step(2);
  host->Post("SetLumoVisibleState", "false");
  host->Step(2);
  host->Post("PlayVideo", "clip.mp4");
  host->Step(2);
  // While hidden the request is only remembered: mode and path are kept in the static Api, and the
  // host is not asked for video data until the main scene starts.
  EXPECT_THAT(host->CallsOf("getAIDigitalPeopleVideoInitData"), IsEmpty());
  EXPECT_EQ(Api::idiotType, 1);
  EXPECT_EQ(Api::videoPath, "clip.mp4");

  host->Post("SetLumoVisibleState", "true");
  host->Step(3);
  const auto inits = host->CallsOf("getAIDigitalPeopleVideoInitData");
  // Exactly one call, so the remembered request is not carried out twice when the main scene
  // loads.
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0]->text, "clip.mp4");
  bool startLine = false;
  for (auto* c : host->CallsOf("saveLumoLogMsg")) startLine |= c->text == "MainScene--->Start--(Video) currPath=clip.mp4";
  EXPECT_TRUE(startLine);
  engine::Node* video = engine::Node::Find("ObjectForVideo", true);
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video->activeSelf());
}

TEST_F(TwoScenes, AvatarSwitchedWhileHiddenLoadsWhenShown) {
  host->Step(2);
  host->Post("SetLumoVisibleState", "false");
  host->Step(2);
  host->Post("SwitchIdiotTarget", "girl01");
  host->Step(5);
  // No avatar was loaded before the hide, so an empty map shows that the switch was stored but not
  // carried out.
  EXPECT_TRUE(ValueMotionMgr::motionMap.empty());
  host->Post("SetLumoVisibleState", "true");
  EXPECT_TRUE(host->StepUntil([] { return !ValueMotionMgr::motionMap.empty(); }, 120));
}

TEST_F(TwoScenes, ErrorsInTheEngineLogAreForwardedOnceWithTheirStackTrace) {
  host->Step(2);
  host->Clear();
  engine::Log::Warning("just a warning");
  engine::Log::Info("an ordinary line");
  // No step follows before the check, so forwarding has to happen inside the logging call itself
  // and not at the next frame.
  engine::Log::Write(engine::LogType::Error, "boom", "at Avatar.Load()");
  engine::Log::Exception("bad state", "at Video.Play()");
  std::vector<std::string> saved;
  for (auto* c : host->CallsOf("saveLumoLogMsg")) saved.push_back(c->text);
  // Two entries for four lines: the warning and the ordinary line stay local, while errors and
  // exceptions go out with the stack trace after a line break.
  EXPECT_THAT(saved, ElementsAre("错误捕获：boom\nat Avatar.Load()", "错误捕获：bad state\nat Video.Play()"));
  EXPECT_TRUE(host->HasLine("捕获到一个错误：boom\nat Avatar.Load()"));
}

// The single scene has nothing that passes engine errors on, so the same line as above must cause
// no host call.
TEST(OneScene, ErrorsInTheEngineLogAreNotForwarded) {
  E2eHost host({.scene = "LumoScene"});
  host.Step(2);
  host.Clear();
  engine::Log::Write(engine::LogType::Error, "boom", "at Avatar.Load()");
  EXPECT_THAT(host.CallsOf("saveLumoLogMsg"), IsEmpty());
}

}  // namespace

namespace {

// The host's saved log fails: the forwarded error is reported locally, the failure does not
// reach the code that wrote the line, and the failure's own lines are not forwarded again.
TEST_F(TwoScenes, ForwardingSurvivesAHostWhoseSavedLogFails) {
  host->Step(2);
  int attempts = 0;
  host->bridge().SetHandler(*engine::JavaBridge::Get()->GetStaticObjectField("com/lumo3d/player/LumoPlayer",
                                                                              "currentActivity"),
                            "saveLumoLogMsg", [&](std::span<const engine::HostArg>) -> engine::HostValue {
                              ++attempts;
                              // An error logged while an error is being forwarded would call this
                              // handler again, and so on without end, unless nested lines are held
                              // back. attempts staying at 1 shows that they are.
                              engine::Log::Error("host log is full");
                              throw engine::HostCallError("java.io.IOException: full");
                            });
  // Any code may write a log line, so a failing host must not turn that into an exception for the
  // writer.
  EXPECT_NO_THROW(engine::Log::Write(engine::LogType::Error, "boom", "at A.b()"));
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(host->CountLines("StartScene: saveLumoLogMsg failed: java.io.IOException: full"), 1);
}

}  // namespace
