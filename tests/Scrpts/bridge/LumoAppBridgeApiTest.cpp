/*
 * Drives the static bridge API from both sides: outgoing calls are checked in the recording host's
 * list, incoming ones by the listeners they reach and the static fields they change. Failures to
 * find the activity are read from the captured local log instead, as no host call can be made
 * then. The API's state is static and outlives a test, so the fixture resets it before and after
 * each one. A fresh host is installed every time, which keeps call and read counts starting at
 * zero.
 */
#include "Scrpts/LumoAppBridgeApi.h"

#include <gtest/gtest.h>

#include "tests/Scrpts/bridge/FakeHost.h"
#include "engine/core/Log.h"
#include "engine/core/Runtime.h"
#include "engine/core/Screen.h"
#include "engine/json/JsonValue.h"

using lumo_test::FakeHost;
using Api = LumoAppBridgeApi;

namespace {

class BridgeApiTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::vector<std::string> localLog;
  engine::Log::Token token{};
  void SetUp() override {
    engine::Log::SetConsoleEnabled(false);
    Api::ResetForTests();
    engine::JavaBridge::Set(host);
    token = engine::Log::Subscribe(
        [this](const std::string& m, const std::string&, engine::LogType) { localLog.push_back(m); });
  }
  void TearDown() override {
    // The subscribed lambda captures this fixture, so it must be gone before the fixture is
    // destroyed.
    engine::Log::Unsubscribe(token);
    engine::JavaBridge::Set(nullptr);
    Api::ResetForTests();
  }
};

TEST_F(BridgeApiTest, HiddenModuleDropsGatedCallsOnly) {
  Api::SetVisible(false);
  // 2 x 2 pixels of 4 bytes.
  const std::vector<std::uint8_t> frame(16);
  Api::SendLogMsg("a");
  Api::ShowToastMsg("b");
  Api::SendScreenCaptureData(7, 540, 960);
  Api::SendScreenCaptureData(frame, 2, 2);
  EXPECT_TRUE(host->calls.empty());
  Api::SaveLogMsg("c");
  Api::OnAwake();
  Api::OnInit();
  Api::GC();
  // These four go out although the module is still hidden: visibility gates only the log display,
  // toast and capture calls above.
  EXPECT_EQ(host->Methods(), (std::vector<std::string>{"saveLumoLogMsg", "onLumoAwake", "onLumoInit", "triggerGC"}));
}

TEST_F(BridgeApiTest, FirstFrameAfterAnOrientationFlipIsDropped) {
  Api::SetVisible(true);
  // Far fewer bytes than the sizes below imply; the case is about the width and height passed
  // along, not the content.
  const std::vector<std::uint8_t> frame(8);
  const int sizes[][2] = {{960, 540}, {960, 540}, {540, 960}, {540, 960}};
  for (auto& s : sizes) Api::SendScreenCaptureData(frame, s[0], s[1]);
  // Landscape is sent twice, the first 540 x 960 frame is dropped as a flip, and the second one is
  // sent: widths 960, 960, 540.
  ASSERT_EQ(host->calls.size(), 3u);
  EXPECT_EQ(std::get<std::int32_t>(host->calls[0].args[1]), 960);
  EXPECT_EQ(std::get<std::int32_t>(host->calls[1].args[1]), 960);
  EXPECT_EQ(std::get<std::int32_t>(host->calls[2].args[1]), 540);
  // SetVisible resets the remembered orientation, so the next frame always goes out.
  Api::SetVisible(true);
  // Without the reset this landscape frame would be dropped, as the last one was portrait.
  Api::SendScreenCaptureData(frame, 960, 540);
  EXPECT_EQ(host->calls.size(), 4u);
}

TEST_F(BridgeApiTest, OrientationCodesOutOfRangeReachListenersButLeaveTheScreen) {
  std::vector<int> got;
  // Two sinks of one type share a method and an output list, so removing one listener must match
  // on the object as well as on the method.
  struct Sink {
    std::vector<int>* out;
    void On(int c) { out->push_back(c); }
  } a{&got}, b{&got};
  Api::AddScreenOrientationListener(Api::OrientationListener::Bind(&a, &Sink::On));
  Api::AddScreenOrientationListener(Api::OrientationListener::Bind(&b, &Sink::On));
  Api::AddScreenOrientationListener(nullptr);  // empty entries are skipped
  const auto before = engine::Screen::orientation();
  Api::SetScreenOrientation(0);
  Api::SetScreenOrientation(7);
  EXPECT_EQ(engine::Screen::orientation(), before);
  Api::SetScreenOrientation(3);
  EXPECT_EQ(engine::Screen::orientation(), engine::ScreenOrientation::LandscapeLeft);
  // Each code appears twice, once per sink, and both sinks have seen one code before the next is
  // sent.
  EXPECT_EQ(got, (std::vector<int>{0, 0, 7, 7, 3, 3}));
  // A newly made callback for the same operation of the same object removes the first one.
  Api::RemoveScreenOrientationListener(Api::OrientationListener::Bind(&a, &Sink::On));
  got.clear();
  Api::SetScreenOrientation(1);
  EXPECT_EQ(got, (std::vector<int>{1}));
  // What remains is b's listener and the empty entry, which is skipped on dispatch but still takes
  // a place in the list.
  EXPECT_EQ(Api::screenOrientationListeners.size(), 2u);
}

TEST_F(BridgeApiTest, FaceDataDispatch) {
  Api::OnReciveBlendShapeData("");          // no listener: silent, even when empty
  Api::OnReciveBlendShapeData("{\"a\":1}");
  EXPECT_TRUE(host->calls.empty());
  int received = 0;
  Api::SetReciveBlendShapeDataListener(Api::JsonListener::Of([&](const engine::JsonValue& v) {
    ++received;
    EXPECT_TRUE(v.Has("blendShapes"));
  }));
  // With a listener set, empty input is reported to the host and not passed on. The trailing space
  // is part of the expected message.
  Api::OnReciveBlendShapeData("");
  ASSERT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(host->calls[0].method, "showLumoLogMsg");
  EXPECT_EQ(std::get<std::string>(host->calls[0].args[0]), "接受到的blendShapeJsonData为空 ");
  // Malformed JSON reaches neither the listener nor the host: the call count stays at the one from
  // the empty input.
  Api::OnReciveBlendShapeData("{not json");
  EXPECT_EQ(received, 0);
  EXPECT_EQ(host->calls.size(), 1u);
  Api::OnReciveBlendShapeData(R"({"blendShapes":{"jawOpen":0.5}})");
  EXPECT_EQ(received, 1);
}

TEST_F(BridgeApiTest, ListenerFailureIsSwallowed) {
  Api::SetReciveBlendShapeDataListener(
      Api::JsonListener::Of([](const engine::JsonValue&) { throw std::runtime_error("boom"); }));
  EXPECT_NO_THROW(Api::OnReciveBlendShapeData("{}"));
  // The exception stays inside the API, and the host is not told of it either.
  EXPECT_TRUE(host->calls.empty());
}

TEST_F(BridgeApiTest, ActivityAvailableLateIsFoundThenCached) {
  host->activityAvailable = false;
  Api::SaveLogMsg("early 1");
  Api::SaveLogMsg("early 2");
  const std::string failure =
      "androidActivity 获取失败，类名：com.lumo3d.player.LumoPlayer，目标对象：currentActivity";
  // A failed lookup is not remembered: each call tries again and logs its own failure line.
  EXPECT_EQ(std::count(localLog.begin(), localLog.end(), failure), 2);
  EXPECT_TRUE(host->calls.empty());
  host->activityAvailable = true;
  Api::SaveLogMsg("late");
  host->activityAvailable = false;  // cached: never read again
  Api::SaveLogMsg("later");
  EXPECT_EQ(host->Methods(), (std::vector<std::string>{"saveLumoLogMsg", "saveLumoLogMsg"}));
  // Two failed reads and one that succeeded; the call for "later" used the cached activity and
  // read nothing.
  EXPECT_EQ(host->fieldReads, 3);
}

TEST_F(BridgeApiTest, PlayVideoThenSwitchAvatar) {
  std::string played, switched;
  Api::SetPlayVideoListener(Api::StringListener::Of([&](const std::string& p) { played = p; }));
  Api::SetSwitchIdiotTargetListener(Api::StringListener::Of([&](const std::string& p) { switched = p; }));
  // Each call stores its path, sets the type (1 for a video, 0 for a target) and tells its
  // listener. The switch leaves the video path at "a".
  Api::PlayVideo("a");
  EXPECT_EQ(Api::idiotType, 1);
  Api::SwitchIdiotTarget("b");
  EXPECT_EQ(Api::idiotType, 0);
  EXPECT_EQ(Api::videoPath, "a");
  EXPECT_EQ(Api::idiotPath, "b");
  EXPECT_EQ(played, "a");
  EXPECT_EQ(switched, "b");
  ASSERT_EQ(host->calls.size(), 2u);
  EXPECT_EQ(std::get<std::string>(host->calls[0].args[0]), "LumoAppBridgeApi-->PlayVideo：a");
  EXPECT_EQ(std::get<std::string>(host->calls[1].args[0]), "LumoAppBridgeApi-->SwitchIdiotTarget：b");
}

TEST_F(BridgeApiTest, StateChangesEvenWithoutAnActivity) {
  // The host cannot be reached here, yet the path must still be stored and the listener called.
  host->activityAvailable = false;
  std::string bg;
  Api::SetSetSceneBackgroundListener(Api::StringListener::Of([&](const std::string& p) { bg = p; }));
  Api::SetSceneBackground("x.png");
  EXPECT_EQ(Api::sceneBackgroundPath, "x.png");
  EXPECT_EQ(bg, "x.png");
}

}  // namespace
