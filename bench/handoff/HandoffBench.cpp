// Texture hand-off against byte hand-off of the same 1080 x 1920 frames, module side:
// GetTextureRender::SendScreenCapture (cut, scale, mirror, read back, then the hand-off: the
// completion fence and the texture name, or the byte copy and the byte array), with a host that
// only keeps what it is handed, through the desktop JVM (JniBridge, as on Android) and through a
// C host sink. Prints ms per frame and the ratio texture / bytes for each host.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Scrpts/GetTextureRender.h"
#include "bench/support/MsPerIteration.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Screen.h"
#include "engine/host/JniBridge.h"
#include "engine/host/SinkBridge.h"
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

enum Host { kJvm = 0, kSink = 1 };
enum Handoff { kBytes = 0, kTexture = 1 };

int frames = 0;

extern "C" int KeepNothingSink(void*, const char* method, const lumo_host_arg*, int, lumo_return_type,
                               lumo_host_result*) {
  if (method[0] == 's' && method[1] == 'e') ++frames;  // the two send... hand-offs
  return 0;
}

std::shared_ptr<JavaBridge> MakeHost(Host host) {
  if (host == kSink) return std::make_shared<SinkBridge>(KeepNothingSink, nullptr);
  static const std::shared_ptr<JniBridge> jvm = JniBridge::StartVm({.classPath = LUMO_BENCH_CLASSPATH});
  if (!jvm || !jvm->GetStaticObjectField("com/lumo3d/bench/BenchActivity", "instance")) return nullptr;
  return jvm;
}

// A screen-sized pattern drawn by the main camera, and the output component on it.
struct Stage {
  GetTextureRender* capture = nullptr;

  explicit Stage(std::shared_ptr<JavaBridge> host) {
    Runtime::Get().ResetForTests();
    Log::SetConsoleEnabled(false);
    SceneManager::NewEmptyScene("Bench");
    Screen::SetResolution(1080, 1920);
    if (!GlContext::Initialize()) std::abort();
    JavaBridge::Set(std::move(host));
    LumoAppBridgeApi::ResetForTests();

    auto camNode = Node::Create("Main Camera");
    camNode->transform().SetLocalPosition({0, 0, -1});
    auto* cam = camNode->AddComponent<Camera>();
    cam->SetOrthographic(true);
    cam->SetOrthographicSize(0.5f);
    cam->SetTag("MainCamera");
    auto tex = std::make_shared<Texture2D>(1080, 1920, TextureFormat::RGBA32, false);
    for (int y = 0; y < 1920; ++y)
      for (int x = 0; x < 1080; ++x)
        tex->SetPixel32(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                               static_cast<std::uint8_t>(x ^ y), 255});
    tex->Apply(false);
    auto material = std::make_shared<Material>(Resources::Load<Shader>("Lumo/Unlit"));
    material->SetMainTexture(tex);
    material->renderState().cull = CullMode::Off;
    auto quad = Node::Create("Pattern");
    quad->transform().SetLocalScale({1080.0f / 1920.0f, 1, 1});
    auto* renderer = quad->AddComponent<MeshRenderer>();
    renderer->SetMesh(Mesh::Quad());
    renderer->SetMaterial(material);

    capture = Node::Create("TextureRenderObj")->AddComponent<GetTextureRender>();
    Runtime::Get().Step();
    capture->StopAllRoutines();  // the benchmark calls SendScreenCapture itself
  }
  ~Stage() {
    Runtime::Get().ResetForTests();
    JavaBridge::Set(nullptr);
    GlContext::Shutdown();
  }
};

void BM_Handoff(benchmark::State& state) {
  const auto host = static_cast<Host>(state.range(0));
  auto bridge = MakeHost(host);
  if (!bridge) {
    state.SkipWithError("no host (JVM did not start)");
    return;
  }
  Stage stage(bridge);
  LumoAppBridgeApi::screenCaptureType = state.range(1) == kTexture ? 1 : 0;
  stage.capture->SendScreenCapture();  // warm: textures, buffers, method lookups
  frames = 0;
  for (auto _ : state) stage.capture->SendScreenCapture();
  if (host == kSink && frames != state.iterations()) state.SkipWithError("not every frame reached the host");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Handoff)
    ->ArgNames({"host", "texture"})
    ->Args({kJvm, kBytes})
    ->Args({kJvm, kTexture})
    ->Args({kSink, kBytes})
    ->Args({kSink, kTexture})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PrintRatios(const bench::MsPerIterationReporter& r) {
  for (const char* host : {"0", "1"}) {
    const auto bytes = r.ms(std::string("BM_Handoff/host:") + host + "/texture:0/real_time");
    const auto texture = r.ms(std::string("BM_Handoff/host:") + host + "/texture:1/real_time");
    if (!bytes || !texture) continue;
    std::printf("%s host: bytes %.3f ms/frame, texture %.3f ms/frame, texture / bytes %.3f (goal <= 0.5)\n",
                host[0] == '0' ? "JVM" : "sink", *bytes, *texture, *texture / *bytes);
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::RunThenReport(argc, argv, PrintRatios); }
