/*
 * Gives the host tests a component that records what reaches it and answers through the current
 * bridge, along with the content folder whose scene holds it. Component and tests share one
 * ProbeLog, which is cleared for each ProbeContent.
 */
#include "tests/engine/host/HostProbe.h"

#include <unistd.h>

#include <fstream>

#include "engine/core/Component.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/MainThread.h"
#include "engine/host/JavaBridge.h"

namespace lumo_test {

ProbeLog& Probe() {
  static ProbeLog log;
  return log;
}

namespace {

struct HostProbe : engine::Component {
  HostProbe() {
    RegisterMessage("Ping", [](const std::string& argument) {
      Probe().pings.push_back(argument);
      // Once one ping arrives off the main thread this stays false, whatever follows.
      Probe().allOnMainThread = Probe().allOnMainThread && engine::MainThread::IsMainThread();
      auto bridge = engine::JavaBridge::Get();
      // Without a bridge the ping is still recorded; only the answer is left out.
      if (!bridge) return;
      if (auto activity = bridge->GetStaticObjectField("com/lumo3d/player/LumoPlayer", "currentActivity"))
        bridge->CallVoid(*activity, "showLumoLogMsg", {"Ping reached HostProbe: " + argument});
    });
  }
  void OnApplicationQuit() override { ++Probe().quits; }
};

}  // namespace

ProbeContent::ProbeContent()
    : folder_(std::filesystem::temp_directory_path() / ("lumo-host-" + std::to_string(::getpid()))),
      path_(folder_.string()) {
  engine::Log::SetConsoleEnabled(false);
  // Clears what an earlier test in the same process left behind.
  Probe() = {};
  engine::ComponentRegistry::Add<HostProbe>("HostProbe");
  std::filesystem::create_directories(folder_ / "scenes");
  std::ofstream(folder_ / "scenes" / "Probe.scene.json")
      << R"({"nodes":[{"name":"Probe","components":[{"type":"HostProbe"}]}]})";
}

ProbeContent::~ProbeContent() { std::filesystem::remove_all(folder_); }

}  // namespace lumo_test
