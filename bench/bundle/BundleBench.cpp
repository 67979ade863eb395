// Pack and load times of avatar bundles.
//  BM_Pack/<kind>            lumo-bundle's Pack() of the source file, bundle written
//  BM_LoadBundle/<kind>      engine::AssetBundle::LoadFromMemory of the packed bundle (images
//                            decoded, meshes and textures made), then Unload
//  BM_TinygltfParse/<kind>   the peer: tinygltf's LoadBinaryFromMemory of the same bytes,
//                            images left undecoded
// Goal: BM_LoadBundle at most 2x BM_TinygltfParse for the same kind.
#include <benchmark/benchmark.h>
#include <tiny_gltf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/assets/AssetBundle.h"
#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "tests/tools/lumo_bundle/SyntheticAvatars.h"
#include "tools/lumo-bundle/BundlePacker.h"

namespace {

namespace fs = std::filesystem;

struct Kind {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
  const char* extension;
};

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"headscan", [] { return lumo::bundle::testing::HeadScanGlb(); }, ".glb"},
      {"fullbody", lumo::bundle::testing::FullBodyGlb, ".glb"},
      {"anime", lumo::bundle::testing::AnimeGlb, ".glb"},
      {"vrm0", [] { return lumo::bundle::testing::VrmGlb(0); }, ".vrm"},
      {"vrm1", [] { return lumo::bundle::testing::VrmGlb(1); }, ".vrm"},
      {"girl01", [] { return ReadAll(LUMO_AVATAR_BUNDLE); }, ".glb"},
  };
  return kinds;
}

fs::path Dir() { return fs::path(LUMO_BINARY_DIR) / "bench-output" / "bundle"; }

std::string SourcePath(const Kind& k) { return (Dir() / (std::string(k.name) + k.extension)).string(); }

// Sources written and packed once per run.
struct Prepared {
  Prepared() {
    engine::Log::SetConsoleEnabled(false);
    engine::SceneManager::NewEmptyScene("Bench");
    fs::create_directories(Dir() / "out");
    for (const Kind& k : Kinds()) {
      lumo::bundle::testing::WriteFile(SourcePath(k), k.make());
      lumo::bundle::PackReport report;
      std::string error;
      if (!lumo::bundle::Pack({SourcePath(k), (Dir() / "out").string(), k.name, {}}, &report, &error)) {
        std::fprintf(stderr, "cannot pack %s: %s\n", k.name, error.c_str());
        std::exit(1);
      }
      bundles.push_back(ReadAll(report.output));
    }
  }
  std::vector<std::vector<std::uint8_t>> bundles;
};

const Prepared& Ready() {
  static const Prepared prepared;
  return prepared;
}

void BM_Pack(benchmark::State& state) {
  Ready();
  const Kind& k = Kinds()[state.range(0)];
  state.SetLabel(k.name);
  for (auto _ : state) {
    lumo::bundle::PackReport report;
    std::string error;
    if (!lumo::bundle::Pack({SourcePath(k), (Dir() / "pack").string(), k.name, {}}, &report, &error))
      state.SkipWithError(error.c_str());
  }
}

void BM_LoadBundle(benchmark::State& state) {
  const auto& bytes = Ready().bundles[state.range(0)];
  state.SetLabel(Kinds()[state.range(0)].name);
  for (auto _ : state) {
    auto bundle = engine::AssetBundle::LoadFromMemory(bytes, Kinds()[state.range(0)].name);
    if (!bundle) state.SkipWithError("the bundle did not load");
    else bundle->Unload(true);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

bool KeepImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

void BM_TinygltfParse(benchmark::State& state) {
  const auto& bytes = Ready().bundles[state.range(0)];
  state.SetLabel(Kinds()[state.range(0)].name);
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&KeepImage, nullptr);
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned>(bytes.size())))
      state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

BENCHMARK(BM_Pack)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBundle)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinygltfParse)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
