// One output frame from a rendered screen: GetTextureRender::SendScreenCapture (cut the
// standard rectangle, scale and mirror it through the mirror material, read it back, hand
// the bytes to a host that copies them) against libswscale cropping and scaling the same
// RGBA frame (bilinear) followed by the horizontal flip, to the same output size.
// Screens 1080 x 1920 and 1920 x 1080. Prints ms per frame and the ratio ours / swscale.
extern "C" {
#include <libswscale/swscale.h>
}
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Scrpts/GetTextureRender.h"
#include "bench/support/MsPerIteration.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Screen.h"
#include "engine/host/LocalBridge.h"
#include "engine/render/AsyncReadback.h"
#include "engine/render/Camera.h"
#include "engine/render/GlContext.h"
#include "engine/render/Material.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/Resources.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2D.h"

namespace {

using namespace engine;

// A scene that draws a screen-sized pattern, the output component, and a host that copies
// every byte frame into its own buffer.
struct Stage {
  std::shared_ptr<LocalBridge> bridge = std::make_shared<LocalBridge>();
  std::vector<std::uint8_t> hostFrame;
  std::vector<std::uint8_t> screenRgba;  // the rendered screen, for the peer
  GetTextureRender* capture = nullptr;
  int frames = 0;

  Stage(int w, int h) {
    Runtime::Get().ResetForTests();
    Log::SetConsoleEnabled(false);
    SceneManager::NewEmptyScene("Bench");
    Screen::SetResolution(w, h);
    if (!GlContext::Initialize()) std::abort();
    auto activity = bridge->CreateObject("activity");
    bridge->SetStaticField(LumoAppBridgeApi::PLAYER_CLASS, LumoAppBridgeApi::ACTIVITY_FIELD, activity);
    bridge->SetVoidHandler(activity, "showLumoLogMsg");
    bridge->SetHandler(activity, "sendScreenCaptureData", [this](std::span<const HostArg> args) {
      const auto bytes = std::get<HostBytes>(args[0]);
      hostFrame.resize(bytes.size());
      std::memcpy(hostFrame.data(), bytes.data(), bytes.size());
      ++frames;
      return HostValue{};
    });
    JavaBridge::Set(bridge);
    LumoAppBridgeApi::ResetForTests();

    auto camNode = Node::Create("Main Camera");
    camNode->transform().SetLocalPosition({0, 0, -1});
    auto* cam = camNode->AddComponent<Camera>();
    cam->SetOrthographic(true);
    cam->SetOrthographicSize(0.5f);
    cam->SetTag("MainCamera");

    auto tex = std::make_shared<Texture2D>(w, h, TextureFormat::RGBA32, false);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        tex->SetPixel32(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                               static_cast<std::uint8_t>(x ^ y), 255});
    tex->Apply(false);
    auto material = std::make_shared<Material>(Resources::Load<Shader>("Lumo/Unlit"));
    material->SetMainTexture(tex);
    material->renderState().cull = CullMode::Off;
    auto quad = Node::Create("Pattern");
    quad->transform().SetLocalScale({static_cast<float>(w) / static_cast<float>(h), 1, 1});
    auto* renderer = quad->AddComponent<MeshRenderer>();
    renderer->SetMesh(Mesh::Quad());
    renderer->SetMaterial(material);

    capture = Node::Create("TextureRenderObj")->AddComponent<GetTextureRender>();
    Runtime::Get().Step();  // start, and draw the pattern into the screen
    capture->StopAllRoutines();  // the benchmark calls SendScreenCapture itself

    Texture2D screen(w, h, TextureFormat::RGBA32, false);
    RenderTexture::SetActive(nullptr);
    screen.ReadPixels({0, 0, w, h}, 0, 0);
    screenRgba.assign(screen.GetRawTextureData().begin(), screen.GetRawTextureData().end());
  }
  ~Stage() {
    Runtime::Get().ResetForTests();
    JavaBridge::Set(nullptr);
    GlContext::Shutdown();
  }
};

void BM_SendScreenCapture(benchmark::State& state) {
  Stage stage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  stage.capture->SendScreenCapture();  // warm
  for (auto _ : state) {
    stage.capture->SendScreenCapture();
    benchmark::DoNotOptimize(stage.hostFrame.data());
  }
  if (stage.hostFrame.size() != 540u * 960u * 4u) state.SkipWithError("no 540x960 frame reached the host");
  state.SetItemsProcessed(state.iterations());
}

// libswscale: crop by pointer offset, bilinear scale (single-threaded, its default), then the horizontal flip (swscale has
// no horizontal flip of its own), into the output buffer.
void BM_Peer_Swscale(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Stage stage(w, h);
  int cutW = 0, cutH = 0;
  GetTextureRender::GetStandardResolution(w, h, cutW, cutH);
  const int x = (w - cutW) / 2;
  const int outW = cutW < cutH ? 540 : 960, outH = cutW < cutH ? 960 : 540;
  const int flags = state.range(2) ? SWS_FAST_BILINEAR : SWS_BILINEAR;
  SwsContext* sws = sws_getContext(cutW, cutH, AV_PIX_FMT_RGBA, outW, outH, AV_PIX_FMT_RGBA, flags,
                                   nullptr, nullptr, nullptr);
  if (!sws) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(outW) * outH * 4), out(scaled.size());
  for (auto _ : state) {
    const std::uint8_t* src[4] = {stage.screenRgba.data() + static_cast<std::size_t>(x) * 4, nullptr, nullptr, nullptr};
    const int srcStride[4] = {w * 4, 0, 0, 0};
    std::uint8_t* dst[4] = {scaled.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {outW * 4, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, cutH, dst, dstStride);
    for (int row = 0; row < outH; ++row) {
      const auto* s = reinterpret_cast<const std::uint32_t*>(scaled.data()) + static_cast<std::size_t>(row) * outW;
      auto* d = reinterpret_cast<std::uint32_t*>(out.data()) + static_cast<std::size_t>(row) * outW;
      for (int i = 0; i < outW; ++i) d[i] = s[outW - 1 - i];
    }
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SendScreenCapture)->Args({1080, 1920})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same capture with the asynchronous read-back: the main thread queues this frame's read
// and hands over the previous one, whose fence has signalled by then.
void BM_SendScreenCaptureAsync(benchmark::State& state) {
  Stage stage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  AsyncReadback::SetEnabledForCapture(true);
  stage.capture->SendScreenCapture();  // warm: the first read is queued
  stage.capture->SendScreenCapture();
  for (auto _ : state) {
    stage.capture->SendScreenCapture();
    benchmark::DoNotOptimize(stage.hostFrame.data());
  }
  AsyncReadback::SetEnabledForCapture(false);
  if (stage.hostFrame.size() != 540u * 960u * 4u) state.SkipWithError("no 540x960 frame reached the host");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendScreenCaptureAsync)->Args({1080, 1920})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
// Third argument: 0 = SWS_BILINEAR (the ratio's peer), 1 = SWS_FAST_BILINEAR (for reference).
BENCHMARK(BM_Peer_Swscale)
    ->Args({1080, 1920, 0})
    ->Args({1920, 1080, 0})
    ->Args({1080, 1920, 1})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The ratio of each screen's capture to its swscale peer.
void PrintRatios(const bench::MsPerIterationReporter& r) {
  for (const char* screen : {"1080/1920", "1920/1080"}) {
    const auto ours = r.ms(std::string("BM_SendScreenCapture/") + screen + "/real_time");
    const auto peer = r.ms(std::string("BM_Peer_Swscale/") + screen + "/0/real_time");
    if (!ours || !peer) continue;
    std::printf("screen %s: SendScreenCapture %.3f ms/frame, swscale %.3f ms/frame, ratio %.3f\n", screen, *ours,
                *peer, *ours / *peer);
    if (const auto async = r.ms(std::string("BM_SendScreenCaptureAsync/") + screen + "/real_time"))
      std::printf("screen %s: with the asynchronous read-back %.3f ms/frame on the main thread (%.2fx)\n", screen,
                  *async, *async / *ours);
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::RunThenReport(argc, argv, PrintRatios); }
