// The engine player inside the display controller: local files, the download cache for http(s)
// videos, looping, the stall watchdog (and its rest while hidden), decoder errors, and download
// callbacks that arrive after the player is gone.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "Scrpts/VideoPlayerController.h"
#include "Scrpts/VideoPlayerForDefault.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/video/VideoPlayer.h"
#include "tests/Scrpts/video/VideoTestEnv.h"
#include "tests/engine/video/ClipMaker.h"
#include "tests/support/TestHttpServer.h"

namespace {

// Runs the request manager once per frame, as the bridge does.
class VideoPoolDriver : public engine::Component {
 public:
  // SetUp puts this component on the scene's Pool node, so each Runtime step also moves the
  // downloads along and the tests need no bridge node in the scene.
  void Update() override { Loaders::WebRequesterMgr::OnUpdate(); }
};

// The expected log lines below spell the size out as width=64,height=64, so a change here has to
// be made in those strings too.
constexpr int kSide = 64;
const char* kWatchdogLine = "OrvoVideoController：Update--》检查到时间异常";

class EnginePlayerTest : public videotest::VideoEnv {
 protected:
  // The order matters. The driver must be registered before Boot, because the scene names it by
  // type, and the player type must be set before Boot, because the controller picks its player as
  // it is created. With type 1 it would pick the host-decoded player and the cast to
  // VideoPlayerForDefault would give null.
  void SetUp() override {
    VideoEnv::SetUp();
    engine::ComponentRegistry::Add<VideoPoolDriver>("VideoPoolDriver");
    LumoAppBridgeApi::videoPlayerTypeForAndroid = 0;
    // VideoImage starts inactive so that a test can see playback turn it on, and playOnAwake is
    // false so that the decoder starts only when the player tells it to.
    WriteScene("Video", R"({"nodes":[
      {"name":"Pool","components":[{"type":"VideoPoolDriver"}]},
      {"name":"Player","components":[{"type":"VideoPlayer","playOnAwake":false}]},
      {"name":"VideoImage","active":false,"components":[{"type":"RawImage"}]},
      {"name":"ObjectForVideo","components":[{"type":"VideoPlayerController","mediaPlayer":"Player",
                                              "mediaDisplay":"VideoImage"}]}]})");
    ASSERT_TRUE(engine::Runtime::Get().Boot("Video"));
    Loaders::WebRequesterMgr::InitRequesters(5);
    controller_ = engine::Node::Find("ObjectForVideo")->GetComponent<VideoPlayerController>();
    ASSERT_NE(controller_, nullptr);
    player_ = dynamic_cast<VideoPlayerForDefault*>(controller_->videoPlayer.get());
    ASSERT_NE(player_, nullptr);
    decoder_ = engine::Node::Find("Player")->GetComponent<engine::VideoPlayer>();
    ASSERT_EQ(player_->mediaPlayer.get(), decoder_);
  }
  // The request manager is reached through static calls, so it is reset here to keep one test's
  // requests out of the next.
  void TearDown() override {
    Loaders::WebRequesterMgr::ResetRequesters();
    VideoEnv::TearDown();
  }

  // A clip of `frames` frames at 30 fps whose pictures carry their index.
  std::string MakeClip(const std::string& path, int frames) {
    // Some clips are placed straight into the download cache, whose folder need not exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The clip maker returns an error text, and an empty one means success. A failure is recorded
    // here, but the path is still returned and the test goes on.
    EXPECT_EQ(engine::clips::MakeClip(path, {.width = kSide, .height = kSide, .frames = frames}), "");
    return path;
  }
  // This repeats the cache layout that LocalPathFor produces, so the two have to change together.
  std::string CachePath(const std::string& name) {
    return engine::Application::persistentDataPath() + "/DigitalHumans/ai/" + name;
  }
  // A file that cannot be opened reads as an empty string, with no error.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The condition is checked before each step, so one that already holds costs no frame, and once
  // more after the last step, so that step's effect still counts. With the 1 ms sleep, 600 frames
  // give a transfer at least 0.6 s of real time.
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 600) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      engine::Runtime::Get().Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // lets transfers progress
    }
    return done();
  }
  void Steps(int frames) { engine::Runtime::Get().RunFrames(frames); }

  // These are borrowed pointers, set in SetUp. The controller owns the player, and the decoder
  // belongs to the scene's Player node.
  VideoPlayerController* controller_ = nullptr;
  VideoPlayerForDefault* player_ = nullptr;
  engine::VideoPlayer* decoder_ = nullptr;
};

TEST_F(EnginePlayerTest, LocalFilePlaysLoopsAndIsShown) {
  const std::string clip = MakeClip(Folder("clips") + "/two_seconds.mp4", 60);
  player_->Play(clip);
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying(); }));
  EXPECT_EQ(player_->GetSize(), (VideoSize{kSide, kSide}));
  EXPECT_TRUE(decoder_->isLooping());
  EXPECT_EQ(controller_->renderTextureWidth, kSide);
  EXPECT_TRUE(engine::Node::Find("VideoImage") != nullptr) << "the display is shown when playback starts";
  EXPECT_EQ(HostLines("showLumoLogMsg", "OrvoVideoController：" + clip + " prepareCompleted--》width=64,height=64").size(), 1u);
  EXPECT_EQ(HostLines("showLumoLogMsg", "OrvoVideoController：" + clip + " started--》width=64,height=64").size(), 1u);

  // Past the clip's end it starts over, and the watchdog leaves a moving video alone.
  std::int64_t last = -1;
  // One step advances the clip by one frame, so 150 steps cover two and a half rounds of the
  // 60-frame clip. That gives exactly two places where the frame number drops.
  int wraps = 0;
  for (int i = 0; i < 150; ++i) {
    engine::Runtime::Get().Step();
    if (decoder_->frame() < last) ++wraps;
    last = decoder_->frame();
  }
  EXPECT_EQ(wraps, 2);
  EXPECT_TRUE(player_->IsPlaying());
  EXPECT_TRUE(HostLines("saveLumoLogMsg", kWatchdogLine).empty());
  EXPECT_NE(player_->GetTexture(), nullptr);
}

TEST_F(EnginePlayerTest, WatchdogRestartsAVideoWhoseTimeStopped) {
  const std::string clip = MakeClip(Folder("clips") + "/two_seconds.mp4", 60);
  player_->Play(clip);
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying(); }));
  Steps(10);
  decoder_->Pause();  // the decoder's time stops; the player still believes it plays
  const double frozen = decoder_->time();
  // The limit is a little over two seconds at 30 steps per second. The watchdog samples the time
  // at intervals, so it may need a second sample after the pause before it sees the same time
  // twice.
  ASSERT_TRUE(StepUntil([&] { return !HostLines("saveLumoLogMsg", kWatchdogLine).empty(); }, 62));
  const auto lines = HostLines("saveLumoLogMsg", kWatchdogLine);
  ASSERT_EQ(lines.size(), 1u);
  // currPlayingTime is the frozen time, as the shortest text that reads back the same.
  char frozenText[64];
  // Without a precision argument, to_chars writes the shortest text that reads back as the same
  // double, for example 0.5 and not 0.500000. It adds no terminating zero, so the string is built
  // from the returned end pointer.
  const auto end = std::to_chars(frozenText, frozenText + sizeof(frozenText), frozen).ptr;
  EXPECT_EQ(lines[0].text, std::string(kWatchdogLine) + ",currPlayingTime=" + std::string(frozenText, end) +
                               ",time=0，怀疑视频已停止，重新调用Play方法");
  // These two checks split the exact comparison above into the start and the end of the line, so a
  // failure shows which half differs.
  EXPECT_EQ(lines[0].text.rfind(std::string(kWatchdogLine) + ",currPlayingTime=", 0), 0u) << lines[0].text;
  EXPECT_NE(lines[0].text.find(",time=0，怀疑视频已停止，重新调用Play方法"), std::string::npos) << lines[0].text;
  // The same video starts again from its beginning, and plays on.
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying() && decoder_->isPlaying(); }));
  // One start comes from the test's own Play and the other from the watchdog's restart.
  EXPECT_EQ(HostLines("showLumoLogMsg", "OrvoVideoController：" + clip + " started").size(), 2u);
  // A hundred steps are more than three seconds, long enough for the watchdog to speak again if
  // the restart had left it comparing against the frozen time.
  Steps(100);
  EXPECT_EQ(HostLines("saveLumoLogMsg", kWatchdogLine).size(), 1u);
}

TEST_F(EnginePlayerTest, WatchdogComparesTimesEvenAcrossALoop) {
  // A clip of exactly one second shows the same time again 30 frames later.
  const std::string clip = MakeClip(Folder("clips") + "/one_second.mp4", 30);
  player_->Play(clip);
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying(); }));
  // The video is moving normally here and is still reported. Frame n and frame n + 30 of a
  // 30-frame clip have the same time, so the comparison sees no progress. The 60-frame clips of
  // the other tests avoid this.
  ASSERT_TRUE(StepUntil([&] { return !HostLines("saveLumoLogMsg", kWatchdogLine).empty(); }, 40));
}

TEST_F(EnginePlayerTest, WatchdogRestsWhileTheModuleIsHidden) {
  const std::string clip = MakeClip(Folder("clips") + "/two_seconds.mp4", 60);
  player_->Play(clip);
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying(); }));
  LumoAppBridgeApi::lumoIsVisible = false;
  decoder_->Pause();
  // This is nearly twice the number of steps within which a paused decoder is reported when the
  // module is visible, so silence here means the watchdog is resting and not just late.
  Steps(120);
  EXPECT_TRUE(HostLines("saveLumoLogMsg", kWatchdogLine).empty());
  LumoAppBridgeApi::lumoIsVisible = true;
  // The decoder is still paused, so the watchdog has to pick up again by itself once the module is
  // visible, without a new Play.
  ASSERT_TRUE(StepUntil([&] { return !HostLines("saveLumoLogMsg", kWatchdogLine).empty(); }, 62));
}

TEST_F(EnginePlayerTest, CachedUrlPlaysWithoutARequest) {
  // The file has to be in the cache before Play is called, because Play decides between the cache
  // and a download at once.
  const std::string cached = MakeClip(CachePath("cached.mp4"), 10);
  testsupport::TestHttpServer server;
  const std::string url = server.Url("/videos/cached.mp4");
  player_->Play(url);
  EXPECT_EQ(player_->videoPath, cached);
  // This shows that nothing was queued. The server's count after playback then shows that nothing
  // was sent later either.
  EXPECT_EQ(Loaders::WebRequesterMgr::PendingCount(), 0u);
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying(); }));
  EXPECT_EQ(server.TotalRequests(), 0);
  EXPECT_EQ(decoder_->url(), cached);
  EXPECT_TRUE(HostLines("saveLumoLogMsg", "加载视频：").empty());
}

TEST_F(EnginePlayerTest, RemoteVideoIsDownloadedOnceAndUrlsWithTheSameFileNameShareIt) {
  const std::string source = MakeClip(Folder("clips") + "/shared.mp4", 10);
  testsupport::TestHttpServer server;
  server.ServeBody("/a/shared.mp4", ReadFile(source), "video/mp4");
  const std::string first = server.Url("/a/shared.mp4");
  player_->Play(first);
  EXPECT_EQ(HostLines("saveLumoLogMsg", "加载视频：" + first).size(), 1u);
  // Play only queues the download and returns. Playback starts in a later frame, once the file has
  // arrived.
  EXPECT_FALSE(player_->IsPlaying());
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying(); }));
  EXPECT_EQ(HostLines("saveLumoLogMsg", "视频加载完成：result=True,path=" + first).size(), 1u);
  EXPECT_EQ(decoder_->url(), CachePath("shared.mp4"));
  EXPECT_EQ(ReadFile(CachePath("shared.mp4")), ReadFile(source));

  player_->Play(server.Url("/b/shared.mp4"));  // another URL, same last segment
  EXPECT_EQ(player_->videoPath, CachePath("shared.mp4"));
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying(); }));
  // The server has no content for the second URL, so the second playback can only have come from
  // the cache. The cache looks at the file name alone: two different videos with the same last
  // segment would count as one.
  EXPECT_EQ(server.RequestCount("/a/shared.mp4"), 1);
  EXPECT_EQ(server.RequestCount("/b/shared.mp4"), 0);
}

TEST_F(EnginePlayerTest, FailedDownloadIsLoggedAndNothingPlays) {
  testsupport::TestHttpServer server;
  server.ServeStatus("/gone.mp4", 404);
  const std::string url = server.Url("/gone.mp4");
  player_->Play(url);
  ASSERT_TRUE(StepUntil([&] { return !HostLines("saveLumoLogMsg", "视频加载完成：").empty(); }));
  EXPECT_EQ(HostLines("saveLumoLogMsg", "视频加载完成：result=False,path=" + url).size(), 1u);
  // A few more frames give a wrongly started playback time to show up.
  Steps(5);
  EXPECT_FALSE(player_->IsPlaying());
  // The path changes to the cache file only when there is one, so after a failed download it is
  // still the URL.
  EXPECT_EQ(player_->videoPath, url);
  EXPECT_TRUE(decoder_->url().empty());
}

// The cache file is named by the URL's last segment; one that names no file ("/", "." or "..")
// would make the cache folder itself, or its parent, the download target.
TEST_F(EnginePlayerTest, UrlsWithoutAPlainFileNameAreRefusedInsteadOfCachedOutsideTheFolder) {
  testsupport::TestHttpServer server;
  // The server would answer this URL successfully, so the refusal has to come from the player
  // before any request is made.
  server.ServeBody("/v/..", "escaped");
  // In the last path everything after the final slash is one segment, but on a platform where the
  // backslash separates folders it would climb out of the cache folder.
  for (const std::string path : {"/v/", "/v/.", "/v/..", "/v/b\\..\\..\\evil.mp4"}) {
    const std::string url = server.Url(path);
    EXPECT_EQ(VideoPlayerForDefault::LocalPathFor(url), "") << url;
    player_->Play(url);
    // HostLines also matches a line by part of its text, so the shorter URLs have to come first.
    // If "/v/" were checked after "/v/..", it would match both lines.
    EXPECT_EQ(HostLines("saveLumoLogMsg", "OrvoVideoController：URL has no file name, path=" + url).size(), 1u) << url;
  }
  EXPECT_EQ(Loaders::WebRequesterMgr::PendingCount(), 0u);
  Steps(10);
  EXPECT_EQ(server.TotalRequests(), 0);
  EXPECT_FALSE(player_->IsPlaying());
  EXPECT_TRUE(decoder_->url().empty());
  EXPECT_FALSE(std::filesystem::exists(engine::Application::persistentDataPath() + "/DigitalHumans/escaped"));
  // Only a segment that is exactly one or two dots is refused. A real file name that merely begins
  // with dots is kept.
  EXPECT_EQ(VideoPlayerForDefault::LocalPathFor("https://h/p/..clip.mp4"), CachePath("..clip.mp4"));
}

TEST_F(EnginePlayerTest, OtherSchemesGoToTheDecoderUnchangedAndErrorsAreLogged) {
  const std::string path = "HTTP://127.0.0.1:1/upper.mp4";  // capitals: not cached, not requested
  player_->Play(path);
  EXPECT_EQ(Loaders::WebRequesterMgr::PendingCount(), 0u);
  EXPECT_EQ(decoder_->url(), path);
  ASSERT_TRUE(StepUntil([&] { return !HostLines("saveLumoLogMsg", path + " 加载失败，error=").empty(); }));
  EXPECT_FALSE(player_->IsPlaying());

  const std::string missing = root_.string() + "/no_such_video.mp4";
  player_->Play(missing);
  ASSERT_TRUE(StepUntil([&] { return !HostLines("saveLumoLogMsg", missing + " 加载失败，error=").empty(); }));
  // Sixty steps are about two seconds, in which the watchdog could have restarted the failed video
  // if it were still watching.
  Steps(60);
  EXPECT_EQ(HostLines("saveLumoLogMsg", missing + " 加载失败").size(), 1u) << "no retry after an error";
}

TEST_F(EnginePlayerTest, EmptyPathStopsAndStartsNothing) {
  const std::string clip = MakeClip(Folder("clips") + "/clip.mp4", 30);
  player_->Play(clip);
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying(); }));
  player_->Play("");
  EXPECT_FALSE(player_->IsPlaying());
  EXPECT_EQ(player_->GetTexture(), nullptr);
  // The decoder works across frames, so these steps would reveal a start that was still under way
  // when the empty path arrived.
  Steps(10);
  EXPECT_FALSE(decoder_->isPlaying());
  EXPECT_FALSE(player_->IsPlaying());
}

TEST_F(EnginePlayerTest, SwitchToAvatarStopsAndHides) {
  const std::string clip = MakeClip(Folder("clips") + "/clip.mp4", 30);
  controller_->PlayVideo(clip);
  ASSERT_TRUE(StepUntil([&] { return player_->IsPlaying(); }));
  controller_->OnSwitchToIdiot();
  EXPECT_FALSE(player_->IsPlaying());
  EXPECT_FALSE(decoder_->isPlaying());
  // Find without its second argument skips inactive nodes, so null here means hidden, not removed.
  EXPECT_EQ(engine::Node::Find("VideoImage"), nullptr);
}

TEST_F(EnginePlayerTest, DownloadFinishingAfterDestroyIsIgnored) {
  const std::string source = MakeClip(Folder("clips") + "/late.mp4", 10);
  testsupport::TestHttpServer server;
  // The delay keeps the reply back until well after Destroy, which runs right after Play.
  server.Serve("/late.mp4", {.body = ReadFile(source), .delay = std::chrono::milliseconds(200)});
  const std::string url = server.Url("/late.mp4");
  player_->Play(url);
  player_->Destroy();
  EXPECT_EQ(player_->mediaPlayer.get(), nullptr);
  // The download itself is not cancelled: it still fills the cache. Waiting for the file and for
  // an empty queue makes sure that the completion has been handled before the checks below.
  ASSERT_TRUE(StepUntil([&] { return std::filesystem::exists(CachePath("late.mp4")) &&
                                     Loaders::WebRequesterMgr::PendingCount() == 0; }));
  Steps(3);
  EXPECT_TRUE(HostLines("saveLumoLogMsg", "视频加载完成：").empty());
  EXPECT_TRUE(decoder_->url().empty()) << "the decoder is not touched";
  EXPECT_FALSE(player_->IsPlaying());

  // A player object that no longer exists at all is not called either.
  server.Serve("/later.mp4", {.body = ReadFile(source), .delay = std::chrono::milliseconds(200)});
  // This player is separate from the controller's and is deleted while its request is running, so
  // a callback that used it would touch freed memory. The file needs a new name, because late.mp4
  // is cached by now and would not be downloaded again.
  auto gone = std::make_unique<VideoPlayerForDefault>(decoder_);
  gone->Play(server.Url("/later.mp4"));
  gone.reset();
  ASSERT_TRUE(StepUntil([&] { return std::filesystem::exists(CachePath("later.mp4")) &&
                                     Loaders::WebRequesterMgr::PendingCount() == 0; }));
  Steps(3);
  EXPECT_TRUE(HostLines("saveLumoLogMsg", "视频加载完成：").empty());
}

}  // namespace
