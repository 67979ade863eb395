#pragma once
// A frame loop, a temporary app storage and a recording host for the loader tests.
//
// Each test runs on a fresh empty scene with the request pool driven once per frame by a
// component (as the bridge does). The host's log methods are recorded with the engine time at
// which each call was made.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"
#include "engine/host/LocalBridge.h"
#include "tests/support/TestFiles.h"

namespace loadertest {

struct HostLine {
  std::string method;  // "showLumoLogMsg" or "saveLumoLogMsg"
  std::string text;
  double time;         // engine time of the call
};

struct LocalLine {
  engine::LogType type;
  std::string text;
};

// Calls the pool's per-frame step, as the bridge does.
class PoolDriver : public engine::Component {
 public:
  void Update() override { Loaders::WebRequesterMgr::OnUpdate(); }
};

class LoaderEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Runtime::Get().ResetForTests();
    engine::SceneManager::NewEmptyScene("LoaderTest");
    folder_.emplace("lumo_loaders_");
    std::filesystem::create_directories(Root() / "persistent");
    std::filesystem::create_directories(Root() / "streaming");
    engine::Application::SetPersistentDataPath(Persistent());
    engine::Application::SetStreamingAssetsPath(Streaming());

    bridge_ = std::make_shared<engine::LocalBridge>();
    activity_ = bridge_->CreateObject("activity");
    bridge_->SetStaticField(LumoAppBridgeApi::PLAYER_CLASS, LumoAppBridgeApi::ACTIVITY_FIELD, *activity_);
    for (const char* method : {"showLumoLogMsg", "saveLumoLogMsg"}) bridge_->SetVoidHandler(*activity_, method);
    bridge_->SetObserver([this](std::string_view, std::string_view method, std::span<const engine::HostArg> args) {
      std::string text;
      if (!args.empty())
        if (auto* s = std::get_if<std::string_view>(&args[0])) text = std::string(*s);
      hostLines.push_back({std::string(method), text, engine::Time::time()});
    });
    engine::JavaBridge::Set(bridge_);
    LumoAppBridgeApi::ResetForTests();

    logToken_ = engine::Log::Subscribe([this](const std::string& m, const std::string&, engine::LogType t) {
      localLines.push_back({t, m});
    });
    engine::Log::SetConsoleEnabled(false);
  }

  void TearDown() override {
    Loaders::WebRequesterMgr::ResetRequesters();
    engine::Log::Unsubscribe(logToken_);
    engine::Runtime::Get().ResetForTests();
    engine::JavaBridge::Set(nullptr);
    activity_.reset();
    bridge_.reset();
    folder_.reset();
  }

  // The pool of `count` requesters plus the per-frame driver.
  void StartPool(int count = 5) {
    Loaders::WebRequesterMgr::InitRequesters(count);
    engine::Node::Create("PoolDriver")->AddComponent<PoolDriver>();
  }

  void Frames(int n) { engine::Runtime::Get().RunFrames(n); }

  // Steps frames until done() holds; false after `limit` of wall time (transfers are real).
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      engine::Runtime::Get().Step();
    }
    return true;
  }

  std::vector<HostLine> HostLinesOf(const std::string& method) const {
    std::vector<HostLine> out;
    for (const auto& l : hostLines)
      if (l.method == method) out.push_back(l);
    return out;
  }
  bool HasLocal(engine::LogType type, const std::string& prefix) const {
    for (const auto& l : localLines)
      if (l.type == type && l.text.rfind(prefix, 0) == 0) return true;
    return false;
  }
  bool HasHost(const std::string& method, const std::string& text) const {
    for (const auto& l : hostLines)
      if (l.method == method && l.text == text) return true;
    return false;
  }

  bool HasHostPrefix(const std::string& method, const std::string& prefix) const {
    for (const auto& l : hostLines)
      if (l.method == method && l.text.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::string Persistent() const { return (Root() / "persistent").string(); }
  std::string Streaming() const { return (Root() / "streaming").string(); }
  std::filesystem::path Root() const { return folder_->path(); }

  std::vector<HostLine> hostLines;
  std::vector<LocalLine> localLines;

 private:
  std::optional<testsupport::TestFolder> folder_;
  std::shared_ptr<engine::LocalBridge> bridge_;
  std::optional<engine::HostObject> activity_;
  engine::Log::Token logToken_{};
};

// Files in a folder (names), to check that no partial download is left behind.
inline std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace loadertest
