// The lumo_* C API with a host sink: host calls reach one C callback, typed and in order, and
// the screen and system-bar requests arrive as named calls with Android's values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/core/Screen.h"
#include "engine/core/SystemBars.h"
#include "engine/host/JavaBridge.h"
#include "engine/host/LocalBridge.h"
#include "engine/host/PlatformRequests.h"
#include "engine/host/lumo_api.h"
#include "tests/engine/host/HostProbe.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the sink saw: one line per call, "method(arg, ...)" with strings quoted.
struct SinkLog {
  std::vector<std::string> calls;
  // Returned from the sink as it stands; anything but 0 makes the host call fail.
  int failWith = 0;
  std::vector<std::int32_t> answerInts;
  bool intsWhatever = false;  // answer ints even when the call asks for something else
};

// Strings are built from pointer and length, not up to a terminator. Byte blocks show only their
// length, so the tests check their size and not their contents.
std::string Describe(const lumo_host_arg& arg) {
  switch (arg.type) {
    case LUMO_ARG_STRING: return "\"" + std::string(arg.string, arg.length) + "\"";
    case LUMO_ARG_INT: return std::to_string(arg.int_value);
    case LUMO_ARG_BOOL: return arg.bool_value ? "true" : "false";
    case LUMO_ARG_BYTES: return "bytes[" + std::to_string(arg.length) + "]";
  }
  return "?";
}

// Has C linkage because it is handed to a C API; the user pointer carries the fixture's log. The
// call is recorded before the result is chosen, so calls that fail are in the log too.
extern "C" int RecordingSink(void* user, const char* method, const lumo_host_arg* args, int count,
                             lumo_return_type returns, lumo_host_result* result) {
  auto& log = *static_cast<SinkLog*>(user);
  std::string line = std::string(method) + "(";
  for (int i = 0; i < count; ++i) line += (i ? ", " : "") + Describe(args[i]);
  log.calls.push_back(line + ")");
  // Normally answers ints only when ints were asked for. With intsWhatever set, a call that wants
  // a string gets ints as well, which provokes the mismatch error.
  if (returns == LUMO_RETURN_INT_ARRAY || log.intsWhatever)
    lumo_host_result_set_ints(result, log.answerInts.data(), log.answerInts.size());
  return log.failWith;
}

class HostSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumo_set_host_sink(RecordingSink, &log);
    // Init comes before the two assignments, as it fills in the whole struct.
    lumo_config_init(&config);
    config.content_path = content.path().c_str();
    config.first_scene = "Probe";
  }
  void TearDown() override {
    // The sink holds a pointer to log, so it is taken out before the fixture's members go away.
    lumo_set_host_sink(nullptr, nullptr);
    engine::JavaBridge::Set(nullptr);
  }

  lumo_test::ProbeContent content;
  SinkLog log;
  lumo_config config{};
};

TEST_F(HostSinkTest, EveryArgumentKindReachesTheSinkInOrderAndResultsComeBack) {
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  lumo_post_message(runtime, "Probe", "Ping", "héllo");
  // Delivers the posted message: HostProbe records it and calls back through the bridge, which
  // makes the first entry in the log.
  lumo_step(runtime, 1);

  auto bridge = engine::JavaBridge::Get();
  auto activity = bridge->GetStaticObjectField("com.lumo3d.player.LumoPlayer", "currentActivity");
  ASSERT_TRUE(activity);
  // An unknown field reads as empty instead of throwing.
  EXPECT_FALSE(bridge->GetStaticObjectField("com.lumo3d.player.LumoPlayer", "other"));
  const std::uint8_t frame[] = {1, 2, 3, 4, 5};
  bridge->CallVoid(*activity, "sendScreenCaptureData", {engine::HostBytes(frame), 540, 960});
  bridge->CallVoid(*activity, "flags", {true, false, std::string_view("")});
  log.answerInts = {720, 1280, 25};
  EXPECT_EQ(bridge->CallIntArray(*activity, "getAIDigitalPeopleVideoInitData", {std::string_view("v")}),
            (std::vector<std::int32_t>{720, 1280, 25}));
  // Nothing set answers null; a kind the call did not ask for is the host's fault.
  EXPECT_EQ(bridge->CallString(*activity, "getAIDigitalPeopleVideoFrameDataAddress", {3}), std::nullopt);
  log.intsWhatever = true;
  EXPECT_THROW(bridge->CallString(*activity, "getAIDigitalPeopleVideoInitData", {std::string_view("v")}),
               engine::HostCallError);

  // The last entry belongs to the call that threw: the sink saw it before its answer was rejected.
  EXPECT_THAT(log.calls, ElementsAre("showLumoLogMsg(\"Ping reached HostProbe: héllo\")",
                                     "sendScreenCaptureData(bytes[5], 540, 960)", "flags(true, false, \"\")",
                                     "getAIDigitalPeopleVideoInitData(\"v\")",
                                     "getAIDigitalPeopleVideoFrameDataAddress(3)",
                                     "getAIDigitalPeopleVideoInitData(\"v\")"));
  lumo_destroy(runtime);
}

TEST_F(HostSinkTest, ACallFromAnotherThreadReachesTheSinkOnTheMainThreadAtTheNextFrame) {
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  lumo_step(runtime, 1);
  // Drops whatever the first frame sent, so the checks below see only the worker's calls.
  log.calls.clear();
  auto bridge = engine::JavaBridge::Get();
  auto activity = bridge->GetStaticObjectField("com.lumo3d.player.LumoPlayer", "currentActivity");
  ASSERT_TRUE(activity);
  std::thread worker([&] {
    // This array is gone once the worker ends, while delivery waits for the next step, so a queued
    // call cannot rely on the caller's memory.
    const std::uint8_t bytes[] = {9, 8};
    bridge->CallVoid(*activity, "saveLumoLogMsg", {std::string_view("from a worker"), 7, engine::HostBytes(bytes)});
    bridge->CallVoid(*activity, "saveLumoLogMsg", {std::string_view("second")});
  });
  worker.join();
  EXPECT_THAT(log.calls, IsEmpty()) << "nothing reaches the sink off the main thread";
  lumo_step(runtime, 1);
  EXPECT_THAT(log.calls, ElementsAre("saveLumoLogMsg(\"from a worker\", 7, bytes[2])", "saveLumoLogMsg(\"second\")"));
  lumo_destroy(runtime);
}

TEST_F(HostSinkTest, AFailingSinkFailsTheCallAsAJavaExceptionWould) {
  log.failWith = 3;
  // No runtime is created here: the bridge is there as soon as the sink is set. The class name is
  // written with slashes this time, and both forms find the activity.
  auto bridge = engine::JavaBridge::Get();
  auto activity = bridge->GetStaticObjectField("com/lumo3d/player/LumoPlayer", "currentActivity");
  ASSERT_TRUE(activity);
  EXPECT_THROW(bridge->CallVoid(*activity, "onLumoInit"), engine::HostCallError);
}

TEST_F(HostSinkTest, TheSinkWinsOverAJavaVmAndRemovingItBringsBackTheBridgeBefore) {
  // SetUp has already installed the sink. It is removed first so that the local bridge is the one
  // in place when the sink goes in again.
  lumo_set_host_sink(nullptr, nullptr);
  auto local = std::make_shared<engine::LocalBridge>();
  engine::JavaBridge::Set(local);
  lumo_set_host_sink(RecordingSink, &log);
  EXPECT_NE(engine::JavaBridge::Get(), local);
  lumo_set_host_sink(nullptr, nullptr);
  EXPECT_EQ(engine::JavaBridge::Get(), local);
}

TEST_F(HostSinkTest, ForcedOrientationsArriveAsActivityInfoValuesOnTheNextFrame) {
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  lumo_step(runtime, 1);
  log.calls.clear();
  using engine::ScreenOrientation;
  const std::pair<ScreenOrientation, const char*> cases[] = {
      {ScreenOrientation::LandscapeLeft, "setRequestedOrientation(0)"},
      {ScreenOrientation::Portrait, "setRequestedOrientation(1)"},
      {ScreenOrientation::LandscapeRight, "setRequestedOrientation(8)"},
      {ScreenOrientation::PortraitUpsideDown, "setRequestedOrientation(9)"},
  };
  for (const auto& [orientation, expected] : cases) {
    engine::Screen::SetOrientation(orientation);
    EXPECT_THAT(log.calls, IsEmpty()) << "handed over at the next frame's start";
    lumo_step(runtime, 1);
    EXPECT_THAT(log.calls, ElementsAre(expected));
    // ElementsAre compares the whole log, so each round has to start from an empty one.
    log.calls.clear();
  }
  lumo_destroy(runtime);
}

TEST_F(HostSinkTest, AutoRotationSwitchesBecomeOneSensorRequestPerFrame) {
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  using engine::Screen;
  // While an orientation is forced, the switches change nothing on a device.
  Screen::SetAutorotateToPortrait(false);
  lumo_step(runtime, 1);
  // The log was not cleared after creation, so this also shows that the first frame sends no
  // orientation request of its own.
  EXPECT_THAT(log.calls, IsEmpty());

  Screen::SetOrientation(engine::ScreenOrientation::AutoRotation);
  // Turns portrait back on, so that all four directions are allowed again, which gives 10.
  Screen::SetAutorotateToPortrait(true);
  lumo_step(runtime, 1);
  EXPECT_THAT(log.calls, ElementsAre("setRequestedOrientation(10)"));
  log.calls.clear();

  // Four switches in one frame: one request, never the orientations in between.
  Screen::SetAutorotateToPortrait(false);
  Screen::SetAutorotateToLandscapeLeft(false);
  Screen::SetAutorotateToLandscapeRight(false);
  Screen::SetAutorotateToPortraitUpsideDown(false);
  lumo_step(runtime, 1);
  EXPECT_THAT(log.calls, ElementsAre("setRequestedOrientation(14)"));
  lumo_destroy(runtime);
}

// Calls the mapping directly, without a runtime or sink, to cover combinations the frame tests
// leave out.
TEST(AndroidScreenOrientation, AutoRotationPicksTheNearestSensorMode) {
  using engine::OrientationRequest;
  using engine::ScreenOrientation;
  // The switches go in the order portrait, upside down, landscape left, landscape right.
  const auto autoWith = [](bool p, bool u, bool l, bool r) {
    return OrientationRequest{ScreenOrientation::AutoRotation, p, u, l, r};
  };
  struct Case {
    OrientationRequest request;
    std::int32_t expected;
  };
  // All four give 10, the two portraits 7, the two landscapes 6. Portrait with both landscapes
  // gives 4. A single direction gives the same value as forcing it, such as 9 for upside down, and
  // none at all gives 14.
  const Case cases[] = {
      {autoWith(true, true, true, true), 10}, {autoWith(true, true, false, false), 7},
      {autoWith(false, false, true, true), 6}, {autoWith(true, false, true, true), 4},
      {autoWith(false, true, false, false), 9}, {autoWith(false, false, false, true), 8},
      {autoWith(false, false, false, false), 14},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::AndroidScreenOrientation(c.request), c.expected);
}

TEST_F(HostSinkTest, BarChangesOfOneFrameArriveAsOneSystemBarsCall) {
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  lumo_step(runtime, 1);
  log.calls.clear();
  using engine::SystemBars;
  SystemBars::SetDimmed(true);
  SystemBars::SetStatusBarColor(0xFF000000u);
  SystemBars::SetStatusBarState(engine::SystemBarState::Hidden);
  // Two frames but one expected call: bars that have not changed are not sent again.
  lumo_step(runtime, 2);
  // Window: FULLSCREEN | LAYOUT_IN_SCREEN | DRAWS_SYSTEM_BAR_BACKGROUNDS (navigation visible),
  // mask of the managed flags; UI: FULLSCREEN | LAYOUT_FULLSCREEN | LAYOUT_STABLE |
  // IMMERSIVE_STICKY | LOW_PROFILE; colours as Java ints.
  const std::string window = std::to_string(static_cast<std::int32_t>(0x80000500u));
  const std::string mask = std::to_string(static_cast<std::int32_t>(0x8C000D00u));
  // 0x1505 prints as 5381, and -16777216 is 0xFF000000, opaque black, read as a signed int.
  EXPECT_THAT(log.calls, ElementsAre("setSystemBars(" + window + ", " + mask + ", " + std::to_string(0x1505) +
                                     ", -16777216, -16777216)"));

  log.calls.clear();
  SystemBars::SetNavigationBarState(engine::SystemBarState::Hidden);
  SystemBars::SetDimmed(false);
  lumo_step(runtime, 1);
  // Two changes in one frame again make a single call.
  ASSERT_EQ(log.calls.size(), 1u);
  const auto bars = engine::ToAndroidSystemBars(SystemBars::CurrentRequest());
  // The status bar is still hidden from before. Hiding the navigation bar adds 0x200 and 0x2, and
  // ending the dimming drops 0x1, so 0x1505 becomes 0x1706.
  EXPECT_EQ(bars.systemUiVisibility, 0x1000 | 0x400 | 0x200 | 0x100 | 0x4 | 0x2);
  lumo_destroy(runtime);
}

TEST_F(HostSinkTest, ScreenSizeChangesBetweenFramesAndBadSizesAreRefused) {
  config.screen_width = 540;
  config.screen_height = 960;
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  lumo_step(runtime, 1);
  lumo_set_screen_size(runtime, 960, 540);
  // Read without a step in between: a new size takes effect at once.
  EXPECT_EQ(engine::Screen::width(), 960);
  EXPECT_EQ(engine::Screen::height(), 540);
  lumo_set_screen_size(runtime, 0, 540);
  // One bad side refuses the whole size, so a zero or negative value leaves both sides at 960 by
  // 540.
  lumo_set_screen_size(runtime, 960, -1);
  EXPECT_EQ(engine::Screen::width(), 960);
  EXPECT_EQ(engine::Screen::height(), 540);
  lumo_destroy(runtime);
}

}  // namespace
