/*
 * Drives VideoDecoder with clips encoded on the spot and reads the index painted into the
 * pictures, so a wrong, repeated or skipped frame shows up as a wrong number. A recipe goes
 * through MakeTestClip into a folder named after the running test, a decoder opens the path, and
 * frames are pulled by time with WaitFrameAt or one after another with NextFrame. The error tests
 * build broken files, or arm an injected failure before Open, and compare state, message and
 * frames with a table. The lifetime tests close, reopen and destroy decoders while their workers
 * are busy. The injected failure and the log subscription reach beyond a single decoder, so the
 * tests that set them also clear them.
 */
#include "engine/video/VideoDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/MainThread.h"
#include "tests/engine/video/ClipMaker.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 20s;  // generous: only reached when something is broken

// Joins suite and test name into one folder name. Parameterised tests have slashes in both parts,
// which would make nested folders: "Codecs/VideoDecoderClips" with
// "FramesAtTimesCarryTheirIndexAndSize/h264_square" becomes
// "Codecs_VideoDecoderClips_FramesAtTimesCarryTheirIndexAndSize_h264_square".
std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

// Encodes a clip into this test's own folder and returns its path.
std::string MakeTestClip(const clips::ClipRecipe& recipe, const std::string& file = "clip.mp4") {
  // TempFolder empties the folder first, so a second call in the same test would delete the first
  // clip. Tests that need two files write the second one beside the first.
  const std::string path = clips::TempFolder(TestName()) + "/" + file;
  const std::string error = clips::MakeClip(path, recipe);
  // A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a function that
  // returns a value. The test goes on with the path after a failure here.
  EXPECT_EQ(error, "") << path;
  return path;
}

// An index clip of `frames` frames at `fps`, in the recipe's default size and codec.
clips::ClipRecipe Recipe(int frames, int fps = 30) {
  clips::ClipRecipe recipe;
  recipe.frames = frames;
  recipe.fps = fps;
  return recipe;
}

// A textured index clip (real work for the encoder and the decoder) of the given size.
clips::ClipRecipe Textured(int frames, int width, int height) {
  clips::ClipRecipe recipe = Recipe(frames);
  recipe.width = width;
  recipe.height = height;
  recipe.content = clips::Content::TexturedIndexBlocks;
  return recipe;
}

VideoDecoderOptions Looping() {
  VideoDecoderOptions options;
  options.loop = true;
  return options;
}

std::string ReadAll(const std::string& path) {
  // Binary mode keeps the bytes exactly as stored, which matters because callers cut or damage
  // them and write them back.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---- reading frames by time ----------------------------------------------------------------

struct ClipCase {
  // Becomes the last part of the test's name, so it may hold letters, digits and underscores but
  // no spaces or dashes.
  const char* name;
  clips::Codec codec;
  int width, height;
  // The extension selects the container the clip is written in.
  const char* file;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClipCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ClipCase& c, std::ostream* out) { *out << c.name; }

class VideoDecoderClips : public ::testing::TestWithParam<ClipCase> {};

TEST_P(VideoDecoderClips, FramesAtTimesCarryTheirIndexAndSize) {
  const ClipCase& c = GetParam();
  clips::ClipRecipe recipe;
  recipe.codec = c.codec;
  recipe.width = c.width;
  recipe.height = c.height;
  recipe.frames = 24;
  recipe.fps = 24;
  const std::string path = MakeTestClip(recipe, c.file);

  VideoDecoder decoder;
  decoder.Open(path);
  // True means that opening is settled, not that it worked: a failed open returns true as well.
  // That is why the state is checked separately.
  ASSERT_TRUE(decoder.WaitUntilPrepared(kWait));
  ASSERT_EQ(decoder.state(), VideoDecoderState::Ready) << decoder.error();
  const auto info = decoder.info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, c.width);
  EXPECT_EQ(info->height, c.height);
  EXPECT_NEAR(info->frameRate, 24.0, 1e-6);
  // The tolerance is a little more than one frame (1/24 s is about 0.042 s), so a container that
  // counts the last frame differently still passes.
  EXPECT_NEAR(info->duration, 1.0, 0.05);

  for (int k = 0; k < recipe.frames; ++k) {
    // Asks for the middle of the frame, where small rounding of the stored times cannot tip the
    // choice to a neighbour. For k = 3 the time is 0.1458 s, between the starts of frame 3 (0.125
    // s) and frame 4 (0.1667 s).
    const VideoFrame* frame = decoder.WaitFrameAt((k + 0.5) / recipe.fps, kWait);
    ASSERT_NE(frame, nullptr) << k;
    EXPECT_EQ(frame->index, k);
    EXPECT_EQ(clips::ReadIndex(*frame), k);
    EXPECT_NEAR(frame->time, double(k) / recipe.fps, 1e-3);  // Matroska keeps milliseconds
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
    EXPECT_TRUE(frame->bottomFirst);
    EXPECT_EQ(frame->loop, 0);
  }
  // Rows are padded to 64 bytes; CopyPixelsTo packs them for a texture.
  const VideoFrame* frame = decoder.current();
  // A picture 90 pixels wide has 360 bytes per row, so its stride has to be at least 384. One 64
  // pixels wide has 256 and needs no padding.
  EXPECT_EQ(frame->stride % 64, 0);
  EXPECT_GE(frame->stride, c.width * 4);
  std::vector<std::uint8_t> packed(std::size_t(c.width) * c.height * 4);
  frame->CopyPixelsTo(packed.data());
  // No stride is passed, so ReadIndex takes rows of exactly width * 4 bytes. Padding left in by
  // the copy would shift the cells and spoil the index.
  EXPECT_EQ(clips::ReadIndex(packed.data(), c.width, c.height, true), recipe.frames - 1);
  // Compares the last packed row with the same row of the padded frame byte by byte, which a
  // coarse index check could not do.
  EXPECT_TRUE(std::equal(packed.end() - c.width * 4, packed.end(), frame->Row(c.height - 1)));
}

// The sizes are chosen for their edges: rows of 90 pixels do not fill a multiple of 64 bytes, and
// neither 90 nor 178 is a multiple of the 16-pixel blocks H.264 codes in, so the decoder has to
// crop.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoDecoderClips,
                         ::testing::Values(ClipCase{"h264_square", clips::Codec::H264, 64, 64, "clip.mp4"},
                                           ClipCase{"h264_portrait", clips::Codec::H264, 90, 160, "clip.mp4"},
                                           ClipCase{"h264_mkv_odd_rows", clips::Codec::H264, 320, 178, "clip.mkv"},
                                           ClipCase{"mpeg4_landscape", clips::Codec::Mpeg4, 160, 96, "clip.mp4"},
                                           ClipCase{"mpeg4_avi", clips::Codec::Mpeg4, 64, 64, "clip.avi"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(VideoDecoder, RowsRunBottomFirstUnlessAskedOtherwise) {
  const std::string path = MakeTestClip(Recipe(3));
  for (bool bottomFirst : {true, false}) {
    VideoDecoder decoder;
    VideoDecoderOptions options;
    options.bottomFirst = bottomFirst;
    decoder.Open(path, options);
    // Nothing waits for Open first: WaitFrameAt covers the time spent opening as well.
    const VideoFrame* frame = decoder.WaitFrameAt(0, kWait);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->bottomFirst, bottomFirst);
    // The red marker sits in the picture's top-left cell: reading the rows the other way misses it.
    EXPECT_EQ(clips::ReadIndex(frame->rgba.data(), frame->width, frame->height, bottomFirst, frame->stride), 0);
    // For index 0 the other 15 cells are black, so the corner where the wrong row order looks for
    // the marker holds no red and the answer is -1.
    EXPECT_EQ(clips::ReadIndex(frame->rgba.data(), frame->width, frame->height, !bottomFirst, frame->stride), -1);
    // Last row in memory is the top of the picture when bottom first: the marker's red there.
    const std::uint8_t* row = frame->Row(bottomFirst ? frame->height - 1 : 0);
    // Bytes run red, green, blue, alpha. The limits are loose because compression shifts the
    // colours, while alpha has to be exactly opaque.
    EXPECT_GT(row[0], 200);
    EXPECT_LT(row[1], 60);
    EXPECT_EQ(row[3], 255);
  }
}

// Picking frames depends only on the times asked for: the same list of times gives the same
// frames on every run, whatever the decoder's speed; passed frames are dropped.
TEST(VideoDecoder, FrameSelectionIsDeterministic) {
  const std::string path = MakeTestClip(Recipe(30));
  struct Step {
    double time;
    int index;  // -1: no frame yet
  };
  // From 0 on, the expected index is the time times 30, rounded down and held at the last frame:
  // 0.51 gives 15.3, so 15, and 5.0 gives 150, so 29. The times never go back, and asking for 0.5
  // twice has to give the same frame twice.
  const Step steps[] = {{-0.5, -1},   {0.0, 0},      {0.02, 0},      {1.0 / 30 + 1e-4, 1}, {0.5, 15},
                        {0.5, 15},    {0.51, 15},    {22.5 / 30, 22}, {0.999, 29},         {5.0, 29},
                        {1e9, 29}};
  for (int run = 0; run < 3; ++run) {
    // A new decoder for each run, so no queued frame or clock position carries over from the run
    // before.
    VideoDecoder decoder;
    decoder.Open(path);
    for (const Step& step : steps) {
      const VideoFrame* frame = decoder.WaitFrameAt(step.time, kWait);
      // Before time 0 no frame is due, so null is the right answer here and not a sign of a
      // timeout.
      if (step.index < 0) {
        EXPECT_EQ(frame, nullptr) << step.time;
        continue;
      }
      ASSERT_NE(frame, nullptr) << step.time;
      EXPECT_EQ(frame->index, step.index) << "run " << run << " time " << step.time;
      EXPECT_EQ(clips::ReadIndex(*frame), step.index);
    }
  }
}

TEST(VideoDecoder, EndIsReachedOnceTheClockPassesTheLastFrame) {
  VideoDecoder decoder;
  decoder.Open(MakeTestClip(Recipe(10, 10)));
  // Ten frames at 10 fps: frame 9 starts at 0.9 s and lasts until 1.0 s, so 0.95 s is inside it.
  const VideoFrame* last = decoder.WaitFrameAt(0.95, kWait);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->index, 9);
  ASSERT_TRUE(decoder.endTime());
  EXPECT_NEAR(*decoder.endTime(), 1.0, 1e-6);
  EXPECT_FALSE(decoder.endReached());  // the last frame is still on screen
  // Compares pointers, not contents: at the end time the decoder keeps handing out the very same
  // frame. Reaching the end does not change the state either, which stays Ready.
  EXPECT_EQ(decoder.WaitFrameAt(1.0, kWait), last);
  EXPECT_TRUE(decoder.endReached());
  EXPECT_EQ(decoder.state(), VideoDecoderState::Ready);
}

TEST(VideoDecoder, LoopingStartsOverOnOneTimeline) {
  VideoDecoder decoder;
  decoder.Open(MakeTestClip(Recipe(10, 10)), Looping());
  for (int k = 0; k < 35; ++k) {
    // One pass lasts exactly 1 s, so k / 10 in whole numbers is both the pass number and its start
    // in seconds. For k = 27 the time is 2.75 s, which gives index 7, loop 2, loopStart 2.0 and
    // pts 0.7: pts starts again with each pass.
    const double t = (k + 0.5) / 10;
    const VideoFrame* frame = decoder.WaitFrameAt(t, kWait);
    ASSERT_NE(frame, nullptr) << t;
    EXPECT_EQ(frame->index, k % 10) << t;
    EXPECT_EQ(clips::ReadIndex(*frame), k % 10) << t;
    EXPECT_EQ(frame->loop, k / 10) << t;
    EXPECT_NEAR(frame->loopStart, double(k / 10), 1e-6);
    EXPECT_NEAR(frame->pts, (k % 10) / 10.0, 1e-6);
  }
  EXPECT_FALSE(decoder.endReached());
  // A looping video has no end, so endTime stays empty even after three full passes.
  EXPECT_FALSE(decoder.endTime());
}

// Containers whose times do not start at 0 (MPEG-TS starts at 1.4 s) or that carry no times at
// all (a raw H.264 stream): frames still count from 0 and loop on one timeline.
class VideoDecoderContainers : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoDecoderContainers, TimesStartAtZeroAndLoop) {
  VideoDecoder decoder;
  // Eight frames at 10 fps make a pass of 0.8 s. For k = 13 the time asked for is 1.35 s, which is
  // index 5 of loop 1, starting at 1.3 s on the common timeline.
  decoder.Open(MakeTestClip(Recipe(8, 10), std::string("clip.") + GetParam()), Looping());
  for (int k = 0; k < 20; ++k) {
    const VideoFrame* frame = decoder.WaitFrameAt((k + 0.5) / 10, kWait);
    ASSERT_NE(frame, nullptr) << k;
    EXPECT_EQ(clips::ReadIndex(*frame), k % 8) << k;
    EXPECT_EQ(frame->loop, k / 8) << k;
    // Wider than a rounding error because a container may store times in coarse units, such as
    // whole milliseconds in Matroska.
    EXPECT_NEAR(frame->time, k / 10.0, 2e-3) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoDecoderContainers, ::testing::Values("ts", "h264", "mov", "mkv", "avi"),
                         [](const auto& p) { return std::string(p.param); });

TEST(VideoDecoder, JumpingPastSeveralLoopsLandsOnTheRightFrame) {
  VideoDecoder decoder;
  decoder.Open(MakeTestClip(Recipe(5, 10)), Looping());
  // The very first request already lies in the fifth pass, so the decoder has to drop 22 frames (4
  // passes of 5, then 2) before the one it returns.
  const VideoFrame* frame = decoder.WaitFrameAt(2.25, kWait);  // 4 passes of 0.5 s, then 0.25 s
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->loop, 4);
  EXPECT_EQ(frame->index, 2);
}

// Several converters work on different pictures at once; frames still come out in order.
class VideoDecoderConverters : public ::testing::TestWithParam<int> {};

TEST_P(VideoDecoderConverters, UnpacedDeliversEveryFrameInOrder) {
  const clips::ClipRecipe recipe = Textured(40, 128, 72);
  const std::string path = MakeTestClip(recipe);
  VideoDecoder decoder;
  VideoDecoderOptions options;
  // With more than one converter a later picture can be finished before an earlier one. The index
  // checks below catch such a swap.
  options.convertThreads = GetParam();
  decoder.Open(path, options);
  int count = 0;
  // NextFrame ignores the clock: it waits for the next picture and returns null once there are no
  // more, which ends the loop.
  while (const VideoFrame* frame = decoder.NextFrame()) {
    EXPECT_EQ(frame->index, count);
    EXPECT_EQ(clips::ReadIndex(*frame), count);
    ++count;
  }
  EXPECT_EQ(count, recipe.frames);
  EXPECT_TRUE(decoder.endReached());
  // Asking again after the end gives null at once more, not a restart and not an endless wait.
  EXPECT_EQ(decoder.NextFrame(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Counts, VideoDecoderConverters, ::testing::Values(1, 3, 8),
                         [](const auto& p) { return "converters" + std::to_string(p.param); });

TEST(VideoDecoder, UnpacedLoopingKeepsGoing) {
  VideoDecoder decoder;
  decoder.Open(MakeTestClip(Recipe(6)), Looping());
  // A looping video gives NextFrame no end to report, so the count bounds the loop. Twenty frames
  // cross the seam three times, at 6, 12 and 18; k = 13 is index 1 of loop 2.
  for (int k = 0; k < 20; ++k) {
    const VideoFrame* frame = decoder.NextFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->index, k % 6);
    EXPECT_EQ(frame->loop, k / 6);
  }
}

TEST(VideoDecoder, GreenScreenClipKeepsItsColours) {
  clips::ClipRecipe recipe;
  recipe.content = clips::Content::GreenScreen;
  recipe.width = 96;
  recipe.height = 64;
  recipe.frames = 2;
  const std::string path = MakeTestClip(recipe);
  VideoDecoder decoder;
  decoder.Open(path);
  const VideoFrame* frame = decoder.WaitFrameAt(0, kWait);
  ASSERT_NE(frame, nullptr);
  // Allows 12 steps of difference per channel, since the conversion to the codec's colour format
  // and the compression both round. Alpha is left out.
  auto near = [](const std::uint8_t* p, const clips::Rgb& c) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(int(p[i]) - int(c[i])) > 12) return false;
    return true;
  };
  // Pixel (2, 2) lies in the background and (48, 32) is the centre of the 96 x 64 picture. The
  // picture is symmetric top to bottom, so it does not matter that the rows are stored bottom
  // first.
  EXPECT_TRUE(near(frame->Row(2) + 2 * 4, clips::kKeyGreen));
  EXPECT_TRUE(near(frame->Row(32) + 48 * 4, clips::kSubject));
  EXPECT_TRUE(clips::InSubject(48, 32, 96, 64));
  EXPECT_FALSE(clips::InSubject(2, 2, 96, 64));
}

// ---- errors ----------------------------------------------------------------------------------

struct BadFile {
  // Used as the last part of the test's name, so letters, digits and underscores only.
  const char* name;
  // Makes the file in `folder` and returns its path.
  std::string (*make)(const std::string& folder);
  // Compared as a prefix: several cases stop after the colon and leave the wording of the reason
  // open.
  const char* messageStart;  // "%s" stands for the path
  // Set for the clip without frames, where starting over at the end would bring no picture either;
  // the decoder has to give up instead.
  bool loop;
};

// The folder exists but the file is never written, so the failure is about the file alone.
std::string Missing(const std::string& folder) { return folder + "/missing.mp4"; }
std::string Empty(const std::string& folder) {
  clips::WriteFile(folder + "/empty.mp4", "");
  return folder + "/empty.mp4";
}
std::string Garbage(const std::string& folder) {
  std::string bytes;
  // Computed rather than random, so each run sees the same bytes. For i = 8 the product is 63352
  // (0xF778), XOR 1 gives 0xF779, and the low byte 0x79 is kept.
  for (int i = 0; i < 20000; ++i) bytes.push_back(char((i * 7919) ^ (i >> 3)));
  clips::WriteFile(folder + "/garbage.mp4", bytes);
  return folder + "/garbage.mp4";
}
std::string Text(const std::string& folder) {
  clips::WriteFile(folder + "/notes.mp4", "this is not a video\n");
  return folder + "/notes.mp4";
}
// Hands back the folder itself: the path exists but is not a file.
std::string Folder(const std::string& folder) { return folder; }
std::string NoFrames(const std::string& folder) {
  clips::ClipRecipe recipe;  // AVI keeps a video stream header even without a single frame
  recipe.frames = 0;
  recipe.codec = clips::Codec::Mpeg4;
  clips::MakeClip(folder + "/noframes.avi", recipe);
  return folder + "/noframes.avi";
}
std::string Truncated(const std::string& folder) {
  clips::ClipRecipe recipe;  // mp4 keeps its index at the end: half a file has none
  clips::MakeClip(folder + "/whole.mp4", recipe);
  const std::string bytes = ReadAll(folder + "/whole.mp4");
  clips::WriteFile(folder + "/half.mp4", bytes.substr(0, bytes.size() / 2));
  return folder + "/half.mp4";
}

void PrintTo(const BadFile& c, std::ostream* out) { *out << c.name; }

class VideoDecoderErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P(VideoDecoderErrors, FailWithAReasonAndNoFrames) {
  const BadFile& c = GetParam();
  // The file is made here and not in the table, because the folder's name comes from the running
  // test.
  const std::string path = c.make(clips::TempFolder(TestName()));
  VideoDecoder decoder;
  VideoDecoderOptions options;
  options.loop = c.loop;
  decoder.Open(path, options);
  ASSERT_TRUE(decoder.WaitUntilPrepared(kWait));
  EXPECT_EQ(decoder.state(), VideoDecoderState::Failed);
  std::string expected = c.messageStart;
  // Puts the real path into the message: "cannot open video '%s': " with /t/empty.mp4 becomes
  // "cannot open video '/t/empty.mp4': ". The empty-path case has no placeholder and is used as it
  // stands.
  if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
  // Searching backwards from position 0 can match at the start and nowhere else, so this means
  // "begins with".
  EXPECT_EQ(decoder.error().rfind(expected, 0), 0u) << decoder.error();
  // After a failure the three ways of getting a frame all give null, and a failure does not count
  // as reaching the end.
  EXPECT_EQ(decoder.FrameAt(1.0), nullptr);
  EXPECT_EQ(decoder.WaitFrameAt(1.0, kWait), nullptr);
  EXPECT_EQ(decoder.NextFrame(), nullptr);
  EXPECT_FALSE(decoder.endReached());
}

INSTANTIATE_TEST_SUITE_P(
    Files, VideoDecoderErrors,
    ::testing::Values(BadFile{"missing", Missing, "cannot open video '%s': No such file or directory", false},
                      BadFile{"empty", Empty, "cannot open video '%s': ", false},
                      BadFile{"garbage", Garbage, "cannot open video '%s': ", false},
                      BadFile{"text", Text, "cannot open video '%s': ", false},
                      BadFile{"folder", Folder, "cannot open video '%s': ", false},
                      BadFile{"truncated_mp4", Truncated, "cannot open video '%s': ", false},
                      BadFile{"no_frames_looping", NoFrames, "cannot decode video '%s': no frames", true},
                      BadFile{"empty_path", [](const std::string&) { return std::string(); },
                              "cannot open video '': empty path", false}),
    [](const auto& p) { return std::string(p.param.name); });

// Log subscribers run on the main thread (the module forwards lines to the host): the decoder's
// workers hand their lines to it.
TEST(VideoDecoder, FailuresAreLoggedOnTheMainThread) {
  std::vector<std::pair<std::string, std::thread::id>> lines;
  // Keeps the thread with the message, so that the place where the callback ran can be checked
  // afterwards.
  const auto token = Log::Subscribe([&](const std::string& message, const std::string&, LogType) {
    lines.emplace_back(message, std::this_thread::get_id());
  });
  const std::string missing = clips::TempFolder(TestName()) + "/missing.mp4";
  VideoDecoder decoder;
  decoder.Open(missing);
  ASSERT_TRUE(decoder.WaitUntilPrepared(kWait));
  // Closing first stops the workers, so no line can still be on its way when the list is checked.
  decoder.Close();
  // The failure has happened, but its line is still queued: nothing may reach a subscriber until
  // the main thread runs its posted work.
  EXPECT_TRUE(lines.empty());
  MainThread::RunPosted();
  // The callback refers to the local list, so it has to be removed before that list goes out of
  // scope.
  Log::Unsubscribe(token);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "VideoDecoder: cannot open video '" + missing + "': No such file or directory");
  EXPECT_EQ(lines[0].second, std::this_thread::get_id());
}

// Damage in the middle of a stream costs pictures, never the process; the stream still ends.
TEST(VideoDecoder, DamagedStreamEndsWithoutCrashing) {
  const clips::ClipRecipe recipe = Textured(60, 128, 128);
  const std::string whole = MakeTestClip(recipe, "whole.mkv");
  std::string bytes = ReadAll(whole);
  // Flips bits in one byte out of 97 within the middle third, leaving the header and the first
  // pictures whole so that the file still opens. In a file of 30000 bytes that changes 104 bytes,
  // from offset 10000 to 19991.
  for (std::size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 97) bytes[i] = char(bytes[i] ^ 0x5a);
  // Written next to the whole clip, since a new TempFolder call would empty the folder.
  const std::string damaged = std::filesystem::path(whole).parent_path() / "damaged.mkv";
  ASSERT_TRUE(clips::WriteFile(damaged, bytes));

  VideoDecoder decoder;
  decoder.Open(damaged);
  int count = 0;
  while (decoder.NextFrame()) ++count;
  EXPECT_GT(count, 0);
  // How many pictures survive depends on where the damage falls, so a range is checked, with room
  // for a few extra ones. Both a normal end and a failure are accepted after it.
  EXPECT_LE(count, recipe.frames + 5);
  EXPECT_TRUE(decoder.endReached() || decoder.state() == VideoDecoderState::Failed);
}

// Failures of FFmpeg itself, through the decoder's seam: the pictures decoded before a read
// failure are still delivered, then the decoder fails with the reason.
struct Injected {
  const char* step;
  // How far the step gets before it fails: 0 leaves no picture to deliver, the larger values in
  // the table leave some.
  int after;
  const char* verb;  // "cannot VERB video 'path': ..."
  bool framesBefore;
};

void PrintTo(const Injected& c, std::ostream* out) { *out << c.step << "@" << c.after; }

class VideoDecoderInjected : public ::testing::TestWithParam<Injected> {};

TEST_P(VideoDecoderInjected, FailAfterTheFramesDecodedBefore) {
  const std::string path = MakeTestClip(Recipe(30), "clip.mkv");
  // Has to be set before Open, because the workers start there and could otherwise run past the
  // point of failure.
  VideoDecoder::InjectFailureForTests(GetParam().step, GetParam().after);
  VideoDecoder decoder;
  // With looping on there is no normal end, so the injected failure is what ends the loop below.
  decoder.Open(path, Looping());
  int frames = 0;
  while (const VideoFrame* frame = decoder.NextFrame()) {
    EXPECT_EQ(clips::ReadIndex(*frame), frames);
    ++frames;
  }
  // The setting belongs to the class and not to one decoder, so it is cleared before the checks
  // and cannot reach the next test.
  VideoDecoder::InjectFailureForTests("");
  EXPECT_EQ(decoder.state(), VideoDecoderState::Failed);
  EXPECT_EQ(decoder.error(), "cannot " + std::string(GetParam().verb) + " video '" + path + "': Input/output error");
  // Checks whether frames came, not how many, since reads and finished pictures need not match one
  // for one.
  EXPECT_EQ(frames > 0, GetParam().framesBefore) << frames;
  // The failure falls within the first pass. This is also why the loop can compare the index with
  // a plain count.
  EXPECT_LT(frames, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Seam, VideoDecoderInjected,
    ::testing::Values(Injected{"open", 0, "open", false}, Injected{"read", 0, "read", false},
                      Injected{"read", 10, "read", true}, Injected{"convert", 0, "convert", false},
                      Injected{"convert", 5, "convert", true}),
    [](const auto& p) { return std::string(p.param.step) + std::to_string(p.param.after); });

// ---- lifetime ------------------------------------------------------------------------------

TEST(VideoDecoder, ClosesAtAnyMomentOfDecoding) {
  const clips::ClipRecipe recipe = Textured(90, 320, 240);
  const std::string path = MakeTestClip(recipe);
  VideoDecoderOptions options;
  options.loop = true;
  // Such a short queue fills at once, so the workers are soon waiting for room, the state in which
  // a close could hang.
  options.queueCapacity = 2;
  options.convertThreads = 3;  // converters waiting for their turn must stop too

  VideoDecoder decoder;
  // Twelve rounds meet each of the four moments three times, on one decoder, so anything left over
  // from a round would disturb the next.
  for (int round = 0; round < 12; ++round) {
    decoder.Open(path, options);
    switch (round % 4) {
      case 0: break;  // straight after Open: the worker is still opening
      case 1: decoder.WaitUntilPrepared(kWait); break;
      case 2: std::this_thread::sleep_for(std::chrono::milliseconds(20)); break;  // queue full, worker waiting
      case 3:
        // Takes far more frames than the queue holds, so the workers are woken and blocked again
        // several times before the close.
        for (int i = 0; i < 15; ++i) decoder.NextFrame();
        break;
    }
    decoder.Close();
    EXPECT_EQ(decoder.state(), VideoDecoderState::Closed);
    EXPECT_EQ(decoder.current(), nullptr);
    EXPECT_EQ(decoder.FrameAt(1.0), nullptr);
  }
  // Still usable after all that, and the destructor stops a running worker.
  decoder.Open(path, options);
  const VideoFrame* frame = decoder.WaitFrameAt(0.5, kWait);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->index, 15);
  // Held by pointer so that the destructor runs at a chosen moment: straight after Open, with no
  // Close before it.
  auto running = std::make_unique<VideoDecoder>();
  running->Open(path, options);
  running.reset();
}

TEST(VideoDecoder, OpenReplacesTheVideoBeingPlayed) {
  clips::ClipRecipe a;
  a.frames = 30;
  clips::ClipRecipe b = a;
  // The different width tells the two videos apart, as their indices look the same.
  b.width = 96;
  const std::string first = MakeTestClip(a, "a.mp4");
  const std::string second = std::filesystem::path(first).parent_path() / "b.mp4";
  ASSERT_EQ(clips::MakeClip(second, b), "");

  VideoDecoder decoder;
  decoder.Open(first);
  ASSERT_NE(decoder.WaitFrameAt(0.5, kWait), nullptr);
  decoder.Open(second);
  // The old video's frame must be gone as soon as Open returns, before the new one has delivered
  // any.
  EXPECT_EQ(decoder.current(), nullptr);
  // An earlier time than the 0.5 s asked for before: the new video starts its own timeline. At 30
  // fps, 0.2 s is frame 6.
  const VideoFrame* frame = decoder.WaitFrameAt(0.2, kWait);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 96);
  EXPECT_EQ(frame->index, 6);
  EXPECT_EQ(decoder.path(), second);
}

TEST(VideoDecoder, ClosedDecoderAnswersSafely) {
  VideoDecoder decoder;
  EXPECT_EQ(decoder.state(), VideoDecoderState::Closed);
  EXPECT_EQ(decoder.FrameAt(0), nullptr);
  // With no video there is nothing to wait for, so a short limit is enough.
  EXPECT_EQ(decoder.WaitFrameAt(0, 1ms), nullptr);
  EXPECT_EQ(decoder.NextFrame(), nullptr);
  EXPECT_FALSE(decoder.info());
  // A closed decoder has no opening in progress, so waiting for it succeeds.
  EXPECT_TRUE(decoder.WaitUntilPrepared(1ms));
  decoder.Close();
}

}  // namespace
}  // namespace engine
