// Avatars users bring, packed by lumo-bundle and shown the way a host shows them: the module
// starts on StartScene, the host switches to the bundle by name, and the frames it receives
// are what is judged. Every kind of avatar stands where the camera frames the demo avatar:
// the neutral frame's head (pixels differing from the background, the body hidden) is centred
// like the demo avatar's head and as tall. A VRM avatar's baked blink closes its eyes.
// Frames are written to LUMO_BINARY_DIR/test-output/framing/ for people to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include <unistd.h>

#include "Scrpts/Motion/ValueMotionMgr.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/host/LocalBridge.h"
#include "engine/host/lumo_api.h"
#include "engine/render/ImageCodec.h"
#include "tests/tools/lumo_bundle/SyntheticAvatars.h"
#include "tools/lumo-bundle/BundlePacker.h"

namespace lumo::bundle {
namespace {

namespace fs = std::filesystem;

struct Frame {
  std::vector<std::uint8_t> rgba;  // bottom row first
  int width = 0, height = 0;
};

// The host: an in-process bridge that keeps the last frame handed over.
class FrameHost {
 public:
  explicit FrameHost(const fs::path& streaming) {
    folder_ = streaming.parent_path();
    engine::Log::SetConsoleEnabled(std::getenv("LUMO_E2E_VERBOSE") != nullptr);
    // The module keeps the host activity it found first for the whole process: every runtime
    // of this process talks to the same bridge and activity.
    static const auto bridge = std::make_shared<engine::LocalBridge>();
    static const engine::HostObject activity = bridge->CreateObject("activity");
    static Frame* receiver = nullptr;
    static const bool ready = [] {
      bridge->SetStaticField("com/lumo3d/player/LumoPlayer", "currentActivity", activity);
      for (const char* m : {"onLumoAwake", "onLumoInit", "showLumoLogMsg", "saveLumoLogMsg", "showToastLumoMsg",
                            "sendScreenCaptureTexture", "triggerGC"})
        bridge->SetVoidHandler(activity, m);
      bridge->SetHandler(activity, "sendScreenCaptureData", [](std::span<const engine::HostArg> args) -> engine::HostValue {
        if (!receiver) return {};
        std::vector<std::int32_t> ints;
        for (const auto& a : args) {
          if (const auto* b = std::get_if<engine::HostBytes>(&a)) receiver->rgba.assign(b->begin(), b->end());
          if (const auto* i = std::get_if<std::int32_t>(&a)) ints.push_back(*i);
        }
        if (ints.size() >= 2) receiver->width = ints[ints.size() - 2], receiver->height = ints[ints.size() - 1];
        return {};
      });
      return true;
    }();
    (void)ready;
    receiver = &last_;
    receiver_ = &receiver;
    engine::JavaBridge::Set(bridge);
    const std::string streamingPath = streaming.string(), persistent = (folder_ / "persistent").string(),
                      data = (folder_ / "data").string();
    fs::create_directories(persistent);
    fs::create_directories(data);
    lumo_config config;
    lumo_config_init(&config);
    config.streaming_assets_path = streamingPath.c_str();
    config.persistent_data_path = persistent.c_str();
    config.data_path = data.c_str();
    config.content_path = LUMO_SOURCE_DIR;
    config.screen_width = 540;
    config.screen_height = 960;
    config.first_scene = "StartScene";
    runtime_ = lumo_create(&config);
  }
  ~FrameHost() {
    lumo_destroy(runtime_);
    *receiver_ = nullptr;
    engine::JavaBridge::Set(nullptr);
  }
  bool started() const { return runtime_ != nullptr; }
  void Post(const char* method, const std::string& argument) {
    lumo_post_message(runtime_, "StartScene", method, argument.c_str());
  }
  void Step(int frames) { lumo_step(runtime_, frames); }
  bool StepUntil(const std::function<bool()>& done, int limit) {
    for (int i = 0; i < limit && !done(); ++i) Step(1);
    return done();
  }
  // The next frame handed over from now on.
  Frame NextFrame() {
    last_ = {};
    StepUntil([&] { return !last_.rgba.empty(); }, 20);
    return last_;
  }

 private:
  fs::path folder_;
  Frame** receiver_ = nullptr;
  lumo_runtime* runtime_ = nullptr;
  Frame last_;
};

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
  double cx() const { return (x0 + x1) / 2.0; }
  double cy() const { return (y0 + y1) / 2.0; }
  int height() const { return y1 - y0 + 1; }
};

// Pixels that differ from the background by more than 24 in a channel.
Box DifferingBox(const Frame& frame, const Frame& background) {
  Box b;
  if (frame.rgba.size() != background.rgba.size()) return b;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const std::size_t i = (std::size_t(y) * frame.width + x) * 4;
      int diff = 0;
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(frame.rgba[i + c]) - int(background.rgba[i + c])));
      if (diff <= 24) continue;
      b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
    }
  return b;
}

// Dark pixels (eyes, pupils) inside a box.
long DarkPixels(const Frame& frame, const Box& box) {
  long n = 0;
  for (int y = std::max(box.y0, 0); y <= std::min(box.y1, frame.height - 1); ++y)
    for (int x = std::max(box.x0, 0); x <= std::min(box.x1, frame.width - 1); ++x) {
      const std::size_t i = (std::size_t(y) * frame.width + x) * 4;
      if (int(frame.rgba[i]) + frame.rgba[i + 1] + frame.rgba[i + 2] < 150) ++n;
    }
  return n;
}

// Mean colour of the pixels of `frame` that differ from `background` in rows [yFrom, yTo]
// of `box`, each channel divided by the brightest, so that the light's strength drops out.
std::array<double, 3> MeanHue(const Frame& frame, const Frame& background, const Box& box, int yFrom, int yTo) {
  std::array<double, 3> sum{};
  for (int y = std::max(yFrom, 0); y <= std::min(yTo, frame.height - 1); ++y)
    for (int x = std::max(box.x0, 0); x <= std::min(box.x1, frame.width - 1); ++x) {
      const std::size_t i = (std::size_t(y) * frame.width + x) * 4;
      int diff = 0;
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(frame.rgba[i + c]) - int(background.rgba[i + c])));
      if (diff <= 24) continue;
      for (int c = 0; c < 3; ++c) sum[c] += frame.rgba[i + c];
    }
  const double top = std::max({sum[0], sum[1], sum[2], 1.0});
  return {sum[0] / top, sum[1] / top, sum[2] / top};
}

std::array<double, 3> HueOf(const std::uint8_t (&rgb)[3]) {
  const double top = std::max({rgb[0], rgb[1], rgb[2]});
  return {rgb[0] / top, rgb[1] / top, rgb[2] / top};
}

void WritePng(const fs::path& path, const Frame& frame) {
  // Both the frame and the encoder's input start at the bottom row.
  const auto png = engine::ImageCodec::EncodePng(frame.rgba, frame.width, frame.height, 4);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

struct Shown {
  Frame background, neutral, head;  // head: the body hidden
  Box headBox;
};

// Shows bundle `name` (in `streaming`/DigitalHumans/android) through StartScene; `then` may
// act on the shown avatar and returns frames of its own.
Shown ShowAvatar(const fs::path& streaming, const std::string& name, const std::vector<std::string>& bodyNodes,
                 const std::function<void(FrameHost&)>& then = {}) {
  Shown s;
  FrameHost host(streaming);
  EXPECT_TRUE(host.started());
  if (!host.started()) return s;
  s.background = host.NextFrame();
  ValueMotionMgr::Reset();
  host.Post("SwitchIdiotTarget", name);
  EXPECT_TRUE(host.StepUntil([] { return !ValueMotionMgr::motionMap.empty(); }, 200)) << name << " was not set up";
  host.Step(10);
  s.neutral = host.NextFrame();
  for (const std::string& n : bodyNodes)
    if (engine::Node* body = engine::Node::Find(n)) body->SetActive(false);
  host.Step(2);
  s.head = host.NextFrame();
  s.headBox = DifferingBox(s.head, s.background);
  if (then) then(host);
  return s;
}

class Framing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A folder per process: ctest runs the tests of this file side by side.
    root_ = new fs::path(fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_bundle_framing" / std::to_string(::getpid()));
    fs::remove_all(*root_);
    fs::create_directories(Streaming());
    fs::copy_file(LUMO_AVATAR_BUNDLE, Streaming() / "girl01.bundle");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
    root_ = nullptr;
  }
  static fs::path Streaming() { return *root_ / "StreamingAssets" / "DigitalHumans" / "android"; }

  // The demo avatar as the camera frames it, measured once per process.
  static const Shown& Demo() {
    static const Shown demo = [] {
      Shown s = ShowAvatar(Streaming().parent_path().parent_path(), "girl01", {"Body"});
      WritePng(fs::path(LUMO_BINARY_DIR) / "test-output" / "framing" / "girl01_head.png", s.head);
      return s;
    }();
    return demo;
  }

  // Packs `glb` as bundle `name` beside the demo avatar; false (with the reason) on failure.
  static bool PackInto(const std::vector<std::uint8_t>& glb, const std::string& name, const std::string& extension,
                       PackReport* report, std::string* error) {
    const fs::path in = *root_ / (name + extension);
    if (!testing::WriteFile(in.string(), glb)) return *error = "cannot write " + in.string(), false;
    return Pack({in.string(), Streaming().string(), name, {}}, report, error);
  }

  static fs::path* root_;
};
fs::path* Framing::root_ = nullptr;

struct Kind {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
  const char* extension;
  std::vector<std::string> body;  // nodes hidden to see the head alone
  const char* placed;             // a part of the printed placement
  bool twoToneSkin = false;       // the head scan's KTX2 skin (warm above, cool below)
};

// The head scan's skin texture reaches the frame the right way up: the upper part of the
// head shows the texture's warm top half, the lower part its cool bottom half. An untextured
// (white) or flat-coloured head, or one whose texture is upside down, fails here.
void ExpectTwoToneSkin(const Shown& shown, const std::string& name) {
  const Box& b = shown.headBox;
  const int h = b.height();
  // Rows start at the bottom: the top of the head is at y1. The bands leave out the middle,
  // where the halves meet, and the eyes (upper) and teeth (lower) lie inside the bands but
  // are small beside the skin.
  const auto upper = MeanHue(shown.neutral, shown.background, b, b.y1 - h / 3, b.y1);
  const auto lower = MeanHue(shown.neutral, shown.background, b, b.y0, b.y0 + h / 3);
  const auto top = HueOf(testing::kHeadScanSkinTop), bottom = HueOf(testing::kHeadScanSkinBottom);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(upper[c], top[c], 0.15) << name << ": channel " << c << " of the upper head";
    EXPECT_NEAR(lower[c], bottom[c], 0.15) << name << ": channel " << c << " of the lower head";
  }
}

TEST_F(Framing, EveryKindOfAvatarStandsWhereTheDemoAvatarStands) {
  const Shown& demo = Demo();
  ASSERT_FALSE(demo.headBox.empty()) << "the demo avatar is not in the frame";
  const int width = demo.head.width;
  const Kind kinds[] = {
      {"fullbody", testing::FullBodyGlb, ".glb", {"Wolf3D_Body"}, ""},
      {"headscan", [] { return testing::HeadScanGlb(); }, ".glb", {}, "scaled 0.01", true},
      {"anime", testing::AnimeGlb, ".glb", {}, "scaled"},
      {"vrm0", [] { return testing::VrmGlb(0); }, ".vrm", {"Body"}, "turned 180°"},
      {"vrm1", [] { return testing::VrmGlb(1); }, ".vrm", {"Body"}, ""},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    PackReport report;
    std::string error;
    ASSERT_TRUE(PackInto(kind.make(), kind.name, kind.extension, &report, &error)) << error;
    EXPECT_NE(report.placement.find(kind.placed), std::string::npos) << report.placement;
    const Shown shown = ShowAvatar(Streaming().parent_path().parent_path(), kind.name, kind.body);
    const fs::path out = fs::path(LUMO_BINARY_DIR) / "test-output" / "framing";
    WritePng(out / (std::string(kind.name) + "_neutral.png"), shown.neutral);
    WritePng(out / (std::string(kind.name) + "_head.png"), shown.head);
    ASSERT_FALSE(shown.headBox.empty()) << "nothing of the avatar is in the frame\n" << FormatReport(report, true);
    const Box& b = shown.headBox;
    EXPECT_NEAR(b.cx(), width / 2.0, 0.08 * width) << FormatReport(report, true);
    EXPECT_NEAR(b.cy(), demo.headBox.cy(), 0.08 * demo.headBox.cy()) << FormatReport(report, true);
    EXPECT_NEAR(b.height(), demo.headBox.height(), 0.15 * demo.headBox.height()) << FormatReport(report, true);
    if (kind.twoToneSkin) ExpectTwoToneSkin(shown, kind.name);
  }
}

TEST_F(Framing, VrmBlinkClosesTheEyesInTheFrame) {
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    const std::string name = "blink" + std::to_string(version);
    PackReport report;
    std::string error;
    ASSERT_TRUE(PackInto(testing::VrmGlb(version), name, ".vrm", &report, &error)) << error;
    Frame closed;
    const Shown shown = ShowAvatar(Streaming().parent_path().parent_path(), name, {"Body"}, [&](FrameHost& host) {
      for (int i = 0; i < 20; ++i) {
        host.Post("OnReciveBlendShapeData", R"({"blendShapes":{"eyeBlink_L":1.0,"eyeBlink_R":1.0}})");
        host.Step(1);
      }
      closed = host.NextFrame();
    });
    WritePng(fs::path(LUMO_BINARY_DIR) / "test-output" / "framing" / (name + "_blink.png"), closed);
    ASSERT_FALSE(shown.headBox.empty());
    const long open = DarkPixels(shown.head, shown.headBox);
    EXPECT_GT(open, 200) << "the eyes are not drawn dark";
    EXPECT_LT(DarkPixels(closed, shown.headBox), open / 5) << "a blink must close the eyes\n" << FormatReport(report, true);
  }
}

}  // namespace
}  // namespace lumo::bundle
