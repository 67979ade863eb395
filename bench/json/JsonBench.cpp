// Face-data message: JsonValue (parse + walk "blendShapes" reading every value as a float, and
// "orientation" reading its strings) against the same work done directly with each Debian
// JSON library: simdjson On Demand, simdjson DOM (also its bare parse) and nlohmann-json.
// The goal is JsonValue within 1.5x of the fastest of them. Pin it to one core for steady
// figures: taskset -c 2 build/<dir>/bench/json/json_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/json/JsonValue.h"

namespace {

// A message as the host streams it: the 52 face-tracking coefficients plus the eight teeth and
// tongue jaw names, six decimals each (a few small ones in exponent form, as float printing
// gives them), and the head orientation as numeric strings.
std::string FaceMessage() {
  static const char* const kNames[] = {
      "browOuterUp_L", "browOuterUp_R", "eyeSquint_L", "eyeSquint_R", "eyeLookIn_L", "eyeLookOut_L",
      "eyeLookIn_R", "eyeLookOut_R", "eyeLookUp_L", "eyeLookUp_R", "eyeLookDown_L", "eyeLookDown_R",
      "cheekPuff", "cheekSquint_L", "cheekSquint_R", "noseSneer_L", "noseSneer_R", "mouthLeft",
      "mouthRight", "mouthPucker", "mouthFunnel", "mouthSmile_L", "mouthSmile_R", "mouthFrown_L",
      "mouthFrown_R", "mouthDimple_L", "mouthDimple_R", "mouthPress_L", "mouthPress_R",
      "mouthShrugLower", "mouthShrugUpper", "mouthStretch_L", "mouthStretch_R", "mouthUpperUp_L",
      "mouthUpperUp_R", "mouthLowerDown_L", "mouthLowerDown_R", "mouthRollUpper", "mouthRollLower",
      "mouthClose", "jawForward", "jawOpen", "jawLeft", "jawRight", "tongue_jawOpen",
      "tongue_jawForward", "tongue_jawLeft", "tongue_jawRight", "tongueOut", "teeth_jawRight",
      "teeth_jawLeft", "teeth_jawForward", "teeth_jawOpen", "browInnerUp", "eyeBlink_R", "eyeBlink_L",
      "browDown_L", "browDown_R", "eyeWide_R", "eyeWide_L"};
  std::string s = "{\"blendShapes\":{";
  unsigned seed = 12345;
  int i = 0;
  for (const char* name : kNames) {
    seed = seed * 1103515245u + 12345u;
    const double v = static_cast<double>((seed >> 8) % 1000000) / 1000000.0;
    char number[32];
    std::snprintf(number, sizeof number, i % 13 == 7 ? "%.6e" : "%.6f", i % 13 == 7 ? v / 1000 : v);
    s += (i++ ? ",\"" : "\"") + std::string(name) + "\":" + number;
  }
  s += "},\"orientation\":{\"x\":\"0.052360\",\"y\":\"-0.174533\",\"z\":\"0.008727\",\"w\":\"0.983400\"}}";
  return s;
}

const std::string& Message() {
  static const std::string message = FaceMessage();
  return message;
}

void Report(benchmark::State& state, double checksum) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Message().size()));
  state.counters["checksum"] = checksum;  // the same for every reader: they all did the same work
}

double WalkFaceMessage(const engine::JsonView& msg) {
  double sum = 0;
  for (const auto& [key, value] : msg.Get("blendShapes").Members()) sum += key.size() + value.TryGetFloat().value_or(0.f);
  for (const auto& [key, value] : msg.Get("orientation").Members()) sum += key.size() + value.GetString().size();
  return sum;
}

void JsonValueParseAndWalk(benchmark::State& state) {
  const std::string& text = Message();
  double checksum = 0;
  for (auto _ : state) {
    const engine::JsonValue msg = engine::JsonValue::Parse(text);
    checksum = WalkFaceMessage(msg);
    benchmark::DoNotOptimize(checksum);
  }
  state.SetLabel("message of " + std::to_string(text.size()) + " bytes");
  Report(state, checksum);
}
BENCHMARK(JsonValueParseAndWalk);

// The two halves of the above, to show where the time goes.
void JsonValueParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    engine::JsonValue msg = engine::JsonValue::Parse(Message());
    benchmark::DoNotOptimize(msg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Message().size()));
}
BENCHMARK(JsonValueParseOnly);

void JsonValueWalkOnly(benchmark::State& state) {
  const engine::JsonValue msg = engine::JsonValue::Parse(Message());
  double checksum = 0;
  for (auto _ : state) {
    checksum = WalkFaceMessage(msg);
    benchmark::DoNotOptimize(checksum);
  }
  state.counters["checksum"] = checksum;
}
BENCHMARK(JsonValueWalkOnly);

// On Demand needs padded input; a host message arrives as a plain string, so it is copied into
// a padded buffer each time, as JsonValue does.
void SimdjsonOnDemand(benchmark::State& state) {
  const std::string& text = Message();
  simdjson::ondemand::parser parser;
  std::string padded;
  double checksum = 0;
  for (auto _ : state) {
    padded.assign(text);
    padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    auto doc = parser.iterate(simdjson::padded_string_view(padded.data(), text.size(), padded.size()));
    double sum = 0;
    for (auto field : doc["blendShapes"].get_object()) {
      const std::string_view key = field.unescaped_key();
      sum += key.size() + static_cast<float>(double(field.value().get_double()));
    }
    for (auto field : doc["orientation"].get_object()) {
      const std::string_view key = field.unescaped_key();
      sum += key.size() + std::string_view(field.value().get_string()).size();
    }
    checksum = sum;
    benchmark::DoNotOptimize(checksum);  // on a copy, so that `sum` may stay in a register
  }
  // The On Demand front end is compiled into this program for the build's target CPU; its
  // stage 1 (finding the structure) runs on the kernel simdjson picks at run time.
  state.SetLabel("stage 1: " + std::string(simdjson::get_active_implementation()->name()));
  Report(state, checksum);
}
BENCHMARK(SimdjsonOnDemand);

// The DOM parser pads internally and picks the CPU's best kernel at run time.
void SimdjsonDom(benchmark::State& state) {
  const std::string& text = Message();
  simdjson::dom::parser parser;
  double checksum = 0;
  for (auto _ : state) {
    simdjson::dom::element doc = parser.parse(text);
    double sum = 0;
    for (auto [key, value] : doc["blendShapes"].get_object()) sum += key.size() + static_cast<float>(double(value));
    for (auto [key, value] : doc["orientation"].get_object()) sum += key.size() + std::string_view(value).size();
    checksum = sum;
    benchmark::DoNotOptimize(checksum);  // on a copy, so that `sum` may stay in a register
  }
  state.SetLabel(std::string(simdjson::get_active_implementation()->name()));
  Report(state, checksum);
}
BENCHMARK(SimdjsonDom);

void SimdjsonDomParseOnly(benchmark::State& state) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc = parser.parse(Message());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Message().size()));
}
BENCHMARK(SimdjsonDomParseOnly);

void NlohmannOrdered(benchmark::State& state) {
  const std::string& text = Message();
  double checksum = 0;
  for (auto _ : state) {
    const auto msg = nlohmann::ordered_json::parse(text);
    double sum = 0;
    for (const auto& [key, value] : msg["blendShapes"].items()) sum += key.size() + value.get<float>();
    for (const auto& [key, value] : msg["orientation"].items()) sum += key.size() + value.get_ref<const std::string&>().size();
    checksum = sum;
    benchmark::DoNotOptimize(checksum);  // on a copy, so that `sum` may stay in a register
  }
  Report(state, checksum);
}
BENCHMARK(NlohmannOrdered);

}  // namespace

BENCHMARK_MAIN();
