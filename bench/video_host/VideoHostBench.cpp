// Host-decoded video, mode 0, per displayed frame: VideoPlayerForAndroid::GetTexture (the frame
// pulled from the desktop host's frame server over the in-process bridge, decoded by the
// engine's image codec into the output texture and uploaded to GL, glFinish included) against
// libjpeg-turbo decoding the same JPEG frames to RGBA alone (tjDecompress2, no bridge, no GL).
// Both sides run over the same frames several times, interleaved; the best pass of each counts.
//
//   bench_video_host [--width 1080] [--height 1920] [--frames 30] [--passes 5] [--quality 85]
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/VideoPlayerForAndroid.h"
#include "apps/lumo-host/HostVideoFrames.h"
#include "engine/core/Log.h"
#include "engine/core/Screen.h"
#include "engine/host/LocalBridge.h"
#include "engine/render/GlContext.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/video/ClipMaker.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  int width = 1080;
  int height = 1920;
  int frames = 30;
  int passes = 5;
  int quality = 85;
};

Settings ParseArguments(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--width") s.width = value;
    else if (key == "--height") s.height = value;
    else if (key == "--frames") s.frames = std::max(1, value);
    else if (key == "--passes") s.passes = std::max(1, value);
    else if (key == "--quality") s.quality = value;
  }
  return s;
}

// Textured index pictures (real detail for the codec) as JPEG files, bottom row first in memory.
std::vector<std::vector<std::uint8_t>> WriteFrames(const Settings& s, const std::string& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::vector<std::vector<std::uint8_t>> jpegs;
  for (int i = 0; i < s.frames; ++i) {
    const auto rgba = engine::clips::IndexFrame(s.width, s.height, i, true);
    std::string error;
    auto jpeg = engine::ImageCodec::EncodeJpeg(rgba, s.width, s.height, 4, s.quality, &error);
    if (jpeg.empty()) {
      std::fprintf(stderr, "cannot encode frame %d: %s\n", i, error.c_str());
      std::exit(1);
    }
    char name[64];
    std::snprintf(name, sizeof(name), "/frame_%05d.jpg", i);
    std::ofstream(folder + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    jpegs.push_back(std::move(jpeg));
  }
  return jpegs;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One pass of GetTexture over every frame; seconds per frame.
double PassGetTexture(VideoPlayerForAndroid& player, int frames) {
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    if (!player.GetTexture()) {
      std::fprintf(stderr, "frame %d was not delivered\n", i);
      std::exit(1);
    }
    glFinish();  // the upload is part of the cost
  }
  return SecondsSince(start) / frames;
}

// One pass of plain libjpeg-turbo decoding to RGBA; seconds per frame.
double PassTurboJpeg(tjhandle tj, const std::vector<std::vector<std::uint8_t>>& jpegs, std::vector<std::uint8_t>& out,
                     int width, int height) {
  const auto start = Clock::now();
  for (const auto& jpeg : jpegs) {
    if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.data(), width, 0, height,
                      TJPF_RGBA, TJFLAG_BOTTOMUP) != 0) {
      std::fprintf(stderr, "tjDecompress2: %s\n", tjGetErrorStr2(tj));
      std::exit(1);
    }
  }
  return SecondsSince(start) / static_cast<double>(jpegs.size());
}

}  // namespace

int main(int argc, char** argv) {
  const Settings s = ParseArguments(argc, argv);
  engine::Log::SetConsoleEnabled(false);
  engine::Screen::SetResolution(64, 64);
  if (!engine::GlContext::Initialize()) {
    std::fprintf(stderr, "no OpenGL ES 3 context\n");
    return 1;
  }
  const std::string folder = (std::filesystem::temp_directory_path() / "lumo_bench_video_host").string();
  const auto jpegs = WriteFrames(s, folder);
  std::size_t bytes = 0;
  for (const auto& j : jpegs) bytes += j.size();

  auto bridge = std::make_shared<engine::LocalBridge>();
  const engine::HostObject activity = bridge->CreateObject("activity");
  bridge->SetStaticField(LumoAppBridgeApi::PLAYER_CLASS, LumoAppBridgeApi::ACTIVITY_FIELD, activity);
  engine::JavaBridge::Set(bridge);
  lumo_host::HostVideoFrames host(0);
  if (std::string why; !host.Load(folder, &why)) {
    std::fprintf(stderr, "cannot serve the frames: %s\n", why.c_str());
    return 1;
  }
  host.Install(*bridge, activity);

  VideoPlayerForAndroid player;
  player.Play(folder);
  if (!player.IsPlaying() || player.GetSize().width != s.width) {
    std::fprintf(stderr, "the host's description was refused\n");
    return 1;
  }
  tjhandle tj = tjInitDecompress();
  std::vector<std::uint8_t> out(std::size_t(s.width) * s.height * 4);

  // Warm-up: the texture's GL storage and the codec's buffers.
  PassGetTexture(player, std::min(3, s.frames));
  PassTurboJpeg(tj, jpegs, out, s.width, s.height);
  player.Play(folder);  // back to frame 0

  double bestPlayer = 1e9, bestTurbo = 1e9;
  for (int p = 0; p < s.passes; ++p) {
    bestPlayer = std::min(bestPlayer, PassGetTexture(player, s.frames));
    bestTurbo = std::min(bestTurbo, PassTurboJpeg(tj, jpegs, out, s.width, s.height));
  }
  tjDestroy(tj);

  std::printf("frames: %d JPEG %dx%d, quality %d, %.0f KiB each on average; %d passes, best counts\n", s.frames,
              s.width, s.height, s.quality, bytes / 1024.0 / s.frames, s.passes);
  std::printf("libjpeg-turbo decode alone        : %7.2f ms/frame\n", bestTurbo * 1e3);
  std::printf("GetTexture (fetch, decode, upload): %7.2f ms/frame\n", bestPlayer * 1e3);
  std::printf("ratio GetTexture / decode alone   : %7.3f (goal <= 1.3)\n", bestPlayer / bestTurbo);
  engine::JavaBridge::Set(nullptr);
  engine::GlContext::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
