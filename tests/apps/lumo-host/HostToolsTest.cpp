#include <gtest/gtest.h>

#include <sstream>

#include "FaceCsv.h"
#include "HostOptions.h"
#include "HostRecorder.h"
#include "HostScript.h"

using namespace lumo_host;

namespace {

TEST(HostOptions, DefaultsFlagsAndClearErrors) {
  std::string error;
  bool help = false;
  auto o = ParseHostOptions({}, error, help);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->scene, "StartScene");
  EXPECT_EQ(o->screenWidth, 1080);
  EXPECT_EQ(o->screenHeight, 1920);
  EXPECT_EQ(o->fps, 30);
  o = ParseHostOptions({"--scene", "LumoScene", "--screen", "1920x1080", "--fps", "60", "--frames", "0", "--realtime"},
                       error, help);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->screenWidth, 1920);
  EXPECT_EQ(o->frames, 0);
  EXPECT_TRUE(o->realtime);
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"}, {"--screen", "100"}, {"--fps", "0"}, {"--frames", "-1"}, {"--scene"}, {"--png-every", "x"}};
  for (auto& args : bad) {
    error.clear();
    EXPECT_FALSE(ParseHostOptions(args, error, help)) << args[0];
    EXPECT_FALSE(error.empty());
  }
  ParseHostOptions({"--help"}, error, help);
  EXPECT_TRUE(help);
  EXPECT_NE(HostUsage().find("--face-csv"), std::string::npos);
}

TEST(HostOptions, EachTextFlagFillsItsOwnField) {
  const std::pair<const char*, std::string HostOptions::*> cases[] = {
      {"--scene", &HostOptions::scene},
      {"--script", &HostOptions::script},
      {"--record", &HostOptions::record},
      {"--out", &HostOptions::out},
      {"--face-csv", &HostOptions::faceCsv},
      {"--host-video", &HostOptions::hostVideo},
      {"--object", &HostOptions::object},
      {"--streaming-assets", &HostOptions::streamingAssets},
      {"--persistent-data", &HostOptions::persistentData},
      {"--data", &HostOptions::data},
      {"--content", &HostOptions::content}};
  std::vector<std::string> args;
  for (const auto& [flag, member] : cases) {
    args.push_back(flag);
    args.push_back(std::string("value of ") + flag);
  }
  std::string error;
  bool help = false;
  const auto o = ParseHostOptions(args, error, help);
  ASSERT_TRUE(o) << error;
  for (const auto& [flag, member] : cases) EXPECT_EQ((*o).*member, std::string("value of ") + flag);
  for (const auto& [flag, member] : cases) {
    EXPECT_FALSE(ParseHostOptions({flag}, error, help)) << flag;
    EXPECT_EQ(error, std::string(flag) + " needs a value");
  }
}

TEST(HostScript, BadLinesAreReportedWithTheirNumberAndSkipped) {
  std::istringstream in(
      "# comment\n"
      "{\"frame\": 3, \"object\": \"StartScene\", \"method\": \"SwitchIdiotTarget\", \"arg\": \"girl01\"}\n"
      "not json\n"
      "{\"frame\": -1, \"method\": \"X\"}\n"
      "{\"method\": \"PlayVideo\", \"arg\": \"a.mp4\"}\n"
      "{\"frame\": 2}\n");
  std::vector<std::string> errors;
  auto lines = ReadScript(in, errors);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].frame, 3);
  EXPECT_EQ(lines[0].object, "StartScene");
  EXPECT_EQ(lines[1].frame, 0);
  EXPECT_EQ(lines[1].object, "");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].rfind("line 3:", 0), 0u);
  EXPECT_EQ(errors[1].rfind("line 4:", 0), 0u);
  EXPECT_EQ(errors[2].rfind("line 6:", 0), 0u);
}

TEST(HostRecorder, LinesCarryFrameMethodAndByteDigests) {
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  const engine::HostArg args[] = {std::string_view("日志"), std::int32_t{540}, engine::HostBytes(bytes)};
  EXPECT_EQ(RecordLine(7, "sendScreenCaptureData", args),
            R"({"frame":7,"method":"sendScreenCaptureData","args":["日志",540,{"bytes":3,"md5":"900150983cd24fb0d6963f7d28e17f72"}]})");
}

TEST(FaceCsv, ColumnNamesMapToTheReceivedNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"EyeBlinkLeft", "eyeBlink_L"}, {"EyeLookInRight", "eyeLookIn_R"}, {"JawOpen", "jawOpen"},
      {"JawLeft", "jawLeft"},         {"MouthRight", "mouthRight"},      {"MouthSmileLeft", "mouthSmile_L"},
      {"BrowInnerUp", "browInnerUp"}, {"TongueOut", "tongueOut"},        {"CheekSquintRight", "cheekSquint_R"}};
  for (auto& [csv, name] : cases) EXPECT_EQ(FaceNameFromCsv(csv), name);
}

TEST(FaceCsv, RowsBecomeMessagesAtTheRecordingRate) {
  std::ostringstream csv;
  csv << "Timecode,BlendShapeCount,EyeBlinkLeft,JawOpen,HeadYaw,HeadPitch,HeadRoll,LeftEyeYaw\n";
  // 60 rows a second for one second: at 30 host fps every second row lands on a new frame.
  for (int i = 0; i < 60; ++i) csv << "10:00:01:" << i / 2 << ".0,2,0.5," << i / 60.0 << ",0.1,0.2,0.3,0\n";
  csv << "10:00:02:00.0,2,bad,0,0,0,0,0\n";
  std::istringstream in(csv.str());
  std::vector<std::string> errors;
  FaceCsv out = ReadFaceCsv(in, 30, 10, errors);
  EXPECT_DOUBLE_EQ(out.recordingFps, 60.0);
  ASSERT_EQ(out.lines.size(), 31u);
  EXPECT_EQ(out.lines.front().frame, 10);
  EXPECT_EQ(out.lines.back().frame, 40);
  EXPECT_EQ(out.lines[0].method, "OnReciveBlendShapeData");
  EXPECT_NE(out.lines[0].arg.find("\"eyeBlink_L\":0.5"), std::string::npos);
  EXPECT_NE(out.lines[0].arg.find("\"x\":\"0.200000\""), std::string::npos);  // pitch
  EXPECT_NE(out.lines[0].arg.find("\"y\":\"0.100000\""), std::string::npos);  // yaw
  ASSERT_EQ(errors.size(), 1u);
  std::istringstream wrong("a,b,c\n");
  EXPECT_THROW(ReadFaceCsv(wrong, 30, 0, errors), std::invalid_argument);
}

}  // namespace
