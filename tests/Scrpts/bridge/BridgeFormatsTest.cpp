#include <gtest/gtest.h>

#include "Scrpts/LumoAppBridge.h"
#include "engine/core/SystemBars.h"
#include "engine/json/JsonValue.h"

using engine::SystemBars;
using engine::SystemBarState;

namespace {

TEST(BridgeFormats, VisibilityIsTrueOnlyForTrimmedTrueInAnyCase) {
  const std::pair<const char*, bool> cases[] = {{"true", true}, {" TRUE ", true}, {"True", true},  {"1", false},
                                                {"yes", false}, {"", false},      {"false", false}, {"tru e", false}};
  for (auto& [arg, want] : cases) EXPECT_EQ(LumoAppBridge::ParseVisible(arg), want) << '"' << arg << '"';
}

TEST(BridgeFormats, Int32ParsingAcceptsBlanksAndSignOnly) {
  EXPECT_EQ(LumoAppBridge::ParseInt32(" 12 "), 12);
  EXPECT_EQ(LumoAppBridge::ParseInt32("-3"), -3);
  EXPECT_EQ(LumoAppBridge::ParseInt32("+4"), 4);
  for (const char* bad : {"", "abc", "1.5", "4294967296", "1 2", "+-1", "++1", "-+1", "--1", "+ 1"})
    EXPECT_FALSE(LumoAppBridge::ParseInt32(bad)) << bad;
}

struct BarCase {
  const char* flags;
  bool dimmed;
  std::uint32_t color;
  SystemBarState state;
};
// Names the case by its flags (test names and failure lines would otherwise show raw bytes,
// a pointer among them, which change from build to build).
void PrintTo(const BarCase& c, std::ostream* os) { *os << '"' << c.flags << '"'; }

class BarFlags : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarFlags, FieldsApplyIndependently) {
  SystemBars::ResetForTests();
  const BarCase& c = GetParam();
  LumoAppBridge::ApplyBarFlags(c.flags, true);
  EXPECT_EQ(SystemBars::dimmed(), c.dimmed);
  EXPECT_EQ(SystemBars::statusBarColor(), c.color);
  EXPECT_EQ(SystemBars::statusBarState(), c.state);
  EXPECT_EQ(SystemBars::navigationBarState(), SystemBarState::Visible);  // the other bar is untouched
}

constexpr std::uint32_t kDefaultColor = 0xFF000000u;
INSTANTIATE_TEST_SUITE_P(
    Cases, BarFlags,
    ::testing::Values(BarCase{"true|4278190080|Hidden", true, 4278190080u, SystemBarState::Hidden},
                      BarCase{"true|4278190080", false, kDefaultColor, SystemBarState::Visible},
                      BarCase{"| |Visible", false, kDefaultColor, SystemBarState::Visible},
                      BarCase{"||TranslucentOverContent", false, kDefaultColor, SystemBarState::TranslucentOverContent},
                      BarCase{"x|y|hidden", false, kDefaultColor, SystemBarState::Visible},
                      BarCase{" TRUE | 16711935 | 2 ", true, 16711935u, SystemBarState::VisibleOverContent}));

// From a bar that is not in its reset state, so that a field left alone and a field set to
// the default read differently: only the valid fields of a line change the bar.
TEST(BridgeFormats, OnlyValidBarFieldsChangeTheBar) {
  const std::uint32_t kGreen = 0xFF00FF00u;
  const BarCase cases[] = {
      {"false|-1|9", false, kGreen, SystemBarState::Hidden},        // dimmed applies; colour, state refused
      {"true|4278190080", true, kGreen, SystemBarState::Hidden},    // two fields: the line is refused
      {"|4294967295|", true, 4294967295u, SystemBarState::Hidden},  // the colour alone
  };
  for (const BarCase& c : cases) {
    SystemBars::ResetForTests();
    LumoAppBridge::ApplyBarFlags("true|" + std::to_string(kGreen) + "|Hidden", true);
    LumoAppBridge::ApplyBarFlags(c.flags, true);
    EXPECT_EQ(SystemBars::dimmed(), c.dimmed) << c.flags;
    EXPECT_EQ(SystemBars::statusBarColor(), c.color) << c.flags;
    EXPECT_EQ(SystemBars::statusBarState(), c.state) << c.flags;
  }
}

TEST(BridgeFormats, HeadAnglesComeFromNumericStrings) {
  float w = 0;
  auto angles = LumoAppBridge::ReadHeadAngles(
      engine::JsonValue::Parse(R"({"orientation":{"x":"0.5","y":"-1","z":"0","w":"1"}})"), w);
  EXPECT_FLOAT_EQ(angles.x, 0.5f * 57.29578f);
  EXPECT_FLOAT_EQ(angles.y, -57.29578f);
  EXPECT_FLOAT_EQ(w, 1.0f);
  // No orientation, or one without "x": the head goes to (0, 0, 0).
  EXPECT_EQ(LumoAppBridge::ReadHeadAngles(engine::JsonValue::Parse(R"({"blendShapes":{}})"), w), engine::Vector3{});
  EXPECT_EQ(LumoAppBridge::ReadHeadAngles(engine::JsonValue::Parse(R"({"orientation":{"y":"1"}})"), w),
            engine::Vector3{});
  // A JSON number where a numeric string is needed, or "x" without "y", fails the message.
  EXPECT_ANY_THROW(LumoAppBridge::ReadHeadAngles(engine::JsonValue::Parse(R"({"orientation":{"x":0.5}})"), w));
  EXPECT_ANY_THROW(LumoAppBridge::ReadHeadAngles(engine::JsonValue::Parse(R"({"orientation":{"x":"1"}})"), w));
  EXPECT_ANY_THROW(LumoAppBridge::ReadHeadAngles(engine::JsonValue::Parse(R"({"orientation":{"x":"a","y":"1","z":"1"}})"), w));
}

// Angles that are malformed, or whose degrees are not finite numbers, fail the head like "nan".
TEST(BridgeFormats, HeadAnglesRefuseDoubledSignsAndDegreesBeyondFloatRange) {
  for (const char* axis : {"x", "y", "z"}) {
    for (const char* bad : {"+-0.5", "-+0.5", "++0.5", "nan", "inf", "1e37", "-3e38", "1e39"}) {
      std::string o = R"({"orientation":{"x":"0.1","y":"0.2","z":"0.3"}})";
      const std::string quoted = std::string("\"") + axis + "\":\"";
      const auto at = o.find(quoted) + quoted.size();
      o.replace(at, 3, bad);
      float w = 0;
      EXPECT_ANY_THROW(LumoAppBridge::ReadHeadAngles(engine::JsonValue::Parse(o), w)) << o;
    }
  }
  float w = 0;
  EXPECT_FLOAT_EQ(LumoAppBridge::ReadHeadAngles(
                      engine::JsonValue::Parse(R"({"orientation":{"x":"+0.5","y":"1e30","z":"-0"}})"), w).x,
                  0.5f * 57.29578f);
}

}  // namespace
