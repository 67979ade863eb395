/*
 * Checks how VideoPlayer turns engine time into pictures and notices. The fixture gives each test
 * a reset runtime and one node with a player, at an engine rate equal to the clips' usual 30 fps,
 * so that one step normally means one new frame. Tests set the URL, call Record to log notices
 * together with the number of steps done, then Play and StepFrames. The picture is judged by the
 * index read back from the texture, the notices by an exact list. One test leaves this fixed clock
 * and steps the player directly on real time.
 */
#include "engine/video/VideoPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/host/EngineComponents.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneFields.h"
#include "engine/core/Time.h"
#include "engine/render/GlContext.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/video/ClipMaker.h"

namespace engine {
namespace {

// Empties the folder on each call, so a test calls it once, directly or through MakeClip, and
// derives other paths from the result.
std::string TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return clips::TempFolder(std::string("VideoPlayer_") + info->name());
}

std::string MakeClip(int frames, int fps = 30, int width = 64, int height = 64) {
  clips::ClipRecipe recipe;
  recipe.frames = frames;
  recipe.fps = fps;
  recipe.width = width;
  recipe.height = height;
  const std::string path = TestFolder() + "/clip.mp4";
  EXPECT_EQ(clips::MakeClip(path, recipe), "");
  return path;
}

// The index shown by the player's own texture (CPU pixels, bottom row first).
int ShownIndex(const VideoPlayer& player) {
  const auto& texture = player.frameTexture();
  // Gives -1 before the first picture, the same answer as for a picture that holds no index.
  if (!texture) return -1;
  return clips::ReadIndex(texture->GetRawTextureData().data(), texture->width(), texture->height(), true);
}

class VideoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime is shared by the whole process, so nodes and clock left by an earlier test are
    // cleared before the new node is made.
    Runtime::Get().ResetForTests();
    Application::SetTargetFrameRate(30);
    node_ = Node::Create("ObjectForVideo");
    player_ = node_->AddComponent<VideoPlayer>();
  }
  void TearDown() override { Runtime::Get().ResetForTests(); }

  // Records every notice as "frame:notice", frame = engine frames stepped so far.
  void Record() {
    // The handlers capture the fixture and replace whatever was set before, so a test that wants
    // its own handler sets it after Record.
    player_->prepareCompleted = [this](VideoPlayer& p) {
      Add("prepareCompleted " + std::to_string(p.width()) + "x" + std::to_string(p.height()));
    };
    player_->started = [this](VideoPlayer&) { Add("started"); };
    player_->loopPointReached = [this](VideoPlayer&) { Add("loopPointReached"); };
    player_->frameReady = [this](VideoPlayer&, std::int64_t index) { Add("frameReady " + std::to_string(index)); };
    player_->errorReceived = [this](VideoPlayer&, const std::string& message) { Add("errorReceived " + message); };
  }
  // The number is that of finished steps, so a notice raised during the sixth step reads "5:".
  void Add(const std::string& notice) { events_.push_back(std::to_string(steps_) + ":" + notice); }
  void StepFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
      Runtime::Get().Step();
      // Counted after the step, so notices from inside it still carry the old number.
      ++steps_;
    }
  }

  std::shared_ptr<Node> node_;
  // Not an owner: the component belongs to the node and the pointer is valid only as long as the
  // node lives.
  VideoPlayer* player_ = nullptr;
  std::vector<std::string> events_;
  int steps_ = 0;
};

TEST_F(VideoPlayerTest, PlaysFramesByEngineTimeAndStopsAtTheEnd) {
  player_->SetUrl(MakeClip(5));
  // Frame notices are off unless asked for; the looping test leaves them off and expects none in
  // its list.
  player_->SetSendFrameReadyEvents(true);
  Record();
  player_->Play();
  // The first step prepares, starts and shows frame 0 without moving the video's clock, so step k
  // + 1 shows frame k.
  StepFrames(1);
  EXPECT_TRUE(player_->isPrepared());
  EXPECT_TRUE(player_->isPlaying());
  EXPECT_EQ(player_->frame(), 0);
  EXPECT_EQ(ShownIndex(*player_), 0);
  for (int k = 1; k < 5; ++k) {
    StepFrames(1);
    EXPECT_EQ(player_->frame(), k);
    EXPECT_EQ(ShownIndex(*player_), k);
    EXPECT_NEAR(player_->time(), k / 30.0, 1e-6);
  }
  // The first of these steps reaches 5/30 s, the end of frame 4, and raises the loop point, even
  // though the video does not loop. The other two must add nothing.
  StepFrames(3);
  EXPECT_FALSE(player_->isPlaying());
  EXPECT_EQ(ShownIndex(*player_), 4);  // the last frame stays
  EXPECT_EQ(events_, (std::vector<std::string>{"0:prepareCompleted 64x64", "0:started", "0:frameReady 0",
                                               "1:frameReady 1", "2:frameReady 2", "3:frameReady 3",
                                               "4:frameReady 4", "5:loopPointReached"}));
  EXPECT_EQ(player_->width(), 64u);
  EXPECT_NEAR(player_->frameRate(), 30.0, 1e-6);
}

TEST_F(VideoPlayerTest, FasterEngineShowsEachFrameForSeveralSteps) {
  Application::SetTargetFrameRate(60);
  player_->SetUrl(MakeClip(10, 30));
  player_->SetSendFrameReadyEvents(true);
  Record();
  player_->Play();
  std::vector<std::int64_t> shown;
  for (int i = 0; i < 8; ++i) {
    StepFrames(1);
    shown.push_back(player_->frame());
  }
  // Step i stands at i/60 s while a frame lasts 1/30 s, so the frame is i / 2 rounded down: i = 5
  // is 0.083 s, which is frame 2.
  EXPECT_EQ(shown, (std::vector<std::int64_t>{0, 0, 1, 1, 2, 2, 3, 3}));
  // The notice belongs to a new picture, not to a step: eight steps, four pictures.
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                          [](const std::string& e) { return e.find("frameReady") != std::string::npos; }),
            4);
}

TEST_F(VideoPlayerTest, LoopingRaisesALoopPointEachPass) {
  player_->SetUrl(MakeClip(10));
  player_->SetLooping(true);
  Record();
  player_->Play();
  for (int step = 0; step < 25; ++step) {
    StepFrames(1);
    // Step 13 shows frame 3 at 0.1 s. Stops at the first mismatch, as later steps would be off as
    // well.
    ASSERT_EQ(player_->frame(), step % 10) << step;
    EXPECT_EQ(ShownIndex(*player_), step % 10);
    EXPECT_NEAR(player_->time(), (step % 10) / 30.0, 1e-6);  // goes back to 0 each pass
  }
  EXPECT_TRUE(player_->isPlaying());
  // Passes begin at steps 10 and 20 and raise a loop point there. Starting over is not a new
  // start, so "started" appears once.
  EXPECT_EQ(events_, (std::vector<std::string>{"0:prepareCompleted 64x64", "0:started", "10:loopPointReached",
                                               "20:loopPointReached"}));
}

struct BadUrl {
  const char* name;
  // A function and not a string, because the folder is named after the running test and no test is
  // running yet when the table is built.
  std::string (*url)();
  std::string (*message)(const std::string& url);
};

// Takes WithParamInterface instead of TestWithParam, which would bring in a second Test base
// beside the fixture's.
class VideoPlayerErrors : public VideoPlayerTest, public ::testing::WithParamInterface<BadUrl> {};

TEST_P(VideoPlayerErrors, ReportTheReasonOnceAndNeverStart) {
  const std::string url = GetParam().url();
  player_->SetUrl(url);
  Record();
  // Prepare and Play both ask for the broken video, yet the error may be reported only once, and
  // the further steps must not repeat it.
  auto prepared = player_->Prepare();
  player_->Play();
  StepFrames(3);
  EXPECT_EQ(events_, (std::vector<std::string>{"0:errorReceived " + GetParam().message(url)}));
  // The operation finishes with false, so code that waits for it is not left waiting.
  EXPECT_TRUE(prepared->isDone());
  EXPECT_FALSE(prepared->result());
  EXPECT_FALSE(player_->isPlaying());
  EXPECT_FALSE(player_->isPrepared());
  EXPECT_EQ(player_->texture(), nullptr);
  EXPECT_EQ(player_->lastError(), GetParam().message(url));
}

void PrintTo(const BadUrl& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Urls, VideoPlayerErrors,
    ::testing::Values(
        BadUrl{"missing", [] { return TestFolder() + "/none.mp4"; },
               [](const std::string& u) { return "cannot open video '" + u + "': No such file or directory"; }},
        BadUrl{"empty", [] { return std::string(); },
               [](const std::string&) { return std::string("cannot open video '': empty path"); }},
        BadUrl{"garbage",
               [] {
                 const std::string path = TestFolder() + "/garbage.mp4";
                 clips::WriteFile(path, std::string(4096, '\x17'));
                 return path;
               },
               [](const std::string& u) {
                 return "cannot open video '" + u + "': Invalid data found when processing input";
               }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(VideoPlayerTest, ReadFailureMidStreamIsReportedAfterTheGoodFrames) {
  player_->SetUrl(MakeClip(30));
  Record();
  // Set before Play, so that decoding runs into it; cleared again before the first ASSERT, which
  // could leave the test early.
  VideoDecoder::InjectFailureForTests("read", 12);
  player_->Play();
  StepFrames(30);
  VideoDecoder::InjectFailureForTests("");
  // Prepared, started, error: the video begins normally and no loop point is raised for a failure.
  ASSERT_EQ(events_.size(), 3u);
  // Cuts off the step number, because the step at which the failure shows depends on how many
  // pictures the reads before it gave. "9:errorReceived x" becomes "errorReceived x".
  EXPECT_EQ(events_[2].substr(events_[2].find(':') + 1),
            "errorReceived cannot read video '" + player_->url() + "': Input/output error");
  EXPECT_FALSE(player_->isPlaying());
  EXPECT_GT(ShownIndex(*player_), 0);  // the frames read before the failure were shown
}

// On the real clock the player never waits for the decoder: it shows what is decoded in time.
TEST_F(VideoPlayerTest, WithoutWaitingItNeverBlocksAndCatchesUp) {
  Runtime::Get().SetVirtualClock(false);
  player_->SetWaitForFrames(false);
  player_->SetUrl(MakeClip(90));
  player_->SetPlayOnAwake(false);
  player_->Play();
  std::int64_t last = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for frame 60 of 90, which leaves room before the end. The deadline keeps a stuck decoder
  // from hanging the run.
  while (player_->frame() < 60 && std::chrono::steady_clock::now() < deadline) {
    player_->Step(1.0 / 30);  // the clock runs on whether or not frames are ready
    // Equal is allowed: when nothing new is decoded in time the old frame stays, and before the
    // first one the number is -1.
    EXPECT_GE(player_->frame(), last);  // never goes back
    last = player_->frame();
    std::this_thread::yield();
  }
  EXPECT_GE(player_->frame(), 60);
  // After skipped frames the number reported and the picture shown still have to agree.
  EXPECT_EQ(ShownIndex(*player_), player_->frame());
}

TEST_F(VideoPlayerTest, StopThenPlayStartsAgainFromTheBeginning) {
  player_->SetUrl(MakeClip(20));
  Record();
  player_->Play();
  StepFrames(6);
  EXPECT_EQ(player_->frame(), 5);
  player_->Stop();
  EXPECT_FALSE(player_->isPlaying());
  // Stop sets the position back to "no frame", while the texture is left alone.
  EXPECT_EQ(player_->frame(), -1);
  EXPECT_EQ(player_->time(), 0.0);
  EXPECT_EQ(ShownIndex(*player_), 5);  // the texture keeps the last frame
  StepFrames(2);
  player_->Play();
  StepFrames(3);
  EXPECT_EQ(player_->frame(), 2);
  // Stop also drops the preparation, so the second Play at step 8 (6 + 2) prepares again and
  // raises both notices.
  EXPECT_EQ(events_, (std::vector<std::string>{"0:prepareCompleted 64x64", "0:started", "8:prepareCompleted 64x64",
                                               "8:started"}));
}

TEST_F(VideoPlayerTest, PauseHoldsTheClockAndPlayResumes) {
  player_->SetUrl(MakeClip(20));
  Record();
  player_->Play();
  StepFrames(4);
  player_->Pause();
  EXPECT_TRUE(player_->isPaused());
  StepFrames(5);
  EXPECT_EQ(player_->frame(), 3);
  player_->Play();
  StepFrames(1);
  EXPECT_EQ(player_->frame(), 3);  // the resume frame shows where it paused
  StepFrames(1);
  EXPECT_EQ(player_->frame(), 4);
  // Resuming after 4 + 5 steps raises "started" again but not "prepareCompleted": unlike Stop,
  // Pause keeps the video open.
  EXPECT_EQ(events_, (std::vector<std::string>{"0:prepareCompleted 64x64", "0:started", "9:started"}));
}

// As the video test scene does: stop and start again from the loop-point notice.
TEST_F(VideoPlayerTest, HandlersMayStopAndPlayFromInsideANotice) {
  player_->SetUrl(MakeClip(4));
  Record();
  int restarts = 0;
  // Replaces the handler from Record, so it logs the notice itself. Stop and Play change the
  // player while it is still in the middle of raising this notice.
  player_->loopPointReached = [&](VideoPlayer& p) {
    Add("loopPointReached");
    ++restarts;
    p.Stop();
    p.Play();
  };
  player_->Play();
  StepFrames(12);
  // One round takes five steps: four frames, then the loop point. The restart takes effect in the
  // next step, so twelve steps hold two full rounds and the start of a third.
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(events_, (std::vector<std::string>{"0:prepareCompleted 64x64", "0:started", "4:loopPointReached",
                                               "5:prepareCompleted 64x64", "5:started", "9:loopPointReached",
                                               "10:prepareCompleted 64x64", "10:started"}));
}

TEST_F(VideoPlayerTest, PrepareCompletesItsOperationWithTheSize) {
  player_->SetUrl(MakeClip(3, 30, 96, 160));
  player_->SetPlayOnAwake(false);  // or Start would play it
  Record();
  auto prepared = player_->Prepare();
  // Nothing has been stepped yet; the operation is completed by a step and not inside Prepare.
  EXPECT_FALSE(prepared->isDone());
  StepFrames(2);
  ASSERT_TRUE(prepared->isDone());
  EXPECT_TRUE(prepared->result());
  EXPECT_TRUE(player_->isPrepared());
  EXPECT_FALSE(player_->isPlaying());
  EXPECT_EQ(player_->width(), 96u);
  EXPECT_EQ(player_->height(), 160u);
  EXPECT_EQ(events_, (std::vector<std::string>{"0:prepareCompleted 96x160"}));
  player_->Play();
  StepFrames(1);
  // The steps spent preparing did not move the video's clock, so playing begins at frame 0.
  EXPECT_EQ(ShownIndex(*player_), 0);
}

TEST_F(VideoPlayerTest, ChangingTheUrlStopsTheVideo) {
  const std::string first = MakeClip(30);
  player_->SetUrl(first);
  player_->Play();
  StepFrames(3);
  // No such file exists and none is needed: changing the URL is enough to stop, before any step.
  player_->SetUrl(first + ".other");
  EXPECT_FALSE(player_->isPlaying());
  EXPECT_FALSE(player_->isPrepared());
}

// Threads of this process (the decoder runs its own while a video is open).
std::size_t ThreadCount() {
  // Linux keeps one entry here for each thread of the process.
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST_F(VideoPlayerTest, DestroyingTheNodeMidPlaybackStopsDecoding) {
  // A first thread makes a sanitizer start its own helper thread now, before the count.
  std::thread([] {}).join();
  const std::size_t idleThreads = ThreadCount();
  player_->SetUrl(MakeClip(60, 30, 160, 96));
  player_->SetLooping(true);
  player_->SetSendFrameReadyEvents(true);
  Record();
  player_->Play();
  StepFrames(3);
  ASSERT_TRUE(player_->isPlaying());
  ASSERT_GT(ThreadCount(), idleThreads) << "the decoder runs on threads of its own";
  // The steps that follow let the runtime carry out the destruction.
  Node::Destroy(node_.get());
  StepFrames(2);
  // A snapshot taken after the destruction; more steps must add nothing to it.
  const std::vector<std::string> beforeGone = events_;
  EXPECT_EQ(Node::Find("ObjectForVideo"), nullptr);
  // Drops the test's own reference to the node. From here on player_ must not be used.
  node_.reset();
  StepFrames(3);
  EXPECT_EQ(events_, beforeGone) << "no notice after the node is gone";
  // The decoder's threads end with the player (joined on close, so no waiting here).
  EXPECT_EQ(ThreadCount(), idleThreads);
}

TEST_F(VideoPlayerTest, IsRegisteredForSceneFilesAndReadsItsFields) {
  RegisterEngineComponents();
  EXPECT_TRUE(ComponentRegistry::Has("VideoPlayer"));
  auto made = ComponentRegistry::Create("VideoPlayer");
  auto* player = dynamic_cast<VideoPlayer*>(made.get());
  ASSERT_NE(player, nullptr);
  const std::string url = MakeClip(3);
  // The URL is pasted into the JSON as it is, so it must not contain quotes or backslashes.
  SceneFields fields(R"({"url": ")" + url + R"(", "isLooping": true, "playOnAwake": false,
                         "sendFrameReadyEvents": true})",
                     nullptr);
  player->ReadFields(fields);
  EXPECT_EQ(player->url(), url);
  EXPECT_TRUE(player->isLooping());
  // Differs from the default, as the next test shows by playing without a call to Play, so the
  // value must come from the fields.
  EXPECT_FALSE(player->playOnAwake());
  EXPECT_TRUE(player->sendFrameReadyEvents());
}

TEST_F(VideoPlayerTest, PlaysOnAwakeWhenItHasAUrl) {
  player_->SetUrl(MakeClip(5));
  // Play is not called: the first step starts the video by itself, so three steps end on frame 2.
  StepFrames(3);
  EXPECT_TRUE(player_->isPlaying());
  EXPECT_EQ(player_->frame(), 2);
}

TEST_F(VideoPlayerTest, BlitsEachFrameIntoItsTargetTexture) {
  if (!GlContext::Initialize()) GTEST_SKIP() << "no GLES 3 context";
  // Half the clip's width and height, so the blit has to scale. The grid's cells are still 8 x 8
  // pixels, large enough to read the index.
  auto target = std::make_shared<RenderTexture>(32, 32);
  player_->SetTargetTexture(target);
  player_->SetUrl(MakeClip(6));
  player_->Play();
  Texture2D readBack(32, 32, TextureFormat::RGBA32, false);
  for (int k = 0; k < 6; ++k) {
    StepFrames(1);
    // With a target set, the player hands out the target and not its own texture.
    EXPECT_EQ(player_->texture(), target);
    // ReadPixels reads from the active target, which is global state, so the previous one is put
    // back before the next step draws.
    RenderTexture* previous = RenderTexture::active();
    RenderTexture::SetActive(target.get());
    ASSERT_TRUE(readBack.ReadPixels(RectInt{0, 0, 32, 32}, 0, 0).ok());
    RenderTexture::SetActive(previous);
    EXPECT_EQ(clips::ReadIndex(readBack.GetRawTextureData().data(), 32, 32, true), k);
  }
}

}  // namespace
}  // namespace engine
