/*
 * Brings a per-platform folder of downloaded bundles up to date with a server manifest, through
 * steps that each start in the completion of the one before. The steps share one static state: the
 * host, the URL base and a single slot for the completion callback, filled after a successful ping
 * and emptied by OnHandleComplete. The package manifest has to be loaded before the server's
 * arrives, because comparing their generation times decides between downloading and deleting the
 * folder. File completions share a countdown, and the last one saves the manifest and ends the
 * run.
 */
#include "Scrpts/AssetsUpdateHandler.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/net/Url.h"

namespace fs = std::filesystem;
using Loaders::AssetsVersionList;
using Loaders::AssetsVersionMgr;
using Loaders::WebRequesterMgr;

namespace {

// urlBase has no initializer because it is derived from host, so a usable state comes from
// FreshState, not from default construction.
struct UpdateState {
  std::string host = AssetsUpdateHandler::kDefaultHost;
  std::string urlBase;
  AssetsUpdateHandler::Callback onComplete;
};

std::string UrlBaseFor(const std::string& host) {
  return "https://" + host + "/idiot/" + LumoAppBridgeApi::GetPlatformOutputFolder() + "/";
}

UpdateState FreshState() {
  UpdateState fresh;
  fresh.urlBase = UrlBaseFor(fresh.host);
  return fresh;
}

// Built on first use, so the platform folder is not asked for during static initialization.
UpdateState& state() {
  static UpdateState s = FreshState();
  return s;
}

// Returned without a trailing slash: DeleteLocalAssets takes it as it is, and HandleVersionData
// adds the slash before appending file names.
std::string PlatformDataFolder() {
  return engine::Application::persistentDataPath() + "/DigitalHumans/" + LumoAppBridgeApi::GetPlatformOutputFolder();
}

// The files the app itself keeps in the download folder: the local update manifest and the
// partial copy it is written to before it replaces the manifest.
bool IsOwnManifestName(const std::string& name) {
  const std::string own = AssetsVersionMgr::VERSION_NAME;
  return name == own || name == own + ".part";
}

// Drops the names that are not plain file names: a server manifest must never make the app
// write outside its own folder, nor over the local update manifest beside the downloads.
AssetsVersionList WithPlainNamesOnly(AssetsVersionList versions) {
  AssetsVersionList kept;
  for (auto& v : versions) {
    if (AssetsUpdateHandler::IsPlainFileName(v.name) && !IsOwnManifestName(v.name)) {
      kept.push_back(std::move(v));
    } else {
      engine::Log::Warning("更新文件名不合法，不下载---》" + v.name);
    }
  }
  return kept;
}

}  // namespace

// Both getters return references into the static state, so a caller holding one sees the value
// change after Configure or ResetForTests.
const std::string& AssetsUpdateHandler::host() { return state().host; }
const std::string& AssetsUpdateHandler::urlBase() { return state().urlBase; }

void AssetsUpdateHandler::Configure(std::string newHost, std::string newUrlBase) {
  UpdateState& s = state();
  s.host = std::move(newHost);
  // The default is built from s.host, since newHost has already been moved from. A custom base
  // needs its own trailing slash, because file names are appended to it directly.
  s.urlBase = newUrlBase.empty() ? UrlBaseFor(s.host) : std::move(newUrlBase);
}

bool AssetsUpdateHandler::IsPlainFileName(const std::string& name) { return Loaders::FileUtil::IsPlainFileName(name); }

void AssetsUpdateHandler::Check(Callback callback) {
  if (callback) callback();
}

void AssetsUpdateHandler::RunUpdate(Callback callback) {
  AssetsVersionMgr::PingHost(state().host, [callback](int t) { OnPingResult(t, callback); });
}

void AssetsUpdateHandler::OnPingResult(int t, Callback callback) {
  engine::Log::Info("ping " + state().host + " 结果,time=" + std::to_string(t));
  // An unreachable host ends the run here with the callback called directly, so the shared slot is
  // left untouched.
  if (t < 0) {
    if (callback) callback();
    return;
  }
  // The later steps take no callback parameter; they find it in this slot, which has to be filled
  // before any of them can finish.
  state().onComplete = std::move(callback);
  engine::Log::Info("urlBase=" + state().urlBase);
  engine::Log::Info("persistentDataPath=" + engine::Application::persistentDataPath());
  AssetsVersionMgr::LoadLocalAssetsVersions([](int /*code*/) {
    AssetsVersionMgr::LoadUpdateAssetsVersions();
    RequestVersionData();
  });
}

void AssetsUpdateHandler::RequestVersionData() {
  WebRequesterMgr::RequestData(state().urlBase + AssetsVersionMgr::UPDATE_VERSION_NAME,
                               [](const std::string&, const Loaders::DataResult& data) {
                                 if (!data) {
                                   engine::Log::Warning("更新检查结束，没有请求到服务器上的版本文件");
                                   OnHandleComplete();
                                   return;
                                 }
                                 std::int64_t time = 0;
                                 std::optional<AssetsVersionList> versions;
                                 try {
                                   versions = AssetsVersionMgr::ReadAssetsVersion(*data, time);
                                 } catch (const std::exception&) {
                                   versions.reset();
                                 }
                                 // A manifest that lists nothing counts as unreadable: the run
                                 // ends and the existing downloads stay.
                                 if (!versions || versions->empty()) {
                                   engine::Log::Warning("更新检查结束，没有解析到版本文件");
                                   OnHandleComplete();
                                   return;
                                 }
                                 // Equal times count as current. With a package time of 500, a
                                 // server time of 500 goes on to the downloads, while 499 deletes
                                 // the download folder.
                                 if (time >= AssetsVersionMgr::GetLocalAssetsVersionsGenTime()) {
                                   HandleVersionData(std::move(*versions));
                                   return;
                                 }
                                 engine::Log::Warning("安装包中的资源比较新，删除本地文件，更新结束");
                                 DeleteLocalAssets();
                                 OnHandleComplete();
                               });
}

void AssetsUpdateHandler::HandleVersionData(AssetsVersionList assetsVersions) {
  const std::string folder = PlatformDataFolder() + "/";
  // No list may be in memory when this step starts, for instance after ForgetUpdateAssetsVersions,
  // so it is loaded on demand.
  Loaders::AssetsVersionListPtr local = AssetsVersionMgr::GetUpdateAssetsVersions();
  if (!local) {
    AssetsVersionMgr::LoadUpdateAssetsVersions();
    local = AssetsVersionMgr::GetUpdateAssetsVersions();
  }
  assetsVersions = WithPlainNamesOnly(std::move(assetsVersions));

  // Entries downloaded before with the same digest are not fetched again.
  std::erase_if(assetsVersions, [&local](const Loaders::AssetsVersion& remote) {
    return std::find(local->begin(), local->end(), remote) != local->end();
  });
  // Set to the full count before the first request, so a download that finishes early cannot bring
  // it to zero while others are still to be requested. For example, five listed names with one
  // refused and two already downloaded leave 2. It is shared because each completion holds its own
  // copy of the pointer.
  auto pending = std::make_shared<int>(static_cast<int>(assetsVersions.size()));
  if (*pending == 0) {
    engine::Log::Warning("更新检查结束，远程文件已经下载过");
    OnHandleComplete();
    return;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);

  for (const auto& entry : assetsVersions) {
    // Names go into the URL percent-encoded: "#", "?" or "%" in a name would otherwise fetch
    // another resource and record it under this entry's digest.
    const std::string url = state().urlBase + engine::Url::PercentEncode(entry.name);
    engine::Log::Info("开始更新文件---》" + url + "," + entry.name + "," + entry.md5);
    // Name and digest are captured by value, because assetsVersions is gone once this function
    // returns.
    WebRequesterMgr::RequestFile(url, folder + entry.name,
                                 [pending, local, name = entry.name, md5 = entry.md5](const std::string& doneUrl,
                                                                                       bool result) {
                                   // Failures count down too, so one failed file cannot keep the
                                   // run from ending. It is not recorded, so its new digest stays
                                   // out of the manifest and a later run can request it again.
                                   --*pending;
                                   if (result) {
                                     engine::Log::Info("文件下载成功---》" + doneUrl + "," + name + "," + md5);
                                     AssetsVersionMgr::UpdateLocalAssetsVersions(*local, name, md5);
                                   }
                                   if (*pending != 0) return;
                                   engine::Log::Info("所有更新的文件下载完成---》");
                                   try {
                                     AssetsVersionMgr::SaveUpdateAssetsVersions(*local);
                                   } catch (const std::exception& e) {
                                     // The run ends here without its callback; the error must
                                     // not escape into the request manager's completion.
                                     engine::Log::Error(std::string("保存本地版本文件失败：") + e.what());
                                     return;
                                   }
                                   OnHandleComplete();
                                 });
  }
}

void AssetsUpdateHandler::DeleteLocalAssets() {
  const std::string folder = PlatformDataFolder();
  std::error_code ec;
  // A missing folder is not an error. A failure in either call is logged, not thrown, and the
  // manifest is forgotten in both cases.
  if (fs::exists(folder, ec)) fs::remove_all(folder, ec);
  if (ec) engine::Log::Warning("删除本地文件失败：" + folder + "，error=" + ec.message());
  // The downloads are gone: the avatar loader must stop looking for them in persistent data.
  AssetsVersionMgr::ForgetUpdateAssetsVersions();
}

// A callback still waiting in the slot is dropped without being called.
void AssetsUpdateHandler::ResetForTests() { state() = FreshState(); }

void AssetsUpdateHandler::OnHandleComplete() {
  // The slot is emptied before the call, so a callback that starts another run can store its own
  // without having it cleared afterwards. The explicit nullptr is needed because a moved-from
  // std::function is not guaranteed to be empty.
  Callback callback = std::move(state().onComplete);
  state().onComplete = nullptr;
  if (callback) callback();
}
