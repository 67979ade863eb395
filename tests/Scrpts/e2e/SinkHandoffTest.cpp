// The module through the C API and a host sink, handing frames over as textures: a thousand
// frames make no GL object and keep the same texture, and the sanitizer build checks that
// nothing leaks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/core/Log.h"
#include "engine/host/lumo_api.h"
#include "engine/render/GlStats.h"
#include "tests/Scrpts/e2e/E2eHost.h"

namespace {

// Filled by the sink during the run and read by the test. `names` is a set, so its size is the
// number of different textures however many frames arrive.
struct Received {
  int textures = 0, byteFrames = 0;
  std::set<std::int32_t> names;
  std::string lastShape;
};

// C linkage matches the C API's callback type. `user` is the pointer given to
// `lumo_set_host_sink`, here the test's `Received`. Calls other than the two frame methods are
// ignored and also answered with 0.
extern "C" int KeepFrames(void* user, const char* method, const lumo_host_arg* args, int count, lumo_return_type,
                          lumo_host_result*) {
  auto& received = *static_cast<Received*>(user);
  const std::string name(method);
  if (name == "sendScreenCaptureTexture" && count == 3) {
    ++received.textures;
    received.names.insert(args[0].int_value);
    // The second and third arguments are joined as width and height, so 540 and 960 become
    // "540x960".
    received.lastShape = std::to_string(args[1].int_value) + "x" + std::to_string(args[2].int_value);
  }
  if (name == "sendScreenCaptureData") ++received.byteFrames;
  return 0;
}

TEST(SinkHandoff, ThousandTextureFramesMakeNoGlObjectAndReuseOneTexture) {
  engine::Log::SetConsoleEnabled(false);
  // The process id in the folder name keeps test processes running at the same time out of each
  // other's data.
  const std::filesystem::path persistent =
      std::filesystem::temp_directory_path() / ("lumo-e2e-sink-" + std::to_string(::getpid()));
  std::filesystem::create_directories(persistent);
  Received received;
  // The sink is in place before the runtime is created, so calls made during start-up are counted
  // too.
  lumo_set_host_sink(KeepFrames, &received);
  const std::string streaming = std::string(LUMO_BINARY_DIR) + "/StreamingAssets";
  // The config stores bare `c_str()` pointers, so the strings behind them are named locals that
  // live until the test ends; a temporary would leave the pointers dangling.
  const std::string persistentPath = persistent.string();
  lumo_config config;
  lumo_config_init(&config);
  config.streaming_assets_path = streaming.c_str();
  config.persistent_data_path = persistentPath.c_str();
  config.data_path = persistentPath.c_str();
  config.screen_width = 540;
  config.screen_height = 960;
  config.first_scene = "LumoScene";
  lumo_runtime* runtime = lumo_create(&config);
  ASSERT_NE(runtime, nullptr);
  lumo_post_message(runtime, "LumoAppBridge", "SetScreenCaptureType", "1");
  lumo_post_message(runtime, "LumoAppBridge", "SwitchIdiotTarget", "girl01");
  lumo_step(runtime, 60);
  // Taken after 60 frames, so that objects made by start-up, the avatar switch and the first draws
  // are not charged to the loop. `Created()` is compared and not a live count, so an object made
  // and deleted again would still show.
  const engine::GlCounts warm = engine::GlStats::Created();
  // 100 rounds of 10 frames make the thousand. The jaw value runs through 0.0 to 0.9 and repeats,
  // so the face data keeps changing.
  for (int i = 0; i < 100; ++i) {
    lumo_post_message(runtime, "LumoAppBridge", "OnReciveBlendShapeData",
                      e2e::FaceMessage({{"jawOpen", (i % 10) / 10.0}}).c_str());
    lumo_step(runtime, 10);
  }
  EXPECT_EQ(engine::GlStats::Created(), warm) << engine::GlStats::Describe(engine::GlStats::Created());
  // A lower bound: not every one of the 1060 frames stepped so far has to produce a hand-over.
  EXPECT_GE(received.textures, 500);
  EXPECT_EQ(received.byteFrames, 0);
  EXPECT_EQ(received.names.size(), 1u) << "one output texture, handed over again and again";
  EXPECT_EQ(received.lastShape, "540x960");
  lumo_post_message(runtime, "LumoAppBridge", "SetScreenCaptureType", "0");
  lumo_step(runtime, 1);
  lumo_destroy(runtime);
  // Cleared after the runtime is destroyed, so calls made while it shuts down still reach a live
  // `received`, and none can reach it once the test returns.
  lumo_set_host_sink(nullptr, nullptr);
  std::filesystem::remove_all(persistent);
}

}  // namespace
