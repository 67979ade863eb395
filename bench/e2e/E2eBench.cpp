// The frame loop a host app runs, in process and unpaced (virtual clock): an avatar at a
// 1080x1920 screen, frames handed over as bytes. One run measures the module twice, with the
// two frame-saving features off (every frame drawn; unchanged pictures drawn and read again)
// and on (unseen frames not drawn; the last frame re-sent while the picture is unchanged), in
// three phases each:
//   moving  one face-data message per frame, every value changing;
//   still   one face-data message per frame, the same values every time (the capture stays
//           active, the picture stops changing once the eased motions arrive);
//   idle    no messages (the capture window closed: the last frame re-sent every sixth step).
// Per phase: delivered (output) frames per second, CPU milliseconds per delivered frame and per
// engine frame (process, all threads, so llvmpipe's rasteriser counts), frames drawn.
//   usage: bench_e2e [StartScene|LumoScene] [frames per phase] [avatar] [flush]
// `avatar` names a bundle of the bench's streaming assets: girl01 (the demo avatar, default) or
// fullbody (the full-body fixture, about 70 joints and 78 blend shapes). "flush" ends every
// frame with glFinish, as the swap of a window surface would. llvmpipe runs 4 rasteriser
// threads, as lumo-host sets them, unless LP_NUM_THREADS says otherwise.
#include <GLES3/gl3.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/Log.h"
#include "engine/host/LocalBridge.h"
#include "engine/host/lumo_api.h"
#include "engine/render/RenderPipeline.h"
#include "Scrpts/ModuleComponents.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string FaceJson(double jaw, double blink, double smile, double look, double x, double y) {
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"blendShapes\":{\"jawOpen\":%.3f,\"eyeBlink_L\":%.3f,\"eyeBlink_R\":%.3f,\"mouthSmile_L\":%.3f,"
                "\"eyeLookIn_L\":%.3f},\"orientation\":{\"x\":\"%.4f\",\"y\":\"%.4f\",\"z\":\"0.0\",\"w\":\"1\"}}",
                jaw, blink, blink, smile, look, x, y);
  return text;
}

std::string MovingFace(long long frame) {
  const double t = double(frame) / 30.0;
  const double blink = std::fmod(t, 3.0) < 0.15 ? 1.0 : 0.0;
  return FaceJson(0.5 + 0.5 * std::sin(t * 6), blink, 0.5 + 0.5 * std::sin(t), 0.3 * std::sin(t * 0.7),
                  0.1 * std::sin(t * 0.5), 0.2 * std::sin(t * 0.3));
}

std::string StillFace(long long) { return FaceJson(0.4, 0.0, 0.6, 0.1, 0.05, 0.1); }

struct Figures {
  long long frames = 0, delivered = 0, drawn = 0;
  double cpu = 0, wall = 0;
  double deliveredPerSecond() const { return wall > 0 ? double(delivered) / wall : 0; }
  double cpuMsPerDelivered() const { return delivered > 0 ? 1000.0 * cpu / double(delivered) : 0; }
  double cpuMsPerFrame() const { return frames > 0 ? 1000.0 * cpu / double(frames) : 0; }
};

struct Host {
  lumo_runtime* runtime = nullptr;
  std::string receiver;
  long long received = 0;
  bool flush = false;

  void Step(long long frames, const std::function<std::string(long long)>& face) {
    for (long long f = 0; f < frames; ++f) {
      if (face) lumo_post_message(runtime, receiver.c_str(), "OnReciveBlendShapeData", face(f).c_str());
      lumo_step(runtime, 1);
      if (flush) glFinish();
    }
  }

  Figures Measure(long long frames, const std::function<std::string(long long)>& face) {
    Figures m;
    const long long received0 = received;
    const long long drawn0 = engine::RenderPipeline::framesRendered();
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    Step(frames, face);
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    m.cpu = CpuSeconds() - cpu0;
    m.frames = frames;
    m.delivered = received - received0;
    m.drawn = engine::RenderPipeline::framesRendered() - drawn0;
    return m;
  }
};

struct Run {
  Figures moving, still, idle;
};

// The three phases with the features as set. Between phases the module settles: the still face
// lets the eased motions arrive, the idle run starts once the keep-capturing count has run out.
Run Phases(Host& host, long long frames) {
  Run r;
  host.Step(30, MovingFace);
  r.moving = host.Measure(frames, MovingFace);
  host.Step(60, StillFace);
  r.still = host.Measure(frames, StillFace);
  host.Step(90, nullptr);
  r.idle = host.Measure(frames, nullptr);
  return r;
}

void Print(const char* phase, const Figures& off, const Figures& on) {
  std::printf("%-7s | %8.1f %8.1f %6.2fx | %8.2f %8.2f %6.2fx | %8.2f %8.2f %6.2fx | %5lld %5lld of %lld\n", phase,
              off.deliveredPerSecond(), on.deliveredPerSecond(), on.deliveredPerSecond() / off.deliveredPerSecond(),
              off.cpuMsPerDelivered(), on.cpuMsPerDelivered(), on.cpuMsPerDelivered() / off.cpuMsPerDelivered(),
              off.cpuMsPerFrame(), on.cpuMsPerFrame(), on.cpuMsPerFrame() / off.cpuMsPerFrame(), off.drawn, on.drawn,
              on.frames);
}

Figures Sum(const Run& r) {
  Figures s;
  for (const Figures* f : {&r.moving, &r.still, &r.idle}) {
    s.frames += f->frames;
    s.delivered += f->delivered;
    s.drawn += f->drawn;
    s.cpu += f->cpu;
    s.wall += f->wall;
  }
  return s;
}

void SetFeatures(lumo_runtime* runtime, bool on) {
  lumo_set_draw_unseen_frames(runtime, on ? 0 : 1);
  lumo_set_redraw_unchanged_frames(runtime, on ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scene = argc > 1 ? argv[1] : "StartScene";
  const long long frames = argc > 2 ? std::atoll(argv[2]) : 300;
  const std::string avatar = argc > 3 ? argv[3] : "girl01";
  engine::Log::SetConsoleEnabled(false);
  setenv("LP_NUM_THREADS", "4", 0);

  Host host;
  host.receiver = scene == "LumoScene" ? "LumoAppBridge" : scene;
  host.flush = argc > 4 && std::string(argv[4]) == "flush";
  auto bridge = std::make_shared<engine::LocalBridge>();
  const engine::HostObject activity = bridge->CreateObject("activity");
  bridge->SetStaticField("com/lumo3d/player/LumoPlayer", "currentActivity", activity);
  for (const char* m : {"onLumoAwake", "onLumoInit", "showLumoLogMsg", "saveLumoLogMsg", "showToastLumoMsg",
                        "sendScreenCaptureTexture", "triggerGC"})
    bridge->SetVoidHandler(activity, m);
  bridge->SetHandler(activity, "sendScreenCaptureData", [&](std::span<const engine::HostArg>) -> engine::HostValue {
    ++host.received;
    return {};
  });
  engine::JavaBridge::Set(bridge);

  const std::string persistent = "/tmp/lumo-bench-e2e";
  lumo_config config;
  lumo_config_init(&config);
  config.streaming_assets_path = LUMO_BENCH_STREAMING_DIR;
  config.persistent_data_path = persistent.c_str();
  config.data_path = persistent.c_str();
  config.content_path = LUMO_SOURCE_DIR;
  config.screen_width = 1080;
  config.screen_height = 1920;
  config.first_scene = scene.c_str();
  lumo_register_module_components();
  host.runtime = lumo_create(&config);
  if (!host.runtime) {
    std::fprintf(stderr, "bench_e2e: cannot start %s\n", scene.c_str());
    return 1;
  }
  lumo_step(host.runtime, 2);
  lumo_post_message(host.runtime, host.receiver.c_str(), "SwitchIdiotTarget", avatar.c_str());
  const long long before = host.received;
  host.Step(60, nullptr);  // the avatar is loaded and shown
  if (host.received == before) {
    std::fprintf(stderr, "bench_e2e: no frames after loading '%s'\n", avatar.c_str());
    lumo_destroy(host.runtime);
    return 1;
  }

  SetFeatures(host.runtime, false);
  const Run off = Phases(host, frames);
  SetFeatures(host.runtime, true);
  const Run on = Phases(host, frames);

  std::printf("bench_e2e: scene %s, avatar %s, screen 1080x1920, output 540x960 RGBA bytes, %lld frames per phase%s\n",
              scene.c_str(), avatar.c_str(), frames, host.flush ? ", glFinish every frame" : "");
  std::printf("features off: every frame drawn, unchanged pictures drawn again; on: unseen frames skipped, the last "
              "frame re-sent while the picture is unchanged\n");
  std::printf("phase   | delivered frames/s     | CPU ms per delivered   | CPU ms per engine frame | frames drawn\n");
  std::printf("        |      off       on  on/off|      off       on  on/off|      off       on  on/off| off    on\n");
  Print("moving", off.moving, on.moving);
  Print("still", off.still, on.still);
  Print("idle", off.idle, on.idle);
  const Figures offAll = Sum(off), onAll = Sum(on);
  Print("all", offAll, onAll);
  const auto met = [](bool ok) { return ok ? "met" : "not met"; };
  std::printf("goals (features on against off): CPU per delivered frame %.2fx over the session, %.2fx while moving "
              "(at most 0.5x): %s, %s;\n",
              onAll.cpuMsPerDelivered() / offAll.cpuMsPerDelivered(),
              on.moving.cpuMsPerDelivered() / off.moving.cpuMsPerDelivered(),
              met(onAll.cpuMsPerDelivered() <= 0.5 * offAll.cpuMsPerDelivered()),
              met(on.moving.cpuMsPerDelivered() <= 0.5 * off.moving.cpuMsPerDelivered()));
  std::printf("  delivered frames/s while moving %.2fx (at least 1.8x): %s; idle CPU per engine frame %.3fx of the "
              "moving figure (at most 0.1x): %s\n",
              on.moving.deliveredPerSecond() / off.moving.deliveredPerSecond(),
              met(on.moving.deliveredPerSecond() >= 1.8 * off.moving.deliveredPerSecond()),
              on.idle.cpuMsPerFrame() / on.moving.cpuMsPerFrame(),
              met(on.idle.cpuMsPerFrame() <= 0.1 * on.moving.cpuMsPerFrame()));
  lumo_destroy(host.runtime);
  engine::JavaBridge::Set(nullptr);
  return 0;
}
