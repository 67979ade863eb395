// The lumo_* C API with an in-process host (LocalBridge).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/Application.h"
#include "engine/core/Screen.h"
#include "engine/host/LocalBridge.h"
#include "engine/host/lumo_api.h"
#include "tests/engine/host/HostProbe.h"

namespace {

using ::testing::ElementsAre;

// Uses the C API the way an embedding host does: fill a config, create a runtime, post messages,
// step or run it, then destroy it. SetUp installs an in-process bridge with a current activity
// before any runtime exists, so a component's answer can be read from the recorded calls. Messages
// may be posted from any thread but wait for a frame on the thread that created the runtime. Only
// one runtime can exist at a time, so each test destroys its own before TearDown removes the
// bridge.
class LumoApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = std::make_shared<engine::LocalBridge>();
    activity.emplace(bridge->CreateObject("activity"));
    bridge->SetStaticField("com/lumo3d/player/LumoPlayer", "currentActivity", *activity);
    bridge->SetVoidHandler(*activity, "showLumoLogMsg");
    bridge->SetRecording(true);
    engine::JavaBridge::Set(bridge);
    // Fills in the defaults first, so the values set afterwards are the ones that count.
    lumo_config_init(&config);
    config.content_path = content.path().c_str();
    config.first_scene = "Probe";
  }
  void TearDown() override { engine::JavaBridge::Set(nullptr); }

  lumo_test::ProbeContent content;
  std::shared_ptr<engine::LocalBridge> bridge;
  std::optional<engine::HostObject> activity;
  lumo_config config{};
};

TEST_F(LumoApiTest, MessagePostedFromAnotherThreadReachesTheComponentOnTheNextFrame) {
  config.screen_width = 540;
  config.screen_height = 960;
  config.target_frame_rate = 25;
  config.persistent_data_path = "/tmp/lumo-persistent";
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(engine::Screen::width(), 540);
  EXPECT_EQ(engine::Screen::height(), 960);
  EXPECT_EQ(engine::Application::targetFrameRate(), 25);
  EXPECT_EQ(engine::Application::persistentDataPath(), "/tmp/lumo-persistent");

  // A plain int is enough, because this thread reads it only after the join. Each accepted post
  // adds 1, so two accepted posts make 2.
  int posted = 0;
  std::thread host([&] {
    posted += lumo_post_message(runtime, "Probe", "Ping", "{\"a\":1}");
    posted += lumo_post_message(runtime, "Probe", "Ping", nullptr);
  });
  host.join();
  EXPECT_EQ(posted, 2);
  EXPECT_TRUE(lumo_test::Probe().pings.empty()) << "delivered only inside a frame";

  // One frame delivers both waiting messages in the order they were posted, and the null one
  // arrives as an empty string.
  lumo_step(runtime, 1);
  EXPECT_THAT(lumo_test::Probe().pings, ElementsAre("{\"a\":1}", ""));
  EXPECT_TRUE(lumo_test::Probe().allOnMainThread);
  EXPECT_EQ(lumo_frame_count(runtime), 1);
  const auto calls = bridge->TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(DescribeHostCall(calls[0]), "activity.showLumoLogMsg(\"Ping reached HostProbe: {\"a\":1}\")");

  lumo_destroy(runtime);
  EXPECT_EQ(lumo_test::Probe().quits, 1);
  // The old handle is only compared with what is running: a late post returns 0 and the frame
  // count reads 0.
  EXPECT_EQ(lumo_post_message(runtime, "Probe", "Ping", "late"), 0);
  EXPECT_EQ(lumo_frame_count(runtime), 0);
}

TEST_F(LumoApiTest, CreateIsRefusedWithoutASceneAndWhileARuntimeExists) {
  config.first_scene = "NoSuchScene";
  // A failed create must leave no runtime behind, or the valid create below would be refused.
  EXPECT_EQ(lumo_create(&config), nullptr);
  EXPECT_EQ(lumo_create(nullptr), nullptr);

  config.first_scene = "Probe";
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(lumo_create(&config), nullptr);
  lumo_destroy(runtime);

  // Once destroyed, the engine starts again as a fresh process would.
  lumo_runtime* again = lumo_create(&config);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(lumo_frame_count(again), 0);
  lumo_destroy(again);
}

TEST_F(LumoApiTest, MainThreadOperationsFromAnotherThreadAreRefused) {
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  lumo_post_message(runtime, "Probe", "Ping", "x");
  std::thread other([&] {
    // Both calls must do nothing on this thread. The message is still waiting after the join, and
    // the later step still works, so neither a frame nor the destroy took place.
    lumo_step(runtime, 1);
    lumo_destroy(runtime);
  });
  other.join();
  EXPECT_TRUE(lumo_test::Probe().pings.empty());
  lumo_step(runtime, 1);
  EXPECT_THAT(lumo_test::Probe().pings, ElementsAre("x"));
  lumo_destroy(runtime);
}

TEST_F(LumoApiTest, RunStopsWhenAnotherThreadQuits) {
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  std::thread host([&] {
    lumo_post_message(runtime, "Probe", "Ping", "running");
    // Gives the loop time for several frames before the quit, which the frame count check below
    // needs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lumo_quit(runtime);
  });
  lumo_run(runtime);  // on the virtual clock: frames as fast as they run
  host.join();
  EXPECT_THAT(lumo_test::Probe().pings, ElementsAre("running"));
  // The run has ended but the runtime still exists, so it can be queried until it is destroyed.
  EXPECT_GT(lumo_frame_count(runtime), 1);
  lumo_destroy(runtime);
}

}  // namespace
