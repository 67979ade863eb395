// Scene file: JsonValue (parse, then walk every node's name, transform numbers and components'
// types, as the scene loader does) against the same work with nlohmann-json, the library scene
// files were read with before. Run: build/<dir>/bench/json/json_scene_bench
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "engine/json/JsonValue.h"

namespace {

// Reads the scene once, on the first call, through a function-local static; later calls hand back
// a reference to the same string, so repeated parses work on identical bytes without touching the
// disk. If the file can't be opened, the text is simply empty.
const std::string& SceneText() {
  static const std::string text = [] {
    std::ifstream in(std::string(LUMO_SOURCE_DIR) + "/scenes/LumoScene.scene.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return text;
}

// Folds what it visits into one number, so the reads can't be dropped and the result can be
// compared with WalkNlohmann's. A change to what is summed here has to be made there too, or the
// two checksums stop matching.
double Walk(const engine::JsonView& node) {
  double sum = 0;
  if (auto name = node.TryGet("name")) sum += name->GetString().size();
  for (const char* key : {"position", "rotation", "scale"})
    if (auto v = node.TryGet(key))
      for (auto e : v->Elements()) sum += e.IsFloatNumber() ? e.GetDouble() : 1;
  // name, transform keys, components and children are optional, but a component's type is read
  // with Get, without a check that it is there.
  if (auto comps = node.TryGet("components"))
    for (auto c : comps->Elements()) sum += c.Get("type").GetString().size() + c.Count();
  if (auto children = node.TryGet("children"))
    for (auto ch : children->Elements()) sum += Walk(ch);
  return sum;
}

template <typename Json>
double WalkNlohmann(const Json& node) {
  double sum = 0;
  // get_ref yields a reference to the stored string instead of a copy, and throws if the value is
  // not a string.
  if (auto it = node.find("name"); it != node.end()) sum += it->template get_ref<const std::string&>().size();
  // Integers count as 1 and floats as their value: [1.5, 2, 0.5] adds 1.5 + 1 + 0.5 = 3.
  for (const char* key : {"position", "rotation", "scale"})
    if (auto it = node.find(key); it != node.end())
      for (const auto& e : *it) sum += e.is_number_float() ? e.template get<double>() : 1;
  // c is const, so operator[] can't insert a missing key; each component must already have a type.
  if (auto it = node.find("components"); it != node.end())
    for (const auto& c : *it) sum += c["type"].template get_ref<const std::string&>().size() + c.size();
  if (auto it = node.find("children"); it != node.end())
    for (const auto& ch : *it) sum += WalkNlohmann(ch);
  return sum;
}

void Report(benchmark::State& state, double checksum) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SceneText().size()));
  // Shown beside the timings so that a reader can see whether the libraries walked the same data.
  state.counters["checksum"] = checksum;
}

void SceneJsonValue(benchmark::State& state) {
  double checksum = 0;
  for (auto _ : state) {
    // Parsing sits inside the loop, so an iteration pays for building the tree, walking it and
    // destroying it.
    const auto scene = engine::JsonValue::Parse(SceneText());
    double sum = 0;
    for (auto node : scene.Get("nodes").Elements()) sum += Walk(node);
    checksum = sum;
    benchmark::DoNotOptimize(checksum);
  }
  Report(state, checksum);
}
BENCHMARK(SceneJsonValue);

// Instantiated for both nlohmann types because their objects differ: json keeps keys sorted in a
// map, while ordered_json keeps insertion order and searches linearly.
template <typename Json>
void SceneNlohmann(benchmark::State& state) {
  double checksum = 0;
  for (auto _ : state) {
    const auto scene = Json::parse(SceneText());
    double sum = 0;
    for (const auto& node : scene["nodes"]) sum += WalkNlohmann(node);
    checksum = sum;
    benchmark::DoNotOptimize(checksum);
  }
  Report(state, checksum);
}
BENCHMARK(SceneNlohmann<nlohmann::json>)->Name("SceneNlohmann");
BENCHMARK(SceneNlohmann<nlohmann::ordered_json>)->Name("SceneNlohmannOrdered");

}  // namespace

BENCHMARK_MAIN();
