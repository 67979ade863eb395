#pragma once
// A headless frame loop with a GL context, an in-process host that records the frames it is
// handed, and a test pattern drawn by a real camera, for the capture tests.
//
// The pattern is a screen-sized texture drawn with point sampling by an orthographic camera
// onto a quad that exactly fills the view, so screen pixel (x, y) shows texel (x, y).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Scrpts/GetTextureRender.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Screen.h"
#include "engine/core/Time.h"
#include "engine/host/LocalBridge.h"
#include "engine/render/Camera.h"
#include "engine/render/GlContext.h"
#include "engine/render/Material.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Resources.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2D.h"
#include "tests/support/TestFiles.h"

namespace capturetest {

using engine::Color32;

// One frame handed to the host.
struct HandOff {
  std::int64_t frame = 0;   // engine frame in which it was handed over
  bool bytes = false;       // sendScreenCaptureData, else sendScreenCaptureTexture
  int width = 0, height = 0;
  int textureId = 0;
  std::size_t byteCount = 0;
  Color32 firstPixel{};     // bytes only
};

// Colour of the 2 x 2 block (bx, by): unique for every block of a screen up to 4096 pixels.
inline Color32 BlockColour(int bx, int by) {
  return {static_cast<std::uint8_t>(bx & 0xFF), static_cast<std::uint8_t>(by & 0xFF),
          static_cast<std::uint8_t>(((bx >> 8) << 4) | (by >> 8)), 255};
}
inline constexpr Color32 kMargin{255, 0, 0, 255};
inline constexpr Color32 kInside{0, 255, 0, 255};

// Keeps the bridge's habit of counting the keep-capturing counter down once a frame, and can
// change the camera's clear colour every frame so each fresh capture shows its own frame.
class FrameDriver : public engine::Component {
 public:
  GetTextureRender* capture = nullptr;
  bool countDown = true;
  bool colourByFrame = false;
  void Update() override {
    if (capture && countDown && capture->stopSendScreenImgCount > 0) --capture->stopSendScreenImgCount;
    if (colourByFrame)
      if (auto* cam = engine::Camera::main()) cam->SetBackgroundColor(FrameColour(engine::Time::frameCount()));
  }
  static engine::Color FrameColour(std::int64_t frame) {
    return {static_cast<float>(frame % 251) / 255.0f, static_cast<float>((frame / 251) % 251) / 255.0f, 0.5f, 1.0f};
  }
  static std::uint8_t FrameRed(std::int64_t frame) { return static_cast<std::uint8_t>(frame % 251); }
};

class CaptureEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Runtime::Get().ResetForTests();
    engine::SceneManager::NewEmptyScene("CaptureTest");
    engine::Log::SetConsoleEnabled(false);
    logToken_ = engine::Log::Subscribe(
        [this](const std::string& m, const std::string&, engine::LogType) { localLines.push_back(m); });
    root_ = testsupport::TestFolderPath("lumo_capture_");
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    engine::Application::SetDataPath(root_.string());
    engine::Application::SetPersistentDataPath(root_.string());

    bridge_ = std::make_shared<engine::LocalBridge>();
    activity_ = bridge_->CreateObject("activity");
    bridge_->SetStaticField(LumoAppBridgeApi::PLAYER_CLASS, LumoAppBridgeApi::ACTIVITY_FIELD, *activity_);
    for (const char* m : {"showLumoLogMsg", "saveLumoLogMsg"}) {
      bridge_->SetHandler(*activity_, m, [this](std::span<const engine::HostArg> args) -> engine::HostValue {
        if (!args.empty())
          if (auto* s = std::get_if<std::string_view>(&args[0])) hostLines.emplace_back(*s);
        return {};
      });
    }
    bridge_->SetHandler(*activity_, "sendScreenCaptureData", [this](std::span<const engine::HostArg> args) {
      const auto bytes = std::get<engine::HostBytes>(args[0]);
      // Copy into a buffer kept across calls, as a host that owns its frame memory does.
      lastBytes.resize(bytes.size());
      std::copy(bytes.begin(), bytes.end(), lastBytes.begin());
      HandOff h{engine::Time::frameCount(), true, std::get<std::int32_t>(args[1]), std::get<std::int32_t>(args[2]),
                0, bytes.size(), {}};
      if (bytes.size() >= 4) h.firstPixel = {bytes[0], bytes[1], bytes[2], bytes[3]};
      handOffs.push_back(h);
      return engine::HostValue{};
    });
    bridge_->SetHandler(*activity_, "sendScreenCaptureTexture", [this](std::span<const engine::HostArg> args) {
      handOffs.push_back({engine::Time::frameCount(), false, std::get<std::int32_t>(args[1]),
                          std::get<std::int32_t>(args[2]), std::get<std::int32_t>(args[0]), 0, {}});
      return engine::HostValue{};
    });
    engine::JavaBridge::Set(bridge_);
    LumoAppBridgeApi::ResetForTests();
    handOffs.reserve(1024);
  }

  void TearDown() override {
    engine::Runtime::Get().ResetForTests();
    engine::JavaBridge::Set(nullptr);
    engine::Log::Unsubscribe(logToken_);
    engine::GlContext::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Screen of the given size with a GL context (the test fails without one).
  void UseScreen(int w, int h) {
    engine::Screen::SetResolution(w, h);
    ASSERT_TRUE(engine::GlContext::Initialize()) << "no OpenGL ES 3 context (EGL surfaceless / llvmpipe)";
  }

  // The main camera: orthographic, one unit high, looking along +z at the origin.
  engine::Camera* AddCamera() {
    auto node = engine::Node::Create("Main Camera");
    node->transform().SetLocalPosition({0, 0, -1});
    auto* cam = node->AddComponent<engine::Camera>();
    cam->SetOrthographic(true);
    cam->SetOrthographicSize(0.5f);
    cam->SetTag("MainCamera");
    cam->SetBackgroundColor(engine::Color::black());
    return cam;
  }

  // A screen-sized pattern texture drawn pixel for pixel onto the screen by the main camera.
  std::shared_ptr<engine::Texture2D> AddPattern(const std::function<Color32(int x, int y)>& colour) {
    const int w = engine::Screen::width(), h = engine::Screen::height();
    auto tex = std::make_shared<engine::Texture2D>(w, h, engine::TextureFormat::RGBA32, false);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) tex->SetPixel32(x, y, colour(x, y));
    tex->SetFilterMode(engine::FilterMode::Point);
    tex->SetWrapMode(engine::TextureWrapMode::Clamp);
    tex->Apply(false);
    auto shader = engine::Resources::Load<engine::Shader>("Lumo/Unlit");
    EXPECT_NE(shader, nullptr);
    auto material = std::make_shared<engine::Material>(shader);
    material->SetMainTexture(tex);
    material->renderState().cull = engine::CullMode::Off;
    auto quad = engine::Node::Create("Pattern");
    quad->transform().SetLocalScale({static_cast<float>(w) / static_cast<float>(h), 1, 1});
    auto* renderer = quad->AddComponent<engine::MeshRenderer>();
    renderer->SetMesh(engine::Mesh::Quad());
    renderer->SetMaterial(material);
    return tex;
  }

  // The output component on "TextureRenderObj" and the per-frame driver.
  GetTextureRender* AddCapture(bool countDown = true) {
    auto node = engine::Node::Create("TextureRenderObj");
    capture_ = node->AddComponent<GetTextureRender>();
    driver_ = node->AddComponent<FrameDriver>();
    driver_->capture = capture_;
    driver_->countDown = countDown;
    return capture_;
  }

  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) engine::Runtime::Get().Step();
  }

  int CountLocal(const std::string& line) const {
    return static_cast<int>(std::count(localLines.begin(), localLines.end(), line));
  }
  bool HasHostLinePrefix(const std::string& prefix) const {
    return std::any_of(hostLines.begin(), hostLines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  std::vector<std::string> localLines;
  std::vector<std::string> hostLines;
  std::vector<HandOff> handOffs;
  std::vector<std::uint8_t> lastBytes;
  std::filesystem::path root_;
  GetTextureRender* capture_ = nullptr;
  FrameDriver* driver_ = nullptr;

 private:
  std::shared_ptr<engine::LocalBridge> bridge_;
  std::optional<engine::HostObject> activity_;
  engine::Log::Token logToken_ = 0;
};

}  // namespace capturetest

namespace capturetest {

// Moves the process's local time zone so that it is 15:xx local time now; returns 15.
inline int UseAfternoonTimeZone() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const int eastHours = (15 - utc.tm_hour + 24) % 24;
  // POSIX TZ offsets are west-positive: "LUMO-5" is five hours east of UTC.
  const std::string tz = "LUMO-" + std::to_string(eastHours);
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
  return 15;
}

// The hour of a "yyyy-MM-dd-HH-mm-ss..." file name is `hour` (or the next, across a tick).
inline bool StampHourIs(const std::string& fileName, int hour) {
  if (fileName.size() < 13) return false;
  const int h = std::stoi(fileName.substr(11, 2));
  return h == hour || h == (hour + 1) % 24;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace capturetest
