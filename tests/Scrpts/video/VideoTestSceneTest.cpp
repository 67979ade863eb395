// The video test scene: error retries (100 per new path, 1 s apart), the 60-frame preparation
// time-out (paused while hidden), and the hand-over from one video to the next through the
// effect chain.
#include <gtest/gtest.h>

#include "Scrpts/VideoTestScene.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/ui/RawImage.h"
#include "engine/video/EffectChain.h"
#include "engine/video/VideoPlayer.h"
#include "tests/Scrpts/video/VideoTestEnv.h"
#include "tests/engine/render/RenderTestUtil.h"
#include "tests/engine/video/ClipMaker.h"

namespace {

// Boots a small scene whose test component finds its player, picture and effect chain by node
// name. scene_ and decoder_ are plain pointers into the booted scene: the fixture does not delete
// them, and they must not be used once the runtime is reset.
class VideoTestSceneTest : public videotest::VideoEnv {
 protected:
  void SetUp() override {
    VideoEnv::SetUp();
    // playOnAwake is off so that nothing plays before a test calls PlayVideo, and VideoImage
    // starts inactive so that a test can see the moment it is shown.
    WriteScene("VideoTest", R"({"nodes":[
      {"name":"Player","components":[{"type":"VideoPlayer","playOnAwake":false}]},
      {"name":"Effects","components":[{"type":"EffectChain","chromaKey":{"enabled":true}}]},
      {"name":"VideoImage","active":false,"components":[{"type":"RawImage"}]},
      {"name":"Test","components":[{"type":"VideoTestScene","mediaPlayer":"Player","mediaDisplay":"VideoImage",
                                    "effectChain":"Effects"}]}]})");
    ASSERT_TRUE(engine::Runtime::Get().Boot("VideoTest"));
    scene_ = engine::Node::Find("Test")->GetComponent<VideoTestScene>();
    decoder_ = engine::Node::Find("Player")->GetComponent<engine::VideoPlayer>();
    ASSERT_NE(scene_, nullptr);
    // Confirms that the name in the scene file resolved to the same component the tests watch;
    // otherwise they would observe the wrong decoder.
    ASSERT_EQ(scene_->mediaPlayer.get(), decoder_);
    ASSERT_NE(scene_->effectChain.get(), nullptr);
    engine::Runtime::Get().Step();  // Start registers the handlers
  }
  // Returns the path of a new clip in the test's own folder. It uses EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  std::string GreenClip(const std::string& name, int w, int h, int frames = 60) {
    const std::string path = Folder("clips") + "/" + name;
    EXPECT_EQ(engine::clips::MakeClip(path, {.width = w, .height = h, .frames = frames,
                                             .content = engine::clips::Content::GreenScreen}), "");
    return path;
  }
  void Step() { engine::Runtime::Get().Step(); }

  VideoTestScene* scene_ = nullptr;
  engine::VideoPlayer* decoder_ = nullptr;
};

TEST_F(VideoTestSceneTest, ErrorsAreRetriedAHundredTimesOneSecondApart) {
  // The file is never created, so each attempt to open it has to fail.
  const std::string missing = root_.string() + "/missing.mp4";
  scene_->PlayVideo(missing);
  EXPECT_EQ(scene_->errorTryTimes, 100);
  std::vector<std::int64_t> retries;  // frames at which the counter went down
  int last = scene_->errorTryTimes;
  // The bound is 3432 steps. A hundred retries at most 32 frames apart fit into about 3200, and
  // the steps left over would expose a 101st.
  for (int frame = 0; frame < 101 * 32 + 200; ++frame) {
    Step();
    if (scene_->errorTryTimes != last) {
      EXPECT_EQ(scene_->errorTryTimes, last - 1);
      last = scene_->errorTryTimes;
      retries.push_back(engine::Runtime::Get().frames());
    }
  }
  ASSERT_EQ(retries.size(), 100u);
  EXPECT_EQ(scene_->errorTryTimes, 0);
  for (std::size_t i = 1; i < retries.size(); ++i) {
    const auto gap = retries[i] - retries[i - 1];
    ASSERT_GE(gap, 30) << "retry " << i;  // 1 second at 30 frames per second, then the next error
    ASSERT_LE(gap, 32) << "retry " << i;
  }

  // The counter stands at 0 here, so a wrongly renewed set of retries would show at once as 100.
  scene_->PlayVideo(missing);  // the same path: no new retries
  EXPECT_EQ(scene_->errorTryTimes, 0);
  scene_->PlayVideo(missing + "2");  // another path: a full counter again
  EXPECT_EQ(scene_->errorTryTimes, 100);
}

TEST_F(VideoTestSceneTest, PreparationTimesOutEverySixtyVisibleFrames) {
  decoder_->SetEnabled(false);  // a decoder that never reports that preparation completed
  scene_->PlayVideo(GreenClip("never.mp4", 32, 32));
  std::vector<std::int64_t> restarts;
  int previous = scene_->startTimeout;
  EXPECT_EQ(previous, 60);
  for (int i = 0; i < 200; ++i) {
    Step();
    // The counter falls while waiting and jumps up when preparation starts over, so a rise marks a
    // restart. In 200 steps a 60-frame period fits three times (180), and a fourth would need 240.
    if (scene_->startTimeout > previous) restarts.push_back(engine::Runtime::Get().frames());
    previous = scene_->startTimeout;
  }
  ASSERT_EQ(restarts.size(), 3u);
  EXPECT_EQ(restarts[1] - restarts[0], 60);
  EXPECT_EQ(restarts[2] - restarts[1], 60);

  LumoAppBridgeApi::lumoIsVisible = false;  // hidden: the countdown pauses
  const int held = scene_->startTimeout;
  // 100 is not a multiple of 60, so a countdown that kept running and wrapped around could not end
  // on the held value by chance.
  for (int i = 0; i < 100; ++i) Step();
  EXPECT_EQ(scene_->startTimeout, held);
  LumoAppBridgeApi::lumoIsVisible = true;
  Step();
  EXPECT_EQ(scene_->startTimeout, held - 1);
}

TEST_F(VideoTestSceneTest, NewVideoReplacesTheOldPictureWithItsFirstProcessedFrame) {
  // The second argument makes the search include inactive nodes; VideoImage is still hidden at
  // this point and a plain Find would return null.
  auto* display = engine::Node::Find("VideoImage", true)->GetComponent<engine::RawImage>();
  scene_->PlayVideo(GreenClip("first.mp4", 32, 32));
  int frames = 0;
  while (!display->node()->activeSelf() && frames++ < 60) Step();
  ASSERT_TRUE(display->node()->activeSelf());
  // Kept so that the old picture can be recognised after the swap to the second clip.
  const auto first = scene_->renderTexture;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(display->texture(), first);
  EXPECT_EQ(first->width(), 32);
  EXPECT_GT(first->depth(), 24) << "depth with stencil";
  EXPECT_EQ(decoder_->targetTexture(), first);
  // The effect chain processed it: the green background is transparent.
  auto picture = lumo::rendertest::ReadTarget(first.get());
  // (1, 1) lies in the green corner and (16, 16) is the middle of the 32 x 32 picture, so one
  // pixel must be keyed out and the other kept.
  EXPECT_EQ(picture.at(1, 1).a, 0);
  EXPECT_EQ(picture.at(16, 16).a, 255);
  // 1344 is 0.7 x 1920, the screen height set by VideoEnv.
  EXPECT_FLOAT_EQ(display->size().y, 1344) << "70 % of the portrait screen; the fitting size is smaller";

  scene_->PlayVideo(GreenClip("second.mp4", 48, 32));
  EXPECT_EQ(decoder_->targetTexture(), nullptr) << "detached until the new video is prepared";
  EXPECT_EQ(display->texture(), first) << "the old picture stays";
  // Counted after PlayVideo but before the steps, so the growth checked below comes from the
  // hand-over itself.
  const int freeBefore = engine::RenderTexture::freeTemporaryCount();
  for (int i = 0; i < 60 && scene_->renderTexture == first; ++i) Step();
  ASSERT_NE(scene_->renderTexture, first);
  EXPECT_EQ(scene_->renderTexture->width(), 48);
  EXPECT_EQ(display->texture(), scene_->renderTexture) << "shown with its first processed frame";
  EXPECT_GT(engine::RenderTexture::freeTemporaryCount(), freeBefore);
  // Asking for the same descriptor takes a texture out of the pool again, so this must follow the
  // count above. Getting the very same object back proves that it had been released.
  EXPECT_EQ(engine::RenderTexture::GetTemporary(first->descriptor()), first) << "the old one went back to the pool";
}

TEST_F(VideoTestSceneTest, LoopPointRestartsTheVideoAndSwitchingBackHidesIt) {
  // The decoder loops by itself; the scene's handler stops it and starts it again, which
  // shows as a fresh "started" notice after every loop point.
  ASSERT_TRUE(decoder_->loopPointReached) << "Start registers the loop-point handler";
  int loops = 0, starts = 0;
  // The scene's own handler is kept and called from the wrapper, so counting does not replace the
  // behaviour under test.
  auto onLoop = decoder_->loopPointReached;
  decoder_->loopPointReached = [&](engine::VideoPlayer& p) {
    ++loops;
    onLoop(p);
  };
  auto onStarted = decoder_->started;
  decoder_->started = [&](engine::VideoPlayer& p) {
    ++starts;
    // `started` may have no handler yet, hence the test; the loop-point handler was asserted above
    // and is called directly.
    if (onStarted) onStarted(p);
  };
  scene_->PlayVideo(GreenClip("short.mp4", 32, 32, 8));
  for (int i = 0; i < 40; ++i) Step();
  ASSERT_GE(loops, 2) << "an 8-frame clip loops within 40 frames";
  // The first play adds one start beyond the loops, so the comparison still holds when the notice
  // for the newest loop has not arrived yet.
  EXPECT_GE(starts, loops) << "each loop point restarts the decoder";
  EXPECT_FALSE(scene_->isCheckingForStarted);
  EXPECT_TRUE(decoder_->isPlaying()) << "restarted at each loop point";
  EXPECT_TRUE(engine::Node::Find("VideoImage") != nullptr);
  scene_->OnSwitchToIdiot();
  EXPECT_FALSE(decoder_->isPlaying());
  EXPECT_FALSE(scene_->isCheckingForStarted);
  // Find without its second argument skips inactive nodes, so null here means hidden, not deleted.
  EXPECT_EQ(engine::Node::Find("VideoImage"), nullptr);
}

TEST_F(VideoTestSceneTest, TeardownGivesTheRenderTextureBack) {
  scene_->PlayVideo(GreenClip("clip.mp4", 32, 32));
  for (int i = 0; i < 10; ++i) Step();
  ASSERT_NE(scene_->renderTexture, nullptr);
  // Taken just before the teardown call, so that the difference at the end counts exactly the
  // textures this call gives back.
  const int free = engine::RenderTexture::freeTemporaryCount();
  {
    lumo::rendertest::LogCapture log;
    // Called directly rather than by destroying the node, so the component's fields can still be
    // read afterwards.
    scene_->OnDestroy();
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(log.warnings.empty()) << log.warnings.front();  // given back once, not twice
  }
  EXPECT_EQ(scene_->renderTexture, nullptr);
  EXPECT_EQ(decoder_->targetTexture(), nullptr);
  EXPECT_EQ(engine::Node::Find("VideoImage")->GetComponent<engine::RawImage>()->texture(), nullptr);
  EXPECT_EQ(engine::RenderTexture::freeTemporaryCount(), free + 1);
}

}  // namespace
