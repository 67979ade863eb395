// How frames are made must not change what the host gets. The same session (a face clip, the
// same face values again and again, an idle stretch, a background change while idle, a
// host-decoded video) is run with every frame drawn or unseen frames skipped, and with
// unchanged pictures redrawn or their last frame re-sent; the frames handed over (engine frame
// and digest of every byte hand-off, frame and size of every texture hand-off) must be the
// same; with the asynchronous read-back the same frames arrive, each one capture later.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Scrpts/GetTextureRender.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "engine/render/AsyncReadback.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/RenderPipeline.h"
#include "tests/Scrpts/e2e/E2eHost.h"

namespace {

using e2e::E2eHost;

struct Session {
  std::vector<std::pair<long long, std::uint64_t>> handOffs;  // frame since the avatar loaded, digest
  long long drawn = 0;
  long long frames = 0;
};

std::string WriteBackground() {
  const int w = 64, h = 64;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    pixels[i * 4] = static_cast<std::uint8_t>(i % w * 4);
    pixels[i * 4 + 1] = static_cast<std::uint8_t>(i / w * 4);
    pixels[i * 4 + 2] = 90;
    pixels[i * 4 + 3] = 255;
  }
  const auto path = std::filesystem::temp_directory_path() / ("lumo-skip-bg-" + std::to_string(::getpid()) + ".png");
  const auto png = engine::ImageCodec::EncodePng(pixels, w, h, 4);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  std::fwrite(png.data(), 1, png.size(), f);
  std::fclose(f);
  return path.string();
}

// The module's static classes live as long as the process; each session starts them afresh,
// as a new process would.
void ResetModuleState() {
  LumoAppBridgeApi::ResetForTests();
  Loaders::AssetsVersionMgr::ResetForTests();
  ValueMotionMgr::Reset();
}

struct Settings {
  bool drawEveryFrame = false;
  bool redrawUnchanged = false;
  bool async = false;
  bool textureHandOff = false;  // frames handed over as texture names
};

Session RunSession(const char* scene, Settings settings, const std::string& background) {
  Session s;
  ResetModuleState();
  E2eHost host(e2e::HostOptions{.scene = scene, .keepFrameBytes = false});
  EXPECT_TRUE(host.started());
  engine::RenderPipeline::SetDrawUnseenFrames(settings.drawEveryFrame);
  engine::RenderPipeline::SetRedrawUnchangedFrames(settings.redrawUnchanged);
  engine::AsyncReadback::SetEnabledForCapture(settings.async);
  if (settings.textureHandOff) host.Post("SetScreenCaptureType", "1");
  host.Step(2);
  // The bundle loads on a worker thread, so the frame it lands in varies from run to run. Once
  // the capture window after the load has closed and the avatar has settled, the next re-send
  // is a point both runs share; everything is compared from there.
  EXPECT_TRUE(host.SwitchAvatar("girl01"));
  host.Step(GetTextureRender::CAPTURE_WINDOW + 10);
  host.calls.clear();
  EXPECT_TRUE(host.StepUntil([&] { return !host.FrameSendFrames().empty(); }, 10));
  const long long loaded = host.frame();
  const long long drawn0 = engine::RenderPipeline::framesRendered();
  host.calls.clear();

  for (int i = 0; i < 40; ++i) {  // a face clip
    const double t = i / 30.0;
    const std::string x = std::to_string(0.2 * std::sin(t)), y = std::to_string(0.1 * std::cos(t));
    host.Post("OnReciveBlendShapeData",
              e2e::FaceMessage({{"jawOpen", 0.5 + 0.5 * std::sin(t * 6)}, {"eyeBlink_L", i % 20 < 3 ? 1.0 : 0.0}},
                               x.c_str(), y.c_str(), "0.05"));
    host.Step(1);
  }
  // The face holds still while its messages keep coming: the capture stays active, and once
  // the eased motions have arrived nothing in the picture changes.
  for (int i = 0; i < 150; ++i) {
    host.Post("OnReciveBlendShapeData", e2e::FaceMessage({{"jawOpen", 0.3}, {"eyeBlink_L", 0.0}}, "0.1", "0.05", "0.05"));
    host.Step(1);
  }
  // Then only the mouth moves: blend-shape weights change while every transform stays put.
  for (int i = 0; i < 30; ++i) {
    host.Post("OnReciveBlendShapeData", e2e::FaceMessage({{"jawOpen", 0.3 + 0.02 * i}, {"eyeBlink_L", 0.0}}, "0.1", "0.05", "0.05"));
    host.Step(1);
  }
  host.Step(260);  // idle: the window and the keep-capturing counter run out, re-sends only
  host.Post("SetSceneBackground", background);
  host.Step(60);
  host.Post("SetVideoPlayerTypeForAndroid", "1");
  host.Post("PlayVideo", "clip.mp4");
  host.Step(40);

  // A texture hand-off has no bytes: its frame and size are compared.
  for (const auto& c : host.calls) {
    if (c.method == "sendScreenCaptureData") s.handOffs.emplace_back(c.frame - loaded, c.digest);
    if (c.method == "sendScreenCaptureTexture") s.handOffs.emplace_back(c.frame - loaded, c.width * 10000 + c.height);
  }
  s.drawn = engine::RenderPipeline::framesRendered() - drawn0;
  s.frames = host.frame() - loaded;
  return s;
}

class FrameSkip : public ::testing::TestWithParam<const char*> {};

// The first hand-off where two sessions part, or nothing when they agree throughout.
void ExpectSameHandOffs(const Session& expected, const Session& got, const char* what) {
  EXPECT_EQ(expected.handOffs.size(), got.handOffs.size()) << what;
  for (std::size_t i = 0; i < std::min(expected.handOffs.size(), got.handOffs.size()); ++i) {
    if (expected.handOffs[i] == got.handOffs[i]) continue;
    ADD_FAILURE() << what << ": hand-off " << i << " differs: frame " << expected.handOffs[i].first << " vs "
                  << got.handOffs[i].first;
    break;
  }
}

TEST_P(FrameSkip, TheHostGetsTheSameFramesHoweverFramesAreDrawn) {
  const std::string background = WriteBackground();
  ASSERT_FALSE(background.empty());
  const Session every = RunSession(GetParam(), {.drawEveryFrame = true, .redrawUnchanged = true}, background);
  const Session skipping = RunSession(GetParam(), {.redrawUnchanged = true}, background);
  const Session everyResending = RunSession(GetParam(), {.drawEveryFrame = true}, background);
  const Session resending = RunSession(GetParam(), {}, background);
  std::filesystem::remove(background);

  ASSERT_GT(every.handOffs.size(), 100u);
  ExpectSameHandOffs(every, skipping, "unseen frames skipped");
  ExpectSameHandOffs(every, everyResending, "unchanged frames re-sent, every frame drawn");
  ExpectSameHandOffs(every, resending, "unseen frames skipped, unchanged frames re-sent");
  EXPECT_EQ(every.drawn, every.frames) << "drawing every frame";
  EXPECT_EQ(everyResending.drawn, everyResending.frames) << "drawing every frame";
  // Fresh captures are every second frame while active; idle frames are never drawn.
  EXPECT_LT(skipping.drawn, every.drawn * 6 / 10) << skipping.drawn << " of " << every.drawn << " frames drawn";
  // While the face holds still (150 frames, 75 captures) its frames are re-sent, not drawn.
  EXPECT_LT(resending.drawn, skipping.drawn - 40) << resending.drawn << " vs " << skipping.drawn << " frames drawn";
}

// The digests with runs of the same frame (re-sends) folded into one.
std::vector<std::uint64_t> Pictures(const Session& s) {
  std::vector<std::uint64_t> out;
  for (const auto& h : s.handOffs)
    if (out.empty() || out.back() != h.second) out.push_back(h.second);
  return out;
}

TEST_P(FrameSkip, TheAsynchronousReadBackHandsOverTheSameFramesOneCaptureLater) {
  const std::string background = WriteBackground();
  ASSERT_FALSE(background.empty());
  const Session now = RunSession(GetParam(), {.redrawUnchanged = true}, background);
  const Session later = RunSession(GetParam(), {.redrawUnchanged = true, .async = true}, background);
  const Session laterResending = RunSession(GetParam(), {.async = true}, background);
  engine::AsyncReadback::SetEnabledForCapture(false);
  std::filesystem::remove(background);

  // The same pictures in the same order; the last capture may still be on its way when the
  // session ends (unless it shows what the one before showed).
  const auto expected = Pictures(now);
  const auto got = Pictures(later);
  ASSERT_GT(expected.size(), 40u);
  ASSERT_TRUE(got.size() == expected.size() || got.size() + 1 == expected.size())
      << got.size() << " vs " << expected.size();
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
  // While the face moves, capture N reaches the host with capture N + 1.
  ASSERT_GT(later.handOffs.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(later.handOffs[i].first, now.handOffs[i + 1].first);
    EXPECT_EQ(later.handOffs[i].second, now.handOffs[i].second);
  }
  // A re-send stands in for a read still on its way: the host sees no difference.
  ExpectSameHandOffs(later, laterResending, "asynchronous read-back, unchanged frames re-sent");
  EXPECT_LT(laterResending.drawn, later.drawn - 40) << laterResending.drawn << " vs " << later.drawn << " frames drawn";
}

TEST_P(FrameSkip, TheTextureHandOffGetsTheSameFramesWhenUnchangedFramesAreReSent) {
  const std::string background = WriteBackground();
  ASSERT_FALSE(background.empty());
  const Session redrawn = RunSession(GetParam(), {.redrawUnchanged = true, .textureHandOff = true}, background);
  const Session resent = RunSession(GetParam(), {.textureHandOff = true}, background);
  std::filesystem::remove(background);

  ASSERT_GT(redrawn.handOffs.size(), 100u);
  EXPECT_EQ(redrawn.handOffs.front().second, 540u * 10000u + 960u) << "the frames went out as texture names";
  ExpectSameHandOffs(redrawn, resent, "texture hand-off, unchanged frames re-sent");
  EXPECT_LT(resent.drawn, redrawn.drawn - 40) << resent.drawn << " vs " << redrawn.drawn << " frames drawn";
}

INSTANTIATE_TEST_SUITE_P(Arrangements, FrameSkip, ::testing::Values("LumoScene", "StartScene"),
                         [](const auto& testInfo) { return std::string(testInfo.param); });

}  // namespace
