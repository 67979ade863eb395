// Pack and load times of avatar bundles.
//  BM_Pack/<kind>            lumo-bundle's Pack() of the source file, bundle written
//  BM_LoadBundle/<kind>      engine::AssetBundle::LoadFromMemory of the packed bundle (images
//                            decoded, meshes and textures made), then Unload
//  BM_TinygltfParse/<kind>   the peer: tinygltf's LoadBinaryFromMemory of the same bytes,
//                            images left undecoded
//  BM_LoadOverParse/<kind>   both, one after the other in each iteration: their mean times
//                            and ratio, which the machine's other load shifts far less than
//                            it shifts two separate runs
// Goal: BM_LoadBundle at most 2x BM_TinygltfParse for the same kind. Each kind's benchmarks
// run side by side.
#include <benchmark/benchmark.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <chrono>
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

// One avatar to measure. make returns the bytes of the source file, name labels the results and
// names the bundle, and extension completes the source's file name.
struct Kind {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
  const char* extension;
};

// A file that can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The position in this list is the key to everything else: it is the benchmark argument and also
// the index into Prepared::bundles. Five kinds are generated, while girl01 is read from an
// existing file.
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

// For example, vrm0 gives vrm0.vrm inside Dir(). Prepared writes this file and BM_Pack reads it
// back.
std::string SourcePath(const Kind& k) { return (Dir() / (std::string(k.name) + k.extension)).string(); }

// Sources written and packed once per run.
struct Prepared {
  // Writes, packs and reads back each kind in the order of Kinds(), so bundles[i] belongs to
  // Kinds()[i]. A failed pack ends the program, since skipping a kind would shift the indices of
  // those after it.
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

// The static local is built on the first call. The benchmarks call this before their timing loops,
// so preparation isn't counted in any result.
const Prepared& Ready() {
  static const Prepared prepared;
  return prepared;
}

void BM_Pack(benchmark::State& state) {
  // Called only for its effect: the source files must exist before Pack reads them.
  Ready();
  const Kind& k = Kinds()[state.range(0)];
  state.SetLabel(k.name);
  for (auto _ : state) {
    lumo::bundle::PackReport report;
    std::string error;
    // Packs into a folder other than the "out" one used by Prepared, so the timed runs don't
    // overwrite those bundles.
    if (!lumo::bundle::Pack({SourcePath(k), (Dir() / "pack").string(), k.name, {}}, &report, &error))
      state.SkipWithError(error.c_str());
  }
}

void BM_LoadBundle(benchmark::State& state) {
  const auto& bytes = Ready().bundles[state.range(0)];
  state.SetLabel(Kinds()[state.range(0)].name);
  for (auto _ : state) {
    // Over the bytes where they lie, as the peer reads them: no copy of the file is timed.
    auto bundle = engine::AssetBundle::LoadFromMemory(std::span<const std::uint8_t>(bytes), Kinds()[state.range(0)].name);
    if (!bundle) state.SkipWithError("the bundle did not load");
    else bundle->Unload(true);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// Stands in for tinygltf's image decoder. Returning true reports the image as handled, so parsing
// goes on without the cost of decoding; false would make the parse fail.
bool KeepImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

bool ParseWithTinygltf(const std::vector<std::uint8_t>& bytes, std::string* err) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&KeepImage, nullptr);
  tinygltf::Model model;
  std::string warn;
  const bool ok = loader.LoadBinaryFromMemory(&model, err, &warn, bytes.data(), static_cast<unsigned>(bytes.size()));
  // Keeps the compiler from dropping the work on a model nobody reads. The model is destroyed on
  // return, so the timed parse includes freeing it, much as the load side includes Unload.
  benchmark::DoNotOptimize(model);
  return ok;
}

void BM_TinygltfParse(benchmark::State& state) {
  const auto& bytes = Ready().bundles[state.range(0)];
  state.SetLabel(Kinds()[state.range(0)].name);
  for (auto _ : state) {
    std::string err;
    if (!ParseWithTinygltf(bytes, &err)) state.SkipWithError(err.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// Times both sides within the same iteration, so a busy spell on the machine tends to slow both.
// Three clock readings split it: start to loaded is the load with its Unload, and loaded to the
// last reading is the parse.
void BM_LoadOverParse(benchmark::State& state) {
  const auto& bytes = Ready().bundles[state.range(0)];
  const char* name = Kinds()[state.range(0)].name;
  state.SetLabel(name);
  using Clock = std::chrono::steady_clock;
  Clock::duration load{}, parse{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto bundle = engine::AssetBundle::LoadFromMemory(std::span<const std::uint8_t>(bytes), name);
    if (!bundle) state.SkipWithError("the bundle did not load");
    else bundle->Unload(true);
    const auto loaded = Clock::now();
    std::string err;
    if (!ParseWithTinygltf(bytes, &err)) state.SkipWithError(err.c_str());
    parse += Clock::now() - loaded;
    load += loaded - start;
  }
  // At least 1, so the divisions below stay defined when no iteration was run.
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const double loadMs = std::chrono::duration<double, std::milli>(load).count() / n;
  const double parseMs = std::chrono::duration<double, std::milli>(parse).count() / n;
  state.counters["load_ms"] = loadMs;
  state.counters["parse_ms"] = parseMs;
  // With a mean load of 30 ms and a mean parse of 20 ms the ratio is 1.5. A value of 0 means no
  // parse time was measured, not a fast load.
  state.counters["ratio"] = parseMs > 0 ? loadMs / parseMs : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The outer loop runs over kinds, so the four benchmarks of one kind are registered next to each
  // other. Arg(k) arrives as state.range(0), and reported names carry that number; SetLabel adds
  // the readable kind name.
  for (int k = 0; k < static_cast<int>(Kinds().size()); ++k) {
    benchmark::RegisterBenchmark("BM_Pack", BM_Pack)->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadBundle", BM_LoadBundle)->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_TinygltfParse", BM_TinygltfParse)->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadOverParse", BM_LoadOverParse)->Arg(k)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv; anything left over is reported and ends the
  // run before measuring starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
