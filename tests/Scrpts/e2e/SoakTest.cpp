// Thousands of frames of a host app's life: face data streaming, avatar switches and hide/show
// cycles (ten thousand frames and a hundred cycles in the two-scene arrangement). Afterwards the engine holds no more objects, GL objects or bundles than it
// did after the first cycle, and (under the sanitizer preset) nothing leaks.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/assets/AssetBundle.h"
#include "Scrpts/DigitalHumanLoader.h"
#include "engine/core/Node.h"
#include "engine/core/Object.h"
#include "engine/render/GlStats.h"
#include "engine/render/RenderPipeline.h"
#include "tests/Scrpts/e2e/E2eHost.h"

namespace {

constexpr int kFramesPerCycle = 100;

// Two scenes: ten thousand frames, a hundred cycles. One scene keeps skinning and drawing the
// avatar while hidden, which under the sanitizers costs twice as much per frame, so it runs
// half as long to stay within a CI minute or two.
struct SoakCase {
  const char* scene;
  int cycles;
};
void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.scene << " x" << c.cycles; }

struct Counts {
  std::size_t objects = 0;
  engine::GlCounts gl;
  int bundles = 0;
};

Counts Now() { return {engine::Object::LiveCount(), engine::GlStats::Live(), engine::AssetBundle::LoadedCount()}; }

// One cycle: switch the avatar (alternating names of the same bundle, so every switch loads,
// instantiates and releases it), stream face data, hide, show again. Most of a cycle is spent
// hidden, where the software rasterizer has least to do.
void Cycle(e2e::E2eHost& host, int index) {
  host.Post("SwitchIdiotTarget", index % 2 ? "Girl01" : "girl01");
  int frame = 0;
  auto step = [&](int n) {
    host.Step(n);
    frame += n;
  };
  step(8);
  for (int i = 0; i < 24; ++i) {
    const double v = (i % 10) / 10.0;
    host.Post("OnReciveBlendShapeData",
              e2e::FaceMessage({{"jawOpen", v}, {"eyeBlink_L", 1.0 - v}, {"eyeLookIn_L", v}}, "0.1", "0.2", "0.3"));
    step(1);
  }
  step(8);
  host.Post("SetLumoVisibleState", "false");
  step(kFramesPerCycle - frame - 5);
  host.Post("SetLumoVisibleState", "true");
  step(kFramesPerCycle - frame);
}

// Bundles load on worker threads, in real time: on a loaded machine the avatar of the last
// switch may still be on its way when a cycle ends, or may have arrived while the module was
// hidden (and so not be shown). Counts are compared in one state: a switch made while visible
// has finished, the avatar is on screen and its bundle released, and the frame is drawn (frames
// no capture takes are not drawn, and a mesh makes its GL buffers at its first draw, so the
// avatar's may not exist yet on the frame it arrives).
void Settle(e2e::E2eHost& host) {
  // A third spelling of the same bundle: never refused as a repeat of the last switch.
  host.Post("SwitchIdiotTarget", "GIRL01");
  host.Step(1);
  for (int i = 0; i < 3000; ++i) {
    engine::Node* loaders = engine::Node::Find("Loaders", true);
    auto* loader = loaders ? loaders->GetComponent<DigitalHumanLoader>() : nullptr;
    const bool idle = !loader || loader->dictLoading.empty();
    if (idle && engine::Node::Find("girl01") && engine::AssetBundle::LoadedCount() == 0) {
      engine::RenderPipeline::EnsureDrawn();
      return;
    }
    host.Step(1);
  }
  ADD_FAILURE() << "the avatar did not arrive";
}

class Soak : public ::testing::TestWithParam<SoakCase> {};
INSTANTIATE_TEST_SUITE_P(Arrangements, Soak, ::testing::Values(SoakCase{"StartScene", 100}, SoakCase{"LumoScene", 50}),
                         [](const auto& p) { return std::string(p.param.scene); });

TEST_P(Soak, ThousandsOfFramesWithAvatarSwitchesAndHideShowCyclesDoNotGrow) {
  const int cycles = GetParam().cycles;
  {
    e2e::E2eHost host({.scene = GetParam().scene, .width = 270, .height = 480, .keepFrameBytes = false});
    ASSERT_TRUE(host.started());
    host.Step(2);
    Cycle(host, 0);
    Cycle(host, 1);
    Settle(host);
    const Counts warm = Now();
    const std::size_t callsPerCycle = host.calls.size() / 2;
    for (int c = 2; c < cycles; ++c) {
      Cycle(host, c);
      if (host.calls.size() > 4 * callsPerCycle) host.calls.clear();  // the record is not under test
      host.lines.clear();
    }
    Settle(host);
    const Counts after = Now();
    EXPECT_GE(host.frame(), static_cast<long long>(cycles) * kFramesPerCycle);
    EXPECT_EQ(after.objects, warm.objects) << "engine objects";
    EXPECT_EQ(after.gl, warm.gl) << engine::GlStats::Describe(warm.gl) << " -> " << engine::GlStats::Describe(after.gl);
    EXPECT_EQ(after.bundles, warm.bundles) << "bundles";
    EXPECT_LE(after.bundles, 1);
  }
}

}  // namespace
