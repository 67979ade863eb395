// Replays every input kept in fuzz/regressions (formats in face_message/README.txt): the face
// message sequences through the bridge in both arrangements, the JSON reader inputs directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Scrpts/Motion/BlendShapeValueMotion.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "engine/json/JsonValue.h"
#include "tests/Scrpts/e2e/E2eHost.h"

namespace {

namespace fs = std::filesystem;

// The inputs of one folder, in name order (READMEs left out).
std::vector<fs::path> Inputs(const std::string& folder) {
  std::vector<fs::path> files;
  // Iterating a folder that does not exist throws, so a wrong path fails the test instead of
  // giving an empty list.
  for (const auto& e : fs::directory_iterator(fs::path(LUMO_REGRESSIONS_DIR) / folder))
    if (e.is_regular_file() && e.path().filename() != "README.txt") files.push_back(e.path());
  // Directory iteration has no guaranteed order. Sorting fixes the replay order, which matters for
  // the face messages because one host takes all the files in turn.
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadAll(const fs::path& file) {
  // Binary mode keeps the bytes exactly as stored, with no newline translation on any platform.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A blank line inside the text becomes an empty message, while a final newline adds none:
  // "a\n\nb\n" gives "a", "", "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(JsonReaderRegressions, EveryKeptInputIsRefusedOrReadsBackTheSame) {
  const auto files = Inputs("json_reader");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = ReadAll(file);
    const auto parsed = engine::JsonValue::TryParse(text);
    // `rfind` with position 0 can match only at the start, so this asks whether the name begins
    // with "reject-". Those inputs must be refused; the others may be refused or accepted.
    if (file.filename().string().rfind("reject-", 0) == 0) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    if (!parsed) continue;
    const std::string written = parsed->ToJson();
    // The comparison is between two writings and not with the file's own text, whose spacing or
    // number spelling may differ from what `ToJson` produces.
    const auto again = engine::JsonValue::TryParse(written);
    ASSERT_TRUE(again.has_value()) << written;
    EXPECT_EQ(again->ToJson(), written);
  }
}

class FaceMessageRegressions : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Arrangements, FaceMessageRegressions, ::testing::Values("LumoScene", "StartScene"),
                         [](const auto& testInfo) { return std::string(testInfo.param); });

TEST_P(FaceMessageRegressions, EveryKeptSequenceLeavesAnAvatarThatFollowsGoodData) {
  // An empty folder would make the loop below pass without replaying anything, so it fails here.
  const auto files = Inputs("face_message");
  ASSERT_FALSE(files.empty());
  e2e::E2eHost host({.scene = GetParam(), .width = 270, .height = 480, .keepFrameBytes = false});
  ASSERT_TRUE(host.started());
  host.Step(2);
  ASSERT_TRUE(host.SwitchAvatar("girl01"));
  const std::string jaw = e2e::MotionKeyFor("jawOpen");
  ASSERT_FALSE(jaw.empty());
  // The probe value rises with each file, so a target left over from the previous file cannot
  // satisfy the check.
  double value = 0.1;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    // The host is shared by all files, so any state a bad sequence leaves behind is still there
    // for the files after it. Each line gets a frame of its own before the next is posted.
    for (const std::string& line : Lines(ReadAll(file))) {
      host.Post("OnReciveBlendShapeData", line);
      host.Step(1);
    }
    host.Post("OnReciveBlendShapeData", e2e::FaceMessage({{"jawOpen", value}}, "0.1", "0", "0"));
    host.Step(1);
    auto* motion = ValueMotionMgr::GetMotionAs<BlendShapeValueMotion>(jaw);
    ASSERT_NE(motion, nullptr);
    // The motion holds the message's value times 100: the first file expects 0.1 to arrive as 10,
    // the second 0.2 as 20.
    EXPECT_FLOAT_EQ(motion->targetValue, static_cast<float>(value * 100));
    value += 0.1;
  }
}

}  // namespace
