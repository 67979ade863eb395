// The in-app half of AssetsVersionMgr: the manifests held in memory, the path lookup, the
// host ping and the loads through the request manager. (The file format is in
// AssetsVersionMgr.cpp, which the build tool uses on its own.)
#include <algorithm>
#include <exception>
#include <memory>

#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Net/HostPing.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"

namespace Loaders {

namespace {

struct ManifestState {
  engine::Weak<HostPing> hostPing;
  AssetsVersionListPtr localAssetsVersions;
  std::int64_t localAssetsVersionsGenTime = 0;
  AssetsVersionListPtr updateAssetsVersions;
};

ManifestState& state() {
  static ManifestState s;
  return s;
}

// The platform's avatar folder below an app folder (streaming assets or persistent data),
// ending with "/".
std::string AvatarFolderIn(const std::string& appFolder) {
  return appFolder + "/DigitalHumans/" + LumoAppBridgeApi::GetPlatformOutputFolder() + "/";
}

std::string LocalUpdateManifestPath() {
  return AvatarFolderIn(engine::Application::persistentDataPath()) + AssetsVersionMgr::VERSION_NAME;
}

}  // namespace

void AssetsVersionMgr::PingHost(const std::string& host, std::function<void(int)> onResult) {
  ManifestState& s = state();
  if (!s.hostPing) {
    const std::shared_ptr<engine::Node> node = engine::Node::Create("HostPing");
    s.hostPing = engine::Weak<HostPing>(node->AddComponent<HostPing>());
  }
  s.hostPing->Ping(host, std::move(onResult));
}

void AssetsVersionMgr::LoadLocalAssetsVersions(std::function<void(int)> onComplete) {
  const std::string path = AvatarFolderIn(WebRequesterMgr::GetStreamingAssetsPath()) + VERSION_NAME;
  WebRequesterMgr::RequestData(path, [onComplete](const std::string&, const DataResult& data) {
    int code = -1;
    if (data) {
      try {
        std::int64_t time = 0;
        AssetsVersionList list = ReadAssetsVersion(*data, time);
        state().localAssetsVersions = std::make_shared<AssetsVersionList>(std::move(list));
        state().localAssetsVersionsGenTime = time;
        code = 0;
      } catch (const std::exception& e) {
        engine::Log::Warning(std::string("package manifest unreadable: ") + e.what());
      }
    }
    if (code != 0) engine::Log::Warning("获取版本文件失败");
    if (onComplete) onComplete(code);
  });
}

AssetsVersionListPtr AssetsVersionMgr::GetLocalAssetsVersions() { return state().localAssetsVersions; }
std::int64_t AssetsVersionMgr::GetLocalAssetsVersionsGenTime() { return state().localAssetsVersionsGenTime; }
AssetsVersionListPtr AssetsVersionMgr::GetUpdateAssetsVersions() { return state().updateAssetsVersions; }

void AssetsVersionMgr::ForgetUpdateAssetsVersions() {
  if (state().updateAssetsVersions) state().updateAssetsVersions->clear();
}

// A local update manifest that cannot be read counts as none (and is logged), so a damaged
// file in app storage never stops the update check.
void AssetsVersionMgr::LoadUpdateAssetsVersions() {
  std::int64_t time = 0;
  AssetsVersionListPtr list;
  try {
    list = ReadAssetsVersion(LocalUpdateManifestPath(), time);
  } catch (const std::exception& e) {
    engine::Log::Warning("local update manifest unreadable, ignored: " + std::string(e.what()));
    list = nullptr;
  }
  if (list && !list->empty() && time < state().localAssetsVersionsGenTime) list = nullptr;
  state().updateAssetsVersions = list ? list : std::make_shared<AssetsVersionList>();
}

void AssetsVersionMgr::SaveUpdateAssetsVersions(const AssetsVersionList& localAssetsVersions) {
  const std::int64_t time = GetUtcTimestamp();
  engine::Log::Info("写入时间：" + std::to_string(time));
  WriteAssetsVersion(LocalUpdateManifestPath(), time, localAssetsVersions);
  engine::Log::Info("保存远程版本文件到本地完成---》");
}

std::string AssetsVersionMgr::GetAssetLocalPath(const std::string& assetName) {
  const AssetsVersionListPtr& update = state().updateAssetsVersions;
  const bool downloaded = update && std::any_of(update->begin(), update->end(),
                                                [&](const AssetsVersion& v) { return v.name == assetName; });
  const std::string base =
      downloaded ? engine::Application::persistentDataPath() : WebRequesterMgr::GetStreamingAssetsPath();
  return AvatarFolderIn(base) + assetName;
}

void AssetsVersionMgr::ResetForTests() { state() = ManifestState{}; }

}  // namespace Loaders
