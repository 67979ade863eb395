// One face-data "blendShapes" object of 60 keys applied to the demo avatar: JsonValue::Parse of
// the text, then BlendShapeController::UpdateDigitalHuman (targets of every driven blend shape
// on the face, teeth and tongue meshes, the jaw fan-out and the eye rig). The peer is the bare
// simdjson parse of the same text: the DOM parse, and an On Demand walk reading every value.
// Goal: within 2x of the bare parse.
//
// ValueMotionMgr::OnUpdate is measured over the avatar's 64 motions (60 blend shapes, head,
// neck and both eyes), all active and all idle; the counters give ns per motion.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <string>

#include "Scrpts/BlendShapeController.h"
#include "Scrpts/BlendShapeNamesMapper.h"
#include "Scrpts/Motion/BlendShapeValueMotion.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "engine/assets/AssetBundle.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"

struct BlendShapeControllerTestAccess {
  static void Install(BlendShapeController& c, const std::string& name, const std::shared_ptr<engine::Node>& avatar) {
    c.currDigitalHuman = name;
    c.InstallAvatar(name, avatar);
  }
};

namespace {

// The 60 received names of the name table, six decimals each (a few small ones in exponent
// form, as float printing gives them).
std::string BlendShapesText() {
  std::string s = "{";
  unsigned seed = 12345;
  int i = 0;
  for (const auto& [received, avatar] : BlendShapeNamesMapper::dict2.rows) {
    seed = seed * 1103515245u + 12345u;
    const double v = static_cast<double>((seed >> 8) % 1000000) / 1000000.0;
    char number[32];
    std::snprintf(number, sizeof number, i % 13 == 7 ? "%.6e" : "%.6f", i % 13 == 7 ? v / 1000 : v);
    s += (i++ ? ",\"" : "\"") + received + "\":" + number;
  }
  return s + "}";
}

// The demo avatar, set up once for the whole run.
struct Avatar {
  Avatar() {
    engine::Log::SetConsoleEnabled(false);
    BlendShapeNamesMapper::Initialization();
    engine::SceneManager::NewEmptyScene("Bench");
    bundle = engine::AssetBundle::LoadFromFile(LUMO_AVATAR_BUNDLE);
    if (!bundle) {
      std::fprintf(stderr, "no demo avatar at %s\n", LUMO_AVATAR_BUNDLE);
      std::exit(1);
    }
    auto tmpl = bundle->LoadTemplate("girl01");
    BlendShapeControllerTestAccess::Install(controller, "Girl01", engine::Instantiate(*tmpl));
    text = BlendShapesText();
  }
  std::shared_ptr<engine::AssetBundle> bundle;
  BlendShapeController controller;
  std::string text;
};

Avatar& TheAvatar() {
  static Avatar avatar;
  return avatar;
}

void BM_FaceDataToTargets(benchmark::State& state) {
  Avatar& a = TheAvatar();
  for (auto _ : state) {
    engine::JsonValue json = engine::JsonValue::Parse(a.text);
    a.controller.UpdateDigitalHuman(json);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.text.size()));
}
BENCHMARK(BM_FaceDataToTargets);

void BM_UpdateDigitalHumanOnly(benchmark::State& state) {
  Avatar& a = TheAvatar();
  const engine::JsonValue json = engine::JsonValue::Parse(a.text);
  for (auto _ : state) {
    a.controller.UpdateDigitalHuman(json);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UpdateDigitalHumanOnly);

// The parts of BM_FaceDataToTargets on their own: the JsonValue parse, and reading the 60 values.
void BM_JsonValueParseOnly(benchmark::State& state) {
  Avatar& a = TheAvatar();
  for (auto _ : state) benchmark::DoNotOptimize(engine::JsonValue::Parse(a.text));
}
BENCHMARK(BM_JsonValueParseOnly);

void BM_ReadValuesOnly(benchmark::State& state) {
  Avatar& a = TheAvatar();
  const engine::JsonValue json = engine::JsonValue::Parse(a.text);
  for (auto _ : state) {
    float sum = 0;
    for (const auto& member : json.Members()) {
      float v = 0;
      BlendShapeController::ParseBlendShapeValue(member.value.Text(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReadValuesOnly);

void BM_SimdjsonDomParse(benchmark::State& state) {
  Avatar& a = TheAvatar();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc = parser.parse(a.text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.text.size()));
}
BENCHMARK(BM_SimdjsonDomParse);

void BM_SimdjsonOnDemandWalk(benchmark::State& state) {
  Avatar& a = TheAvatar();
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(a.text);
  for (auto _ : state) {
    double sum = 0;
    auto doc = parser.iterate(padded);
    for (auto field : doc.get_object()) {
      std::string_view key = field.unescaped_key();
      sum += key.size() + double(field.value());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.text.size()));
}
BENCHMARK(BM_SimdjsonOnDemandWalk);

// All motions kept active: blend-shape motions that never snap (stopMinValue 0) and rotation
// motions with a target, which never stop anyway.
void BM_MotionUpdateActive(benchmark::State& state) {
  Avatar& a = TheAvatar();
  a.controller.UpdateDigitalHuman(engine::JsonValue::Parse(a.text));
  for (auto& m : ValueMotionMgr::valueMotions) m->stopMinValue = 0.0f;
  a.controller.ApplyHeadRotationToRig({5, 10, 3}, 0);
  for (auto _ : state) ValueMotionMgr::OnUpdate();
  for (auto& m : ValueMotionMgr::valueMotions) m->stopMinValue = 0.01f;
  const double motions = static_cast<double>(ValueMotionMgr::valueMotions.size());
  state.counters["motions"] = motions;
  state.counters["ns_per_motion"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * motions,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MotionUpdateActive);

// Every blend-shape motion settled (only the four rotation motions keep working).
void BM_MotionUpdateSettled(benchmark::State& state) {
  Avatar& a = TheAvatar();
  for (int i = 0; i < 40; ++i) ValueMotionMgr::OnUpdate();
  for (auto _ : state) ValueMotionMgr::OnUpdate();
  const double motions = static_cast<double>(ValueMotionMgr::valueMotions.size());
  state.counters["ns_per_motion"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * motions,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  (void)a;
}
BENCHMARK(BM_MotionUpdateSettled);

}  // namespace

BENCHMARK_MAIN();
