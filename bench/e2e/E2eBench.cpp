// The frame loop a host app runs, in process and unpaced (virtual clock): the avatar at a
// 1080x1920 screen, one face-data message per frame, frames handed over as bytes.
// Prints output frames per second, CPU milliseconds per output frame, and resident memory after
// 100 and after N frames.
//   usage: bench_e2e [StartScene|LumoScene] [frames] [face frames] [flush|-] [draw-all|-] [avatar]
// With fewer face frames than frames, the rest runs idle (frames re-sent every sixth step).
// "draw-all" draws every frame, as a host showing the module on a window surface would; by
// default a frame that no capture takes is not drawn. `avatar` names a bundle of the
// streaming assets (default girl01).
#include <GLES3/gl3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/render/GlStats.h"
#include "engine/render/RenderPipeline.h"
#include "engine/host/LocalBridge.h"
#include "engine/host/lumo_api.h"
#include "Scrpts/ModuleComponents.h"

namespace {

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string Face(long long frame) {
  const double t = double(frame) / 30.0;
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"blendShapes\":{\"jawOpen\":%.3f,\"eyeBlink_L\":%.3f,\"eyeBlink_R\":%.3f,\"mouthSmile_L\":%.3f,"
                "\"eyeLookIn_L\":%.3f},\"orientation\":{\"x\":\"%.4f\",\"y\":\"%.4f\",\"z\":\"0.0\",\"w\":\"1\"}}",
                0.5 + 0.5 * std::sin(t * 6), std::fmod(t, 3.0) < 0.15 ? 1.0 : 0.0, std::fmod(t, 3.0) < 0.15 ? 1.0 : 0.0,
                0.5 + 0.5 * std::sin(t), 0.3 * std::sin(t * 0.7), 0.1 * std::sin(t * 0.5), 0.2 * std::sin(t * 0.3));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scene = argc > 1 ? argv[1] : "StartScene";
  const long long frames = argc > 2 ? std::atoll(argv[2]) : 10000;
  const long long faceFrames = argc > 3 ? std::atoll(argv[3]) : frames;
  // "flush": end every frame with glFinish, as a swap of a window surface would.
  const bool flushEachFrame = argc > 4 && std::string(argv[4]) == "flush";
  const bool drawAll = argc > 5 && std::string(argv[5]) == "draw-all";
  const std::string avatar = argc > 6 ? argv[6] : "girl01";
  const std::string receiver = scene == "LumoScene" ? "LumoAppBridge" : scene;
  engine::Log::SetConsoleEnabled(false);

  auto bridge = std::make_shared<engine::LocalBridge>();
  const engine::HostObject activity = bridge->CreateObject("activity");
  bridge->SetStaticField("com/lumo3d/player/LumoPlayer", "currentActivity", activity);
  for (const char* m : {"onLumoAwake", "onLumoInit", "showLumoLogMsg", "saveLumoLogMsg", "showToastLumoMsg",
                        "sendScreenCaptureTexture", "triggerGC"})
    bridge->SetVoidHandler(activity, m);
  long long received = 0;
  bridge->SetHandler(activity, "sendScreenCaptureData", [&](std::span<const engine::HostArg>) -> engine::HostValue {
    ++received;
    return {};
  });
  engine::JavaBridge::Set(bridge);

  const std::string streaming = std::string(LUMO_BINARY_DIR) + "/StreamingAssets";
  const std::string persistent = "/tmp/lumo-bench-e2e";
  lumo_config config;
  lumo_config_init(&config);
  config.streaming_assets_path = streaming.c_str();
  config.persistent_data_path = persistent.c_str();
  config.data_path = persistent.c_str();
  config.content_path = LUMO_SOURCE_DIR;
  config.screen_width = 1080;
  config.screen_height = 1920;
  config.first_scene = scene.c_str();
  lumo_register_module_components();
  lumo_runtime* runtime = lumo_create(&config);
  if (!runtime) {
    std::fprintf(stderr, "bench_e2e: cannot start %s\n", scene.c_str());
    return 1;
  }
  lumo_set_draw_unseen_frames(runtime, drawAll ? 1 : 0);
  lumo_step(runtime, 2);
  lumo_post_message(runtime, receiver.c_str(), "SwitchIdiotTarget", avatar.c_str());
  lumo_step(runtime, 30);  // the avatar is loaded and shown
  // An idle run starts once the capture window after the load has closed.
  if (faceFrames == 0) lumo_step(runtime, 160);

  long rss100 = 0;
  const long long received0 = received;
  const long long drawn0 = engine::RenderPipeline::framesRendered();
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (long long f = 0; f < frames; ++f) {
    if (f < faceFrames) lumo_post_message(runtime, receiver.c_str(), "OnReciveBlendShapeData", Face(f).c_str());
    lumo_step(runtime, 1);
    if (flushEachFrame) glFinish();
    if (f + 1 == 100) {
      rss100 = RssKb();
      std::printf("after 100 frames: engine objects %zu, GL %s\n", engine::Object::LiveCount(),
                  engine::GlStats::Describe(engine::GlStats::Live()).c_str());
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = CpuSeconds() - cpu0;
  const long long out = received - received0;
  std::printf("scene %s, screen 1080x1920, %lld frames (%lld with face data), %lld output frames (540x960 RGBA)\n",
              scene.c_str(), frames, std::min(frames, faceFrames), out);
  std::printf("engine frames/s %.1f, output frames/s %.1f, CPU ms per output frame %.2f, per engine frame %.2f "
              "(process, all threads); frames drawn %lld of %lld (%s)\n",
              double(frames) / wall, double(out) / wall, 1000.0 * cpu / double(out), 1000.0 * cpu / double(frames),
              engine::RenderPipeline::framesRendered() - drawn0, frames, drawAll ? "every frame" : "only captured ones");
  std::printf("after %lld frames: engine objects %zu, GL %s\n", frames, engine::Object::LiveCount(),
              engine::GlStats::Describe(engine::GlStats::Live()).c_str());
  std::printf("RSS after 100 frames %ld KB, after %lld frames %ld KB\n", rss100, frames, RssKb());
  lumo_destroy(runtime);
  engine::JavaBridge::Set(nullptr);
  return 0;
}
