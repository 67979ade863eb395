// Ten thousand frames of face data drawn at random (fixed seed) from a table of hostile
// messages (huge and tiny numbers, NaN and overflow text, wrong types, deep nesting, megabyte
// strings, malformed text) mixed with good ones. Afterwards the avatar still renders and
// follows good data: its last frame equals that of a run that got only the good messages.
// Meant for the sanitizer preset (label "slow").
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Scrpts/Motion/BlendShapeValueMotion.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "tests/Scrpts/e2e/E2eHost.h"

namespace {

constexpr int kFrames = 10000;
constexpr unsigned kSeed = 20251226;

// Every received name of the name table: a good message sets every driven blend shape, so the
// state it leaves does not depend on what came before it.
const char* const kNames[] = {
    "browOuterUp_L", "browOuterUp_R", "eyeSquint_L", "eyeSquint_R", "eyeLookIn_L", "eyeLookOut_L", "eyeLookIn_R",
    "eyeLookOut_R", "eyeLookUp_L", "eyeLookUp_R", "eyeLookDown_L", "eyeLookDown_R", "cheekPuff", "cheekSquint_L",
    "cheekSquint_R", "noseSneer_L", "noseSneer_R", "mouthLeft", "mouthRight", "mouthPucker", "mouthFunnel",
    "mouthSmile_L", "mouthSmile_R", "mouthFrown_L", "mouthFrown_R", "mouthDimple_L", "mouthDimple_R", "mouthPress_L",
    "mouthPress_R", "mouthShrugLower", "mouthShrugUpper", "mouthStretch_L", "mouthStretch_R", "mouthUpperUp_L",
    "mouthUpperUp_R", "mouthLowerDown_L", "mouthLowerDown_R", "mouthRollUpper", "mouthRollLower", "mouthClose",
    "jawForward", "jawOpen", "jawLeft", "jawRight", "tongue_jawOpen", "tongue_jawForward", "tongue_jawLeft",
    "tongue_jawRight", "tongueOut", "teeth_jawRight", "teeth_jawLeft", "teeth_jawForward", "teeth_jawOpen",
    "browInnerUp", "eyeBlink_R", "eyeBlink_L", "browDown_L", "browDown_R", "eyeWide_R", "eyeWide_L"};

std::string Fixed(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// Good message number k: every name with a value of its own, and a head turn.
std::string GoodMessage(int k) {
  std::string text = "{\"blendShapes\":{";
  int i = 0;
  for (const char* name : kNames) {
    const double v = ((k * 7 + i * 13) % 11) / 20.0;  // 0 to 0.5
    text += std::string(i++ ? "," : "") + "\"" + name + "\":" + Fixed(v);
  }
  text += "},\"orientation\":{\"x\":\"" + Fixed(0.05 * (k % 3)) + "\",\"y\":\"" + Fixed(-0.1 + 0.05 * (k % 5)) +
          "\",\"z\":\"" + Fixed(0.04 * (k % 4) - 0.06) + "\",\"w\":\"1\"}}";
  return text;
}

using Rng = std::mt19937;

template <typename T>
const T& Pick(Rng& rng, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

std::string Name(Rng& rng) {
  return kNames[std::uniform_int_distribution<std::size_t>(0, std::size(kNames) - 1)(rng)];
}

std::string Shapes(const std::string& members) { return "{\"blendShapes\":{" + members + "}}"; }
std::string WithHead(const std::string& members, const std::string& x, const std::string& y, const std::string& z) {
  return "{\"blendShapes\":{" + members + "},\"orientation\":{\"x\":" + x + ",\"y\":" + y + ",\"z\":" + z + "}}";
}

const std::string kMegabyte(std::size_t{1} << 20, 'm');

// The hostile messages, each drawn with its own randomness.
std::vector<std::function<std::string(Rng&)>> HostileTable() {
  const std::vector<std::string> huge = {"1e38", "-1e38", "3.4e38", "1e308", "-1.7e308", "1e30", "123456789012345678"};
  const std::vector<std::string> tiny = {"1e-45", "-1e-45", "5e-324", "1e-320", "-0.0", "0e-999", "1e-38"};
  const std::vector<std::string> badText = {"\"nan\"", "\"NaN\"", "\"inf\"", "\"-inf\"", "\"+-0.5\"", "\"1e37\"",
                                            "\"3e38\"", "\"0x1p3\"", "\"\"", "\" \"", "\"1e\"", "\"--1\""};
  const std::vector<std::string> wrongType = {"null", "true", "false", "[]", "[0.5]", "{}", "{\"a\":0.5}", "\"\\u0000\""};
  const std::vector<std::string> badAngle = {"\"nan\"", "\"1e37\"", "\"-3e38\"", "\"+-0.5\"", "0.5", "null", "[]",
                                             "\"inf\"", "{}", "\"1e39\""};
  return {
      [=](Rng& r) { return Shapes("\"" + Name(r) + "\":" + Pick(r, huge) + ",\"" + Name(r) + "\":" + Pick(r, huge)); },
      [=](Rng& r) { return Shapes("\"" + Name(r) + "\":" + Pick(r, tiny)); },
      [=](Rng& r) { return Shapes("\"" + Name(r) + "\":" + Pick(r, badText) + ",\"eyeLookIn_L\":" + Pick(r, huge)); },
      [=](Rng& r) { return Shapes("\"" + Name(r) + "\":" + Pick(r, wrongType)); },
      [=](Rng& r) {
        const char* axes[] = {"\"0.1\"", "\"0.1\"", "\"0.1\""};
        std::string a[3] = {axes[0], axes[1], axes[2]};
        a[std::uniform_int_distribution<int>(0, 2)(r)] = Pick(r, badAngle);
        return WithHead("\"jawOpen\":0.2", a[0], a[1], a[2]);
      },
      [=](Rng& r) {  // "blendShapes" or the whole message of the wrong kind
        const std::vector<std::string> shapes = {"{\"blendShapes\":null}", "{\"blendShapes\":[1,2]}",
                                                 "{\"blendShapes\":\"jawOpen\"}", "{\"blendShapes\":0.5}",
                                                 "[]", "null", "0.5", "\"text\"", "{}", "{\"orientation\":[]}",
                                                 "{\"blendShapes\":{},\"orientation\":\"x\"}"};
        return Pick(r, shapes);
      },
      [](Rng& r) {  // nesting just within the reader's limit, and beyond it
        const int depth = std::uniform_int_distribution<int>(0, 1)(r) ? 1000 : 3000;
        return Shapes("\"jawOpen\":" + std::string(depth, '[') + std::string(depth, ']'));
      },
      [](Rng& r) {  // megabyte strings as a value, as a key, and as the whole text
        switch (std::uniform_int_distribution<int>(0, 2)(r)) {
          case 0: return Shapes("\"jawOpen\":\"" + kMegabyte + "\"");
          case 1: return Shapes("\"" + kMegabyte + "\":0.5");
          default: return kMegabyte;
        }
      },
      [](Rng& r) {  // malformed text: truncated, trailing letters, invalid UTF-8, bytes at random
        const std::string good = GoodMessage(3);
        switch (std::uniform_int_distribution<int>(0, 4)(r)) {
          case 0: return good.substr(0, std::uniform_int_distribution<std::size_t>(0, good.size() - 1)(r));
          case 1: return good + "x";
          case 2: return Shapes("\"jaw\xffOpen\":0.5");
          case 3: return std::string("falsex");
          default: {
            std::string bytes(64, '\0');
            for (char& c : bytes) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(r));
            return bytes;
          }
        }
      },
      [](Rng& r) {  // endless new names and empty keys
        std::string members;
        const int count = std::uniform_int_distribution<int>(500, 700)(r);
        const int base = std::uniform_int_distribution<int>(0, 100000)(r);
        for (int i = 0; i < count; ++i) members += "\"n" + std::to_string(base + i) + "\":0.5,";
        return Shapes(members + "\"\":0.5,\"\":\"\"");
      },
      [](Rng&) { return std::string(); },
  };
}

struct SoakResult {
  std::vector<std::uint8_t> lastFrame;
  float jaw = -1;
};

// The run: `kFrames` frames in which the seeded draw decides, frame by frame, between a
// hostile message, a good one, or none (without `hostileToo`, only the good messages are sent,
// one a frame); then a tail of one good message every frame. Frames go to the host by texture
// handle until the tail (reading every frame back costs more than all the rest), then as bytes.
SoakResult Soak(const char* scene, bool hostileToo) {
  e2e::E2eHost host({.scene = scene, .width = 270, .height = 480, .keepFrameBytes = true});
  EXPECT_TRUE(host.started());
  host.Step(2);
  // Bundles load on worker threads in real time: under the sanitizers on a busy machine that
  // can take a few hundred frames.
  EXPECT_TRUE(host.SwitchAvatar("girl01", 5000));
  host.Post("SetScreenCaptureType", "1");
  const auto table = HostileTable();
  Rng rng(kSeed);
  int good = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    const int draw = std::uniform_int_distribution<int>(0, 9)(rng);
    Rng hostileRng(rng());  // drawn in both runs, used by one
    if (draw < 5) {
      if (!hostileToo) continue;
      host.Post("OnReciveBlendShapeData", table[static_cast<std::size_t>(draw * 2 + frame % 2) % table.size()](hostileRng));
    } else if (draw < 9) {
      host.Post("OnReciveBlendShapeData", GoodMessage(good++));
    } else if (!hostileToo) {
      continue;
    }
    host.Step(1);
    if (host.calls.size() > 2000) host.calls.clear();  // the record is not under test (1 MB log lines)
    host.lines.clear();
  }
  host.Post("SetScreenCaptureType", "0");
  for (int i = 0; i < 90; ++i) {
    host.Post("OnReciveBlendShapeData", GoodMessage(1000));
    host.Step(1);
  }
  SoakResult run;
  run.lastFrame = host.lastFrame;
  if (auto* m = ValueMotionMgr::GetMotionAs<BlendShapeValueMotion>(e2e::MotionKeyFor("jawOpen"))) run.jaw = m->currValue;
  return run;
}

class HostileSoak : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Arrangements, HostileSoak, ::testing::Values("LumoScene", "StartScene"),
                         [](const auto& testInfo) { return std::string(testInfo.param); });

TEST_P(HostileSoak, TenThousandFramesOfHostileFaceDataLeaveAnAvatarThatFollowsGoodData) {
  const SoakResult mixed = Soak(GetParam(), true);
  const SoakResult goodOnly = Soak(GetParam(), false);
  ASSERT_FALSE(mixed.lastFrame.empty());
  ASSERT_EQ(mixed.lastFrame.size(), goodOnly.lastFrame.size());
  const e2e::FrameDiff d = e2e::Compare(mixed.lastFrame, goodOnly.lastFrame);
  // The two runs reach the same pose along different histories, equal to float precision:
  // that can still carry an edge across a pixel centre, so a pixel or two of silhouette
  // (a 2x2 block once scaled to the screen) may differ outright, and nothing more.
  EXPECT_LE(d.clearlyDifferingShare, 1e-4);
  EXPECT_LT(d.differingShare, 0.001);
  EXPECT_NEAR(mixed.jaw, goodOnly.jaw, 1e-4f);
  EXPECT_GT(mixed.jaw, 0.0f);
}

}  // namespace
