/*
 * Tests the host tool at two levels: its parts called in process, and the finished command started
 * through a shell. The in-process tests feed small inputs to the option parser, script reader,
 * call recorder, face CSV reader and frame recorder. The command tests build their arguments,
 * start the tool with RunHost and judge it by exit code, printed text and written files;
 * HandedFrames reduces a recording to frame numbers and digests so that two runs can be compared.
 * Tests that read written results back clear their folder first, so an earlier run cannot satisfy
 * a check.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <png.h>

#include "apps/lumo-host/FaceCsv.h"
#include "apps/lumo-host/FrameRecorder.h"
#include "apps/lumo-host/HostOptions.h"
#include "apps/lumo-host/HostRecorder.h"
#include "apps/lumo-host/HostScript.h"

using namespace lumo_host;
namespace fs = std::filesystem;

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
  // Each entry breaks a different rule: unknown flag, size without a second number, zero rate,
  // negative count, missing value, text for a number. Zero is refused for --fps although --frames
  // accepted it above.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"}, {"--screen", "100"}, {"--fps", "0"}, {"--frames", "-1"}, {"--scene"}, {"--png-every", "x"}};
  for (auto& args : bad) {
    // Cleared for each case, or the text left by the previous one would satisfy the check below.
    error.clear();
    EXPECT_FALSE(ParseHostOptions(args, error, help)) << args[0];
    EXPECT_FALSE(error.empty());
  }
  ParseHostOptions({"--help"}, error, help);
  EXPECT_TRUE(help);
  EXPECT_NE(HostUsage().find("--face-csv"), std::string::npos);
}

// Covers the two ways a dash can mislead the parser: a help flag standing where a value is
// expected, and a flag swallowed as the value of the one before it.
TEST(HostOptions, HelpWinsAnywhereAndNoFlagIsTakenAsAValue) {
  std::string error;
  bool help = false;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--out", "-h"}, {"--bogus", "--help"}, {"--script", "x", "-h"}}) {
    help = false;
    // Parsing must succeed even though these arguments would be errors without the help flag:
    // --bogus is unknown, and --out has no value.
    EXPECT_TRUE(ParseHostOptions(args, error, help));
    EXPECT_TRUE(help) << args.back();
  }
  // A value that looks like a flag is a missing value, never a path named "--quiet".
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--out", "--quiet"},
                                               {"--script", "--realtime"}, {"--record", "-x"}}) {
    error.clear();
    EXPECT_FALSE(ParseHostOptions(args, error, help)) << args[1];
    EXPECT_EQ(error, args[0] + " needs a value");
  }
  // A lone dash is the exception to the rule above: "-x" is refused as a value, while "-" is
  // accepted and stored as it stands.
  auto stdinScript = ParseHostOptions({"--script", "-", "--handoff", "texture"}, error, help);
  ASSERT_TRUE(stdinScript);
  EXPECT_EQ(stdinScript->script, "-");
  EXPECT_TRUE(stdinScript->textureHandoff);
  EXPECT_FALSE(ParseHostOptions({"--handoff", "gpu"}, error, help));
}

TEST(HostOptions, EachTextFlagFillsItsOwnField) {
  // Pairs each flag with a pointer to the field it must fill, so one loop can check them all. A
  // new text option needs an entry here to be covered.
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
    // Each value contains its own flag's name, so a value stored in the wrong field cannot go
    // unnoticed, for instance "value of --out" in `data`.
    args.push_back(std::string("value of ") + flag);
  }
  std::string error;
  bool help = false;
  const auto o = ParseHostOptions(args, error, help);
  ASSERT_TRUE(o) << error;
  for (const auto& [flag, member] : cases) EXPECT_EQ((*o).*member, std::string("value of ") + flag);
  // With the flag as the last argument nothing follows it, which is the other form of a missing
  // value.
  for (const auto& [flag, member] : cases) {
    EXPECT_FALSE(ParseHostOptions({flag}, error, help)) << flag;
    EXPECT_EQ(error, std::string(flag) + " needs a value");
  }
}

TEST(HostOptions, EachSwitchTurnsOnItsOwnFieldAndNoOther) {
  using Switch = bool HostOptions::*;
  const std::pair<const char*, Switch> cases[] = {
      {"--realtime", &HostOptions::realtime},
      {"--quiet", &HostOptions::quiet},
      {"--draw-unseen-frames", &HostOptions::drawUnseenFrames},
      {"--redraw-unchanged-frames", &HostOptions::redrawUnchangedFrames},
      {"--async-readback", &HostOptions::asyncReadback}};
  std::string error;
  bool help = false;
  const auto defaults = ParseHostOptions({}, error, help);
  ASSERT_TRUE(defaults);
  // All switches must start off; if one were on by default, the loop below could not tell whether
  // its flag had any effect.
  for (const auto& [flag, member] : cases) EXPECT_FALSE((*defaults).*member) << flag;
  for (const auto& [flag, member] : cases) {
    // A switch takes no value: the argument after it is the next flag.
    const auto o = ParseHostOptions({flag, "--frames", "7"}, error, help);
    ASSERT_TRUE(o) << flag << ": " << error;
    EXPECT_EQ(o->frames, 7) << flag;
    // Checks all five fields for each flag: the one belonging to the flag must be true and the
    // other four false. string_view makes the comparison go by text, not by pointer.
    for (const auto& [other, otherMember] : cases)
      EXPECT_EQ((*o).*otherMember, std::string_view(other) == flag) << flag << " " << other;
    // The search text includes the two spaces before the flag, so an occurrence inside a longer
    // word does not count.
    EXPECT_NE(HostUsage().find(std::string("  ") + flag), std::string::npos) << flag << " is missing from --help";
  }
  // Near misses must fail: names are matched whole and by case, with two dashes, without
  // abbreviation and without an "=value" part.
  for (const char* misspelled : {"--async-read-back", "--asyncreadback", "--async-readback=1", "--draw-unseen-frame",
                                 "--redraw-unchanged", "-async-readback", "--Async-Readback"}) {
    error.clear();
    EXPECT_FALSE(ParseHostOptions({misspelled}, error, help)) << misspelled;
    EXPECT_EQ(error, std::string("unknown flag '") + misspelled + "' (see --help)");
  }
  // Still never taken as a value of the flag before it.
  EXPECT_FALSE(ParseHostOptions({"--out", "--async-readback"}, error, help));
  EXPECT_EQ(error, "--out needs a value");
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
  // The result keeps the order of the input, not of the frames: frame 3 comes before the line
  // whose missing frame became 0.
  EXPECT_EQ(lines[0].frame, 3);
  EXPECT_EQ(lines[0].object, "StartScene");
  EXPECT_EQ(lines[1].frame, 0);
  EXPECT_EQ(lines[1].object, "");
  ASSERT_EQ(errors.size(), 3u);
  // rfind with position 0 returns 0 only if the text starts with the given prefix.
  EXPECT_EQ(errors[0].rfind("line 3:", 0), 0u);
  EXPECT_EQ(errors[1].rfind("line 4:", 0), 0u);
  EXPECT_EQ(errors[2].rfind("line 6:", 0), 0u);
}

TEST(HostRecorder, LinesCarryFrameMethodAndByteDigests) {
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  // All arguments start zeroed; below, each sets its type tag and just the members that type uses.
  lumo_host_arg args[4] = {};
  args[0].type = LUMO_ARG_STRING;
  args[0].string = "日志";
  // The length counts bytes, not characters: two characters of three UTF-8 bytes each give 6.
  args[0].length = std::strlen(args[0].string);
  args[1].type = LUMO_ARG_INT;
  args[1].int_value = 540;
  args[2].type = LUMO_ARG_BYTES;
  args[2].bytes = bytes.data();
  args[2].length = bytes.size();
  args[3].type = LUMO_ARG_BOOL;
  args[3].bool_value = 1;
  // Text and numbers appear as they are, while a byte argument is reduced to its size and digest.
  // The MD5 of "abc" is a widely published test value, so the expectation does not come from the
  // code under test.
  EXPECT_EQ(RecordLine(7, "sendScreenCaptureData", args),
            R"({"frame":7,"method":"sendScreenCaptureData","args":["日志",540,{"bytes":3,"md5":"900150983cd24fb0d6963f7d28e17f72"},true]})");
  const std::uint8_t pixels[] = {'a', 'b', 'c'};
  // The fourth parameter carries pixels the host sampled itself. They go under "sampled", outside
  // "args", but in the same form as byte arguments, which lets HandedFrames read the digest of
  // both kinds of frame in one way.
  EXPECT_EQ(RecordLine(8, "sendScreenCaptureTexture", std::span(args + 1, 1), pixels),
            R"({"frame":8,"method":"sendScreenCaptureTexture","args":[540],"sampled":{"bytes":3,"md5":"900150983cd24fb0d6963f7d28e17f72"}})");
}

TEST(FaceCsv, ColumnNamesMapToTheReceivedNames) {
  // A trailing Left or Right becomes _L or _R for most of these names, as in MouthSmileLeft to
  // mouthSmile_L. JawLeft and MouthRight keep the word, because there it is the direction of the
  // movement, and only their first letter changes.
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
  // This row opens the next second of the timecode and has an unreadable number in its first value
  // column; it accounts for the single error expected below.
  csv << "10:00:02:00.0,2,bad,0,0,0,0,0\n";
  std::istringstream in(csv.str());
  std::vector<std::string> errors;
  // The arguments after the stream are the host's frame rate and the frame at which the recording
  // starts.
  FaceCsv out = ReadFaceCsv(in, 30, 10, errors);
  EXPECT_DOUBLE_EQ(out.recordingFps, 60.0);
  // 31 messages run from frame 10, the start frame passed in, to frame 40, which is one second or
  // 30 host frames later, with both ends counted.
  ASSERT_EQ(out.lines.size(), 31u);
  EXPECT_EQ(out.lines.front().frame, 10);
  EXPECT_EQ(out.lines.back().frame, 40);
  EXPECT_EQ(out.lines[0].method, "OnReciveBlendShapeData");
  EXPECT_NE(out.lines[0].arg.find("\"eyeBlink_L\":0.5"), std::string::npos);
  // The axes do not follow the column order: HeadYaw comes first in the file but ends up in y, and
  // HeadPitch in x. Angles are sent as quoted text with six decimals, while the blend shape above
  // is a plain number.
  EXPECT_NE(out.lines[0].arg.find("\"x\":\"0.200000\""), std::string::npos);  // pitch
  EXPECT_NE(out.lines[0].arg.find("\"y\":\"0.100000\""), std::string::npos);  // yaw
  ASSERT_EQ(errors.size(), 1u);
  std::istringstream wrong("a,b,c\n");
  // A header without the needed columns throws, as no row could be read with it; a single bad row
  // only adds to `errors`.
  EXPECT_THROW(ReadFaceCsv(wrong, 30, 0, errors), std::invalid_argument);
}

// A header that is not valid UTF-8 used to escape as nlohmann's type_error.316 from the first
// row; a header or row beyond the line cap is refused without being kept whole.
TEST(FaceCsv, UnreadableHeadersAreInvalidArgumentsAndLongRowsAreBadRows) {
  const std::string row = "10:00:01:00.0,1,0.5\n";
  // This one cell already has as many bytes as the limit, so any line that holds it together with
  // other columns is too long.
  const std::string longCell(kMaxFaceCsvLineBytes, '7');
  // The first header has a byte that cannot occur in UTF-8, the second a three-byte character cut
  // off after two bytes, and the third is over the length limit. The hex escape in the first ends
  // before the O, which is not a hex digit.
  const std::string badHeaders[] = {
      "Timecode,BlendShapeCount,Jaw\xffOpen\n" + row,
      "Timecode,BlendShapeCount,\xe6\x97\n" + row,
      "Timecode,BlendShapeCount,JawOpen," + longCell + "\n" + row,
  };
  for (const std::string& text : badHeaders) {
    std::istringstream in(text);
    std::vector<std::string> errors;
    EXPECT_THROW(ReadFaceCsv(in, 30, 0, errors), std::invalid_argument) << text.substr(0, 40);
  }
  // The long row stands between two good ones, so the test also shows that reading resumes at the
  // start of the next line.
  std::istringstream in("Timecode,BlendShapeCount,JawOpen\n" + row + "10:00:01:01.0,1," + longCell + "\n" + row);
  std::vector<std::string> errors;
  const FaceCsv out = ReadFaceCsv(in, 30, 0, errors);
  EXPECT_EQ(out.lines.size(), 2u);  // the two good rows
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "line 3: longer than " + std::to_string(kMaxFaceCsvLineBytes) + " bytes");
  // UTF-8 names beyond ASCII are fine.
  std::istringstream utf8("Timecode,BlendShapeCount,眨眼\n" + row);
  // at() throws if no row was read, so an empty result fails the test instead of reading past the
  // end.
  EXPECT_NE(ReadFaceCsv(utf8, 30, 0, errors).lines.at(0).arg.find("眨眼"), std::string::npos);
}

}  // namespace

// --- frames written by --out -----------------------------------------------------------------

// Presentation times (seconds, from the first) of every packet of the first video stream.
std::vector<double> PacketTimes(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return {};
  // The owner is created only after a successful open: if avformat_open_input fails, there is no
  // context left to close.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
      raw, [](AVFormatContext* f) { avformat_close_input(&f); });
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return {};
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return {};
  // Packet times count in units of the stream's time base; with a base of 1/30, for example, a pts
  // of 20 is 0.667 seconds.
  const AVRational base = format->streams[stream]->time_base;
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::vector<double> times;
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) times.push_back(static_cast<double>(packet->pts) * av_q2d(base));
    // Needed for packets of other streams too, because av_read_frame hands out a reference with
    // each packet.
    av_packet_unref(packet.get());
  }
  // Packets come in decoding order, which differs from presentation order when the encoder uses
  // B-frames.
  std::sort(times.begin(), times.end());
  for (double& t : times) t -= times.front();
  return times;
}

TEST(FrameRecorder, SnapshotsShowTheTopRowFirst) {
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "frame_recorder_png";
  fs::remove_all(dir);
  // 2 x 3, bottom row first as the module sends it: row r is (10 r, 20 + r, 30, 255).
  std::vector<std::uint8_t> rgba;
  // The red value tells the rows apart and the green value also grows with x, so both a flipped
  // and a mirrored picture would be noticed.
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 2; ++x)
      for (const std::uint8_t channel : {std::uint8_t(10 * row), std::uint8_t(20 + row + x), std::uint8_t(30), std::uint8_t(255)})
        rgba.push_back(channel);
  {
    // The recorder lives in its own block, so it is finished and destroyed before the PNG is
    // opened.
    FrameRecorder recorder(dir.string(), 30, 1);
    recorder.OnFrame(rgba, 2, 3, 0);
    recorder.Finish();
  }
  // libpng's simplified interface needs the structure zeroed and its version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "frame-00000.png").c_str())) << image.message;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
  ASSERT_EQ(image.width, 2u);
  ASSERT_EQ(image.height, 3u);
  // A row is 2 pixels x 4 bytes = 8 bytes, so the index hits the red value of its first pixel. PNG
  // row 0 must be source row 2 with red 20, and PNG row 2 source row 0 with red 0.
  for (int pngRow = 0; pngRow < 3; ++pngRow)
    EXPECT_EQ(read[static_cast<std::size_t>(pngRow) * 8], 10 * (2 - pngRow)) << "PNG row " << pngRow;
  // Byte 5 is the green value of the second pixel in the top PNG row: 20 + row 2 + column 1 = 23.
  EXPECT_EQ(read[5], 23) << "columns keep their order";
}

TEST(FrameRecorder, VideoKeepsTheEngineTimingOfTheFrames) {
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "frame_recorder";
  fs::remove_all(dir);
  // One plain colour is enough, since this test looks at times and not at pixels.
  std::vector<std::uint8_t> rgba(32 * 16 * 4, 200);
  {
    FrameRecorder recorder(dir.string(), 30, 0);
    // Frames arrive every second engine frame while the face moves, then every sixth; a
    // frame handed over twice on one engine frame still gets a time of its own.
    std::vector<long long> arrivals;
    for (long long f = 10; f <= 30; f += 2) arrivals.push_back(f);
    for (long long f = 36; f <= 60; f += 6) arrivals.push_back(f);
    arrivals.push_back(60);
    for (long long f : arrivals) recorder.OnFrame(rgba, 32, 16, f);
    // The file must be finished before PacketTimes opens it below.
    recorder.Finish();
    EXPECT_EQ(recorder.frames(), static_cast<long long>(arrivals.size()));
  }
  const std::vector<double> times = PacketTimes((dir / "frames.mp4").string());
  // 11 frames from 10 to 30, 5 from 36 to 60 and the repeated 60 make 17. A frame's expected time
  // is (engine frame - 10) / 30, so index 11, engine frame 36, gives 26 / 30.
  ASSERT_EQ(times.size(), 17u);
  EXPECT_NEAR(times[1], 2.0 / 30, 1e-3);    // every second frame
  EXPECT_NEAR(times[10], 20.0 / 30, 1e-3);  // engine frame 30
  EXPECT_NEAR(times[11], 26.0 / 30, 1e-3);  // then every sixth
  EXPECT_NEAR(times[15], 50.0 / 30, 1e-3);  // engine frame 60
  EXPECT_NEAR(times[16], 51.0 / 30, 1e-3);  // the second frame of frame 60, one tick later
}

// --- the command -----------------------------------------------------------------------------

int RunHost(const std::string& args, std::string* output) {
  // One file per test process: ctest runs the command tests side by side.
  const fs::path log = fs::path(LUMO_BINARY_DIR) / "test_output" / ("lumo_host_cli_" + std::to_string(::getpid()) + ".txt");
  fs::create_directories(log.parent_path());
  // The error stream is redirected after the output stream, so both end up in the one log file.
  const int rc = std::system((std::string(LUMO_HOST_TOOL) + " " + args + " > " + log.string() + " 2>&1").c_str());
  std::ifstream in(log);
  // assign replaces the old text, so callers can reuse one string for several runs.
  output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // std::system returns a wait status, not the exit code. -1 stands for a shell that did not exit
  // normally, a value no real exit code can take.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string ReadText(const fs::path& path) {
  // A file that cannot be opened reads as empty text and not as an error. Checks that something is
  // present then fail by themselves, but a check that something is absent needs other proof that
  // the file was written.
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LumoHostCommand, BadFlagsAndMissingFilesAreClearErrors) {
  std::string out;
  // A wrong flag has its own exit code, 2; the run-time failures below only have to be non-zero.
  EXPECT_EQ(RunHost("--bogus", &out), 2);
  EXPECT_NE(out.find("unknown flag '--bogus'"), std::string::npos) << out;
  EXPECT_EQ(RunHost("--help", &out), 0);
  EXPECT_NE(out.find("--face-csv FILE"), std::string::npos) << out;
  // The small frame count keeps the run short should the tool start in spite of the bad scene
  // name.
  EXPECT_NE(RunHost("--quiet --scene NoSuchScene --frames 3", &out), 0);
  EXPECT_NE(out.find("NoSuchScene"), std::string::npos) << out;
  EXPECT_NE(RunHost("--quiet --frames 3 --script /nonexistent/script.jsonl", &out), 0);
  EXPECT_NE(out.find("cannot read script"), std::string::npos) << out;
  // The folder exists but holds no pictures, so the message must be about its content and not
  // about a missing path.
  const fs::path empty = fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_host_no_frames";
  fs::create_directories(empty);
  EXPECT_NE(RunHost("--quiet --frames 3 --host-video " + empty.string(), &out), 0);
  EXPECT_NE(out.find("no PNG or JPEG frames"), std::string::npos) << out;
}

// The demo's own path: the start scene, the generated avatar, the bundled face script, --out.
TEST(LumoHostCommand, AScriptedRunWritesTheVideoSnapshotsAndHostCalls) {
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_host_run";
  fs::remove_all(dir);
  // The path macros are string literals and join with the neighbouring text at compile time; the
  // run's own folders are appended as strings.
  const std::string args = "--scene StartScene --frames 90 --screen 540x960 --script " LUMO_SOURCE_DIR
                           "/examples/face-demo.jsonl --streaming-assets " LUMO_BINARY_DIR
                           "/StreamingAssets --persistent-data " +
                           (dir / "persistent").string() + " --data " + (dir / "data").string() + " --out " +
                           dir.string() + " --png-every 10";
  std::string out;
  ASSERT_EQ(RunHost(args, &out), 0) << out;
  EXPECT_NE(out.find("frame 90/90"), std::string::npos) << out;  // the progress line's last state
  const std::string calls = ReadText(dir / "host-calls.jsonl");
  // find returns the first occurrence, so comparing the two positions compares the order in which
  // the calls were written.
  const auto awake = calls.find("\"method\":\"onLumoAwake\"");
  const auto init = calls.find("\"method\":\"onLumoInit\"");
  ASSERT_NE(awake, std::string::npos) << calls.substr(0, 2000);
  ASSERT_NE(init, std::string::npos);
  EXPECT_LT(awake, init);
  EXPECT_NE(calls.find("\"method\":\"sendScreenCaptureData\""), std::string::npos);
  // 540 x 960 pixels x 4 bytes = 2073600, the full size of one captured frame.
  EXPECT_NE(calls.find("{\"bytes\":2073600,\"md5\":\""), std::string::npos);
  const std::vector<double> times = PacketTimes((dir / "frames.mp4").string());
  // ASSERT because back() below must not be called on an empty list.
  ASSERT_GE(times.size(), 10u);
  // Frames span the run's engine time (frames 2 ... 90 at 30 fps), not half of it.
  EXPECT_GT(times.back(), 2.5);
  // From frame 2 to frame 90 is 88 / 30 = 2.93 seconds, just under the limit, while half the
  // engine time would be about 1.47 and fail the lower bound.
  EXPECT_LT(times.back(), 3.0);
  EXPECT_TRUE(fs::exists(dir / "frame-00000.png"));
  EXPECT_TRUE(fs::exists(dir / "frame-00010.png"));
}

namespace {

// The frames a recording handed over from `fromFrame` on: "frame md5" per line, with the pixels
// of byte frames and the host-sampled pixels of texture frames.
std::vector<std::string> HandedFrames(const fs::path& record, long long fromFrame) {
  std::vector<std::string> frames;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    const bool bytes = line.find("\"method\":\"sendScreenCaptureData\"") != std::string::npos;
    const bool texture = line.find("\"method\":\"sendScreenCaptureTexture\"") != std::string::npos;
    if (!bytes && !texture) continue;
    // Skips the 8 characters of the key with its quotes and colon; stoll then stops by itself at
    // the comma after the number.
    const long long frame = std::stoll(line.substr(line.find("\"frame\":") + 8));
    const auto md5 = line.find("\"md5\":\"");
    // A frame recorded without a digest is dropped as well, because there would be nothing to
    // compare.
    if (frame < fromFrame || md5 == std::string::npos) continue;
    // 7 characters lead up to the digest and an MD5 in hex has 32. The line recorded for frame 8
    // in the recorder test would become "8 900150983cd24fb0d6963f7d28e17f72".
    frames.push_back(std::to_string(frame) + " " + line.substr(md5 + 7, 32));
  }
  return frames;
}

// The demo's face clip, started late: by frame 200 the avatar has loaded in any run (its
// bundle loads on worker threads in wall-clock time), so the frames after it are the same in
// every run.
fs::path LateFaceScript(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path script = dir / "late-face.jsonl";
  std::ofstream out(script);
  out << R"({"frame": 1, "method": "SwitchIdiotTarget", "arg": "girl01"})" << "\n";
  std::ifstream demo(LUMO_SOURCE_DIR "/examples/face-demo.jsonl");
  for (std::string line; std::getline(demo, line);) {
    const auto at = line.find("\"frame\": ");
    // Only the face messages are taken over; the avatar switch was already written above for frame
    // 1.
    if (line.find("OnReciveBlendShapeData") == std::string::npos || at == std::string::npos) continue;
    const long long frame = std::stoll(line.substr(at + 9));
    // Ends the loop instead of skipping the line, which relies on the demo script being ordered by
    // frame.
    if (frame > 80) break;
    // Frame 20 becomes 200 and the last possible one, 80, becomes 260, still inside the 262-frame
    // runs. The rest of the line is copied from its first comma on, so "frame" has to be the first
    // key.
    out << "{\"frame\": " << frame + 180 << line.substr(line.find(','));
    out << "\n";
  }
  return script;
}

// Gives each run its own data folders below `dir`, so that nothing stored by one run reaches the
// next. Callers add the frame count, script and recording themselves.
std::string CommonRunArgs(const fs::path& dir) {
  return "--quiet --scene StartScene --screen 540x960 --streaming-assets " LUMO_BINARY_DIR
         "/StreamingAssets --persistent-data " +
         (dir / "persistent").string() + " --data " + (dir / "data").string();
}

}  // namespace

TEST(LumoHostCommand, TexturesSampledInTheHostsOwnSharedContextEqualTheByteFrames) {
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_host_handoff";
  fs::remove_all(dir);
  const fs::path script = LateFaceScript(dir);
  std::string out;
  // Both runs get the same script and frame count and differ only in their folders and the kind of
  // hand-off, so any difference in the frames comes from the hand-off.
  for (const char* handoff : {"bytes", "texture"}) {
    const fs::path run = dir / handoff;
    ASSERT_EQ(RunHost(CommonRunArgs(run) + " --frames 262 --script " + script.string() + " --record " +
                          (run / "calls.jsonl").string() + " --handoff " + handoff,
                      &out),
              0)
        << out;
  }
  const auto bytes = HandedFrames(dir / "bytes" / "calls.jsonl", 200);
  const auto textures = HandedFrames(dir / "texture" / "calls.jsonl", 200);
  // Guards the comparison below, since two empty lists would be equal too.
  ASSERT_GE(bytes.size(), 25u);
  EXPECT_EQ(textures, bytes);
  std::vector<std::string> distinct;
  // Drops the frame number and keeps the digest, so that equal pictures on different frames count
  // as one.
  for (const auto& f : bytes) distinct.push_back(f.substr(f.find(' ')));
  std::sort(distinct.begin(), distinct.end());
  // std::unique only removes neighbouring duplicates, hence the sort. Without this check, a still
  // picture in both runs would pass the comparison above.
  EXPECT_GT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 10) << "the face moves";
  // ReadText would also give empty text for a missing file, but the frames counted above came from
  // this same file.
  EXPECT_EQ(ReadText(dir / "bytes" / "calls.jsonl").find("sendScreenCaptureTexture"), std::string::npos);
}

// How frames are drawn is the module's business: the drawing options hand the host the frames of
// a plain run, and the asynchronous read-back hands over the same frames one capture later.
TEST(LumoHostCommand, RenderOptionFlagsKeepTheFramesOrDelayThemByOneCapture) {
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_host_render_options";
  fs::remove_all(dir);
  // Starts the tool with the extra flags in a folder of their own and returns its hand-offs from
  // frame 0 on.
  auto run = [&](const std::string& name, const std::string& flags) {
    const fs::path record = dir / name / "calls.jsonl";
    std::string out;
    EXPECT_EQ(RunHost(CommonRunArgs(dir / name) + " --frames 30 --record " + record.string() + " " + flags, &out), 0)
        << flags << ": " << out;
    return HandedFrames(record, 0);
  };
  const auto plain = run("plain", "");
  ASSERT_GE(plain.size(), 10u);
  EXPECT_EQ(run("draw-unseen", "--draw-unseen-frames"), plain);
  EXPECT_EQ(run("redraw-unchanged", "--redraw-unchanged-frames"), plain);
  const auto later = run("async", "--async-readback");
  // ASSERT because the loop below reads plain[i + 1], which exists for each i only if `plain` is
  // exactly one longer.
  ASSERT_EQ(later.size() + 1, plain.size()) << "the last capture is still on its way when the run ends";
  const auto frameOf = [](const std::string& f) { return f.substr(0, f.find(' ')); };
  const auto digestOf = [](const std::string& f) { return f.substr(f.find(' ') + 1); };
  // If a plain run hands over pictures A, B and C on frames 2, 4 and 6, the delayed run hands over
  // A on frame 4 and B on frame 6. Each entry therefore has the frame number of the next plain
  // entry and the digest of its own.
  for (std::size_t i = 0; i < later.size(); ++i) {
    EXPECT_EQ(frameOf(later[i]), frameOf(plain[i + 1])) << "hand-off " << i;
    EXPECT_EQ(digestOf(later[i]), digestOf(plain[i])) << "hand-off " << i;
  }
}

TEST(LumoHostCommand, OrientationAndBarRequestsReachTheHostAndTheScreenTurns) {
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_host_requests";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path script = dir / "requests.jsonl";
  // The raw string keeps its line breaks, which gives one JSON object per line. The accepted
  // orientations 3, 4, 2 and 1 are sent in that order and must arrive as 0, 8, 9 and 1. The last
  // line swaps the 540 x 960 screen of CommonRunArgs to 960 x 540.
  std::ofstream(script) << R"({"frame": 5, "method": "SetScreenOrientation", "arg": "3"}
{"frame": 8, "method": "SetScreenOrientation", "arg": "0"}
{"frame": 9, "method": "SetScreenOrientation", "arg": "7"}
{"frame": 10, "method": "SetScreenOrientation", "arg": "abc"}
{"frame": 12, "method": "SetScreenOrientation", "arg": "4"}
{"frame": 14, "method": "SetScreenOrientation", "arg": "2"}
{"frame": 16, "method": "SetScreenOrientation", "arg": "1"}
{"frame": 20, "method": "SetStatusBarFlags", "arg": "true|4278190080|Hidden"}
{"frame": 24, "method": "SetNavigationBarFlags", "arg": "x|y|hidden"}
{"frame": 40, "object": "@host", "method": "SetScreenSize", "arg": "960x540"}
)";
  std::string out;
  ASSERT_EQ(RunHost(CommonRunArgs(dir) + " --frames 60 --script " + script.string() + " --record " +
                        (dir / "calls.jsonl").string(),
                    &out),
            0)
      << out;
  std::vector<std::string> requests;
  std::ifstream in(dir / "calls.jsonl");
  bool resetLine = false, landscapeFrame = false;
  for (std::string line; std::getline(in, line);) {
    // The text is cut from "method" on, so the expected list fixes the order and arguments of the
    // requests but not their frames.
    if (line.find("\"setRequestedOrientation\"") != std::string::npos ||
        line.find("\"setSystemBars\"") != std::string::npos)
      requests.push_back(line.substr(line.find("\"method\"")));
    if (line.find("ResetOutputTexture--》960,540|960,540|960,540") != std::string::npos) resetLine = true;
    // Frames count only after the reset line was seen. The closing bracket in the pattern ties 960
    // and 540 to the last two arguments.
    if (resetLine && line.find("\"sendScreenCaptureData\"") != std::string::npos &&
        line.find(",960,540]") != std::string::npos)
      landscapeFrame = true;
  }
  // Landscape left, right, upside down, portrait as Android's ActivityInfo values; 0, 7 and a
  // text leave the orientation alone. The bar flags: FULLSCREEN | LAYOUT_IN_SCREEN |
  // DRAWS_SYSTEM_BAR_BACKGROUNDS in the managed mask, system UI FULLSCREEN | LAYOUT_FULLSCREEN |
  // LAYOUT_STABLE | IMMERSIVE_STICKY | LOW_PROFILE, opaque black; the flags of frame 24 are all
  // invalid and ask for nothing.
  const std::vector<std::string> expected = {
      R"("method":"setRequestedOrientation","args":[0]})", R"("method":"setRequestedOrientation","args":[8]})",
      R"("method":"setRequestedOrientation","args":[9]})", R"("method":"setRequestedOrientation","args":[1]})",
      R"("method":"setSystemBars","args":[-2147482368,-1946153728,5381,-16777216,-16777216]})"};
  // Comparing the whole list also proves that the ignored lines at frames 8, 9, 10 and 24 added
  // nothing. The colour 4278190080 arrives as -16777216, the same 32 bits read as a signed number:
  // 4278190080 - 4294967296.
  EXPECT_EQ(requests, expected);
  EXPECT_TRUE(resetLine) << "the capture refits to the turned screen";
  EXPECT_TRUE(landscapeFrame) << "960 x 540 frames after the turn";
}
