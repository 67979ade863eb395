// The display controller: which player it picks, the display sizes, the render texture it keeps,
// and what one frame does (copy + effect chain), visible or hidden.
#include <gtest/gtest.h>

#include "Scrpts/OrvoVideoPlayerController.h"
#include "Scrpts/VideoPlayerController.h"
#include "Scrpts/VideoPlayerForAndroid.h"
#include "Scrpts/VideoPlayerForDefault.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/render/Texture2D.h"
#include "engine/render/ui/RawImage.h"
#include "tests/Scrpts/video/VideoTestEnv.h"
#include "tests/engine/render/RenderTestUtil.h"

namespace {

using videotest::VideoEnv;

// A player whose size, state and frame the test sets.
class FakePlayer : public VideoPlayerBase {
 public:
  VideoSize size;
  bool playing = false;
  std::shared_ptr<engine::Texture> frame;
  // The counters let a test prove that a call was not made, which the picture alone could not
  // show.
  int updates = 0, stops = 0, destroys = 0, textureCalls = 0;

  bool IsPlaying() override { return playing; }
  void Stop() override { ++stops; }
  void Destroy() override { ++destroys; }
  void OnUpdate() override { ++updates; }
  VideoSize GetSize() override { return size; }
  std::shared_ptr<engine::Texture> GetTexture() override {
    ++textureCalls;
    return frame;
  }
};

class DisplayTest : public VideoEnv {
 protected:
  void SetUp() override {
    VideoEnv::SetUp();
    engine::SceneManager::NewEmptyScene("Display");
    displayNode_ = engine::Node::Create("VideoImage").get();
    displayNode_->AddComponent<engine::RawImage>();
    // Adding the component already creates a real player, which the fake replaces at the end of
    // SetUp.
    controller_ = engine::Node::Create("ObjectForVideo")->AddComponent<VideoPlayerController>();
    controller_->mediaDisplay = VideoDisplay(displayNode_);
    auto fake = std::make_unique<FakePlayer>();
    // The raw pointer is taken before ownership moves to the controller. It stays valid as long as
    // the controller keeps this player.
    fake_ = fake.get();
    // The callbacks are connected to the controller's own handlers, and each captures a copy of
    // the pointer, not a reference to the fixture's member.
    fake->OnPrepare = [c = controller_] { c->VideoPlayOnPrepare(); };
    fake->OnStart = [c = controller_] { c->VideoPlayOnStart(); };
    controller_->videoPlayer = std::move(fake);
  }
  engine::Node* displayNode_ = nullptr;
  VideoPlayerController* controller_ = nullptr;
  FakePlayer* fake_ = nullptr;
};

TEST_F(VideoEnv, PlayerIsChosenOnceFromTheBridgeState) {
  struct Case {
    int type;
    bool hostDecoded;
  };
  // Only the value 1 selects the host-decoded player. The larger and the negative value fall back
  // to the engine player just as 0 does.
  for (const Case c : {Case{1, true}, Case{0, false}, Case{2, false}, Case{-7, false}}) {
    engine::SceneManager::NewEmptyScene("Choice");
    // The type has to be set before the component is added, because that is when the choice is
    // made.
    LumoAppBridgeApi::videoPlayerTypeForAndroid = c.type;
    auto* controller = engine::Node::Create("ObjectForVideo")->AddComponent<VideoPlayerController>();
    ASSERT_NE(controller->videoPlayer, nullptr);
    EXPECT_EQ(dynamic_cast<VideoPlayerForAndroid*>(controller->videoPlayer.get()) != nullptr, c.hostDecoded)
        << "type " << c.type;
    EXPECT_EQ(dynamic_cast<VideoPlayerForDefault*>(controller->videoPlayer.get()) != nullptr, !c.hostDecoded)
        << "type " << c.type;
    VideoPlayerBase* chosen = controller->videoPlayer.get();
    // The state is switched to a value that would select the other kind of player, so an Awake
    // that chose again would be noticed.
    LumoAppBridgeApi::videoPlayerTypeForAndroid = c.hostDecoded ? 0 : 1;
    controller->Awake();  // a later change of the state does not replace the player
    EXPECT_EQ(controller->videoPlayer.get(), chosen);
  }
}

TEST_F(DisplayTest, DisplaySizeFollowsTheScreenAndTheVideo) {
  struct Case {
    int screenW, screenH, videoW, videoH;
    float w, h;
  };
  // Landscape takes 90 % of the screen height, 0.9 * 1080 = 972, and portrait takes 70 %, 0.7 *
  // 1080 = 756. A narrow portrait screen uses the larger of 70 % and the fitting height: for
  // 1280x720 on 1080x1920 that is 1344 against 607. The width then follows the video's own ratio,
  // 972 * 1080 / 1920 = 546.75.
  const Case cases[] = {
      {1080, 1920, 1080, 1920, 1080, 1920},      // narrow portrait: grows to the fitting size
      {720, 1080, 1280, 720, 1344, 756},         // portrait, not narrow: wider than the screen
      {1920, 1080, 1080, 1920, 546.75f, 972},    // landscape: 90 % of the height
      {1330, 1000, 1000, 1000, 900, 900},        // aspect exactly 1.33 counts as landscape
      {625, 1000, 100, 1000, 70, 700},           // aspect exactly 0.625 is not narrow
      {624, 1000, 100, 1000, 100, 1000},         // just below 0.625 it is
      {1080, 1920, 1280, 720, 1344 * 1280 / 720.0f, 1344},  // fitting size smaller: overflows
  };
  for (const Case& c : cases) {
    engine::Screen::SetResolution(c.screenW, c.screenH);
    fake_->size = {c.videoW, c.videoH};
    controller_->FixedHeight();
    const engine::Vector2 size = controller_->mediaDisplay.size();
    EXPECT_FLOAT_EQ(size.x, c.w) << c.screenW << "x" << c.screenH << " video " << c.videoW << "x" << c.videoH;
    EXPECT_FLOAT_EQ(size.y, c.h) << c.screenW << "x" << c.screenH << " video " << c.videoW << "x" << c.videoH;
  }
  // A video without a size leaves the element as it is.
  fake_->size = {0, 720};
  // The fake's width is now 0, so no ratio can be formed. The height checked next is the one left
  // by the last case above.
  controller_->FixedHeight();
  EXPECT_FLOAT_EQ(controller_->mediaDisplay.size().y, 1344);
}

TEST_F(DisplayTest, FitSizeIsLoggedLocally) {
  engine::Screen::SetResolution(1080, 1920);
  fake_->size = {1280, 720};
  // The video is wider in proportion than the screen, so the width fills the screen and the height
  // follows: 1080 * 720 / 1280 = 607.5, cut down to 607.
  EXPECT_EQ(controller_->GetFitVideoSize(), (VideoSize{1080, 607}));
  EXPECT_TRUE(LocalLogHas("videoScale=1.7777778,screenScale=0.5625,width=1080,height=1920"));
  // A player without a size yet (0 x 0): no height, instead of converting a NaN to an integer.
  fake_->size = {};
  EXPECT_EQ(controller_->GetFitVideoSize(), (VideoSize{1080, 0}));
  EXPECT_TRUE(VideoPlayerController::IsPortraitScreen());
  engine::Screen::SetResolution(1920, 1080);
  EXPECT_FALSE(VideoPlayerController::IsPortraitScreen());
}

TEST_F(DisplayTest, RenderTextureIsKeptForTheSameSizeAndReplacedForAnother) {
  fake_->size = {64, 32};
  controller_->VideoPlayOnPrepare();
  const auto first = controller_->renderTexture;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width(), 64);
  EXPECT_EQ(first->height(), 32);
  EXPECT_EQ(first->format(), engine::RenderTextureFormat::ARGB32);
  EXPECT_EQ(first->depth(), 0);
  EXPECT_EQ(controller_->mediaDisplay.texture(), first);
  // The number of pooled textures is noted once the first one exists, so that a second prepare of
  // the same size can be shown to take no other.
  const int pooled = engine::RenderTexture::temporaryCount();

  controller_->VideoPlayOnPrepare();  // a second video of the same size
  EXPECT_EQ(controller_->renderTexture, first);
  EXPECT_EQ(engine::RenderTexture::temporaryCount(), pooled);

  fake_->size = {32, 32};
  controller_->VideoPlayOnPrepare();
  EXPECT_NE(controller_->renderTexture, first);
  EXPECT_EQ(controller_->renderTexture->width(), 32);
  // This exact count assumes that no other temporary texture is lying free in the pool at this
  // point.
  EXPECT_EQ(engine::RenderTexture::freeTemporaryCount(), 1) << "the old one went back to the pool";
  EXPECT_EQ(controller_->mediaDisplay.texture(), controller_->renderTexture);

  fake_->size = {64, 32};
  controller_->VideoPlayOnPrepare();
  // The test still holds a reference to the first texture, so equal pointers really mean the same
  // object and not a new one at a reused address.
  EXPECT_EQ(controller_->renderTexture, first) << "the pool hands the first one out again";
}

TEST_F(DisplayTest, EachVisibleFrameCopiesThePlayersFrame) {
  fake_->size = {8, 4};
  controller_->VideoPlayOnPrepare();
  // One colour fills the whole 2x2 frame, so stretching it to 8x4 cannot change any value,
  // whatever the filter. Checking the opposite corners (0,0) and (7,3) shows that the copy covers
  // the full target.
  auto frame = std::make_shared<engine::Texture2D>(2, 2, engine::TextureFormat::RGBA32, false);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) frame->SetPixel32(x, y, {10, 200, 30, 255});
  frame->Apply(false);
  fake_->frame = frame;

  controller_->Update();  // not playing: only the player's own step runs
  // The player's own step runs even while nothing plays, but no frame is taken from it.
  EXPECT_EQ(fake_->updates, 1);
  EXPECT_EQ(fake_->textureCalls, 0);

  fake_->playing = true;
  LumoAppBridgeApi::lumoIsVisible = false;
  controller_->Update();
  // The fake reports that it is playing, so only the hidden state can be holding back both the
  // step and the copy.
  EXPECT_EQ(fake_->updates, 1) << "hidden: no player step";
  EXPECT_EQ(fake_->textureCalls, 0) << "hidden: no copy";

  LumoAppBridgeApi::lumoIsVisible = true;
  controller_->Update();
  EXPECT_EQ(fake_->updates, 2);
  const auto out = lumo::rendertest::ReadTarget(controller_->renderTexture.get());
  EXPECT_EQ(out.at(0, 0), (engine::Color32{10, 200, 30, 255}));
  EXPECT_EQ(out.at(7, 3), (engine::Color32{10, 200, 30, 255}));

  // A player may have no frame ready at times, and clearing the target then would make the video
  // flicker.
  fake_->frame = nullptr;  // no texture: the previous picture stays
  controller_->Update();
  EXPECT_EQ(lumo::rendertest::ReadTarget(controller_->renderTexture.get()).at(3, 2),
            (engine::Color32{10, 200, 30, 255}));
}

TEST_F(DisplayTest, StartShowsTheDisplaySwitchingBackHidesItTeardownClearsIt) {
  displayNode_->SetActive(false);
  controller_->VideoPlayOnStart();
  EXPECT_TRUE(displayNode_->activeSelf());
  controller_->OnSwitchToIdiot();
  EXPECT_EQ(fake_->stops, 1);
  EXPECT_FALSE(displayNode_->activeSelf());

  fake_->size = {16, 16};
  // Prepare runs first so that the display has a texture. Otherwise the null check after OnDestroy
  // would pass without proving anything.
  controller_->VideoPlayOnPrepare();
  ASSERT_NE(controller_->mediaDisplay.texture(), nullptr);
  controller_->OnDestroy();
  EXPECT_TRUE(LocalLogHas("showLumoLogMsg--》OrvoVideoController--->OnDestroy()"));
  // OnDestroy has to call Destroy on the player but not delete it, since the fake is read here
  // afterwards.
  EXPECT_EQ(fake_->destroys, 1);
  EXPECT_EQ(controller_->mediaDisplay.texture(), nullptr);
}

TEST(OrvoVideoPlayerControllerTest, IsRegistered) {
  // Scene files name their components by string, so a missing registration shows up only when a
  // scene is loaded, not when the program is built.
  EXPECT_TRUE(engine::ComponentRegistry::Has("OrvoVideoPlayerController"));
  EXPECT_TRUE(engine::ComponentRegistry::Has("VideoPlayerController"));
  EXPECT_TRUE(engine::ComponentRegistry::Has("VideoTestScene"));
  EXPECT_TRUE(engine::ComponentRegistry::Has("EffectChain"));
}

// A scene that names it still loads; its operations neither call the host, log, nor change
// the scene, whatever they are given.
TEST_F(VideoEnv, OrvoVideoPlayerControllerLoadsAndDoesNothing) {
  WriteScene("Orvo", R"({"nodes":[
    {"name":"Orvo","components":[{"type":"OrvoVideoPlayerController","videoPath":"clips/a.mp4"}]}]})");
  ASSERT_TRUE(engine::Runtime::Get().Boot("Orvo"));
  engine::Node* node = engine::Node::Find("Orvo");
  ASSERT_NE(node, nullptr);
  auto* orvo = node->GetComponent<OrvoVideoPlayerController>();
  ASSERT_NE(orvo, nullptr);
  EXPECT_EQ(orvo->videoPath, "clips/a.mp4");
  // Recording starts and the local lines are cleared only after Boot, so whatever loading itself
  // calls or logs does not count against the component.
  bridge_->SetRecording(true);
  localLines_.clear();
  // The counts are taken before the calls, so a component or child node added by any of them would
  // be seen.
  const std::size_t components = node->components().size();
  const std::size_t children = node->children().size();
  for (int i = 0; i < 3; ++i) engine::Runtime::Get().Step();
  orvo->PlayVideo("clips/b.mp4");
  orvo->SetRenderTexture(540, 960);
  orvo->ResizeView();
  orvo->OnSwitchToIdiot();
  engine::Runtime::Get().Step();
  // PlayVideo was given another path, but the one from the scene has to stay.
  EXPECT_EQ(orvo->videoPath, "clips/a.mp4");
  EXPECT_TRUE(bridge_->TakeCalls().empty()) << "no call to the host";
  EXPECT_TRUE(localLines_.empty()) << (localLines_.empty() ? "" : localLines_.front());
  EXPECT_EQ(node->components().size(), components);
  EXPECT_EQ(node->children().size(), children);
  // The second argument makes Find include inactive nodes, so a display that was created but left
  // hidden would be found too.
  EXPECT_EQ(engine::Node::Find("VideoImage", true), nullptr);
}

}  // namespace

namespace {

TEST_F(VideoEnv, ControllerOnAnInactiveNodeHasItsPlayer) {
  WriteScene("Inactive", R"({"nodes":[
    {"name":"ObjectForVideo","active":false,"components":[{"type":"VideoPlayerController"}]}]})");
  ASSERT_TRUE(engine::Runtime::Get().Boot("Inactive"));
  // The node is inactive, so a plain Find would return null here.
  engine::Node* node = engine::Node::Find("ObjectForVideo", true);
  ASSERT_NE(node, nullptr);
  auto* controller = node->GetComponent<VideoPlayerController>();
  ASSERT_NE(controller, nullptr);
  // The player has to exist although the node has never been active, so creating it cannot wait
  // for activation. Code that fetches the controller from a hidden node would otherwise find no
  // player.
  EXPECT_NE(dynamic_cast<VideoPlayerForAndroid*>(controller->videoPlayer.get()), nullptr);
}

}  // namespace
