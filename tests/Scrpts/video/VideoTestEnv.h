/*
 * Puts the process-wide engine state into a known condition before each test and takes it down
 * again afterwards. SetUp points the engine at the test's folder but boots nothing: a derived
 * fixture calls it first, writes its scene with WriteScene and then boots. From there, host log
 * calls made through the bridge collect in lines_ with their frame number, and the engine's own
 * messages collect in localLines_, where HostLines and LocalLogHas look them up. Both collecting
 * callbacks hold a pointer to the fixture.
 */
#pragma once
// Shared set-up of the video tests: a GL context, a fresh runtime on the virtual clock, a
// temporary content folder (scenes written by the test, the real assets/Resources linked in),
// app storage, and a recording host activity answering the log methods.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Scrpts/LumoAppBridgeApi.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Screen.h"
#include "engine/host/LocalBridge.h"
#include "engine/render/GlContext.h"
#include "engine/render/RenderTexture.h"
#include "tests/support/TestFiles.h"

namespace videotest {

struct HostLine {
  std::string method;
  std::string text;
  std::int64_t frame;
};

class VideoEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Log::SetConsoleEnabled(false);
    engine::Runtime::Get().ResetForTests();
    engine::Application::ResetForTests();
    LumoAppBridgeApi::ResetForTests();
    root_ = testsupport::TestFolderPath("lumo_video_");
    // Leftovers have to go first: create_directory_symlink throws when an entry of that name
    // already exists.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "content" / "scenes");
    std::filesystem::create_directories(root_ / "persistent");
    // remove_all deletes a symbolic link itself and does not follow it, so clearing root_ leaves
    // the real assets alone.
    std::filesystem::create_directory_symlink(std::filesystem::path(LUMO_SOURCE_DIR) / "assets",
                                              root_ / "content" / "assets");
    engine::Application::SetContentPath((root_ / "content").string());
    engine::Application::SetPersistentDataPath((root_ / "persistent").string());
    engine::Screen::SetResolution(1080, 1920);
    ASSERT_TRUE(engine::GlContext::Initialize()) << "no OpenGL ES 3 context";

    bridge_ = std::make_shared<engine::LocalBridge>();
    activity_ = bridge_->CreateObject("activity");
    bridge_->SetStaticField(LumoAppBridgeApi::PLAYER_CLASS, LumoAppBridgeApi::ACTIVITY_FIELD, activity_);
    for (const char* method : {"showLumoLogMsg", "saveLumoLogMsg"}) {
      // `method` is captured by value and points at a string literal, so it stays valid after the
      // loop. The text is copied out of its string_view because lines_ is read long after the
      // call.
      bridge_->SetHandler(*activity_, method, [this, method](std::span<const engine::HostArg> args) {
        lines_.push_back({method, std::string(std::get<std::string_view>(args[0])), engine::Runtime::Get().frames()});
        return engine::HostValue{};
      });
    }
    engine::JavaBridge::Set(bridge_);
    logToken_ = engine::Log::Subscribe([this](const std::string& m, const std::string&, engine::LogType) {
      localLines_.push_back(m);
    });
  }

  void TearDown() override {
    // Unsubscribing comes first, so messages logged by the steps below no longer reach
    // localLines_.
    engine::Log::Unsubscribe(logToken_);
    engine::Runtime::Get().ResetForTests();
    // The bridge goes after the runtime reset, so host calls made during that reset still find it.
    engine::JavaBridge::Set(nullptr);
    LumoAppBridgeApi::ResetForTests();
    engine::GlContext::Shutdown();
    // The error_code overload keeps a failed deletion from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void WriteScene(const std::string& name, const std::string& json) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test boots it.
    std::ofstream(root_ / "content" / "scenes" / (name + ".scene.json")) << json;
  }
  std::string Folder(const std::string& name) {
    const auto dir = root_ / name;
    std::filesystem::create_directories(dir);
    return dir.string();
  }

  // Host log lines sent with `method` whose text starts with `prefix`.
  std::vector<HostLine> HostLines(const std::string& method, const std::string& prefix = {}) const {
    std::vector<HostLine> out;
    // rfind from position 0 is a starts-with test; the default empty prefix matches each line of
    // that method.
    for (const auto& l : lines_)
      if (l.method == method && l.text.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  bool LocalLogHas(const std::string& text) const {
    for (const auto& l : localLines_)
      if (l == text) return true;
    return false;
  }

  std::filesystem::path root_;
  std::shared_ptr<engine::LocalBridge> bridge_;
  std::optional<engine::HostObject> activity_;
  std::vector<HostLine> lines_;
  std::vector<std::string> localLines_;
  engine::Log::Token logToken_ = 0;
};

}  // namespace videotest
