// The asset-bundle side of the requester: the download cache for http(s) bundles, local
// bundle loads and bundles fetched straight from a URL or path.
#include <exception>
#include <filesystem>

#include "Scrpts/Loaders/WebRequester.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Util.h"
#include "engine/assets/AssetBundle.h"
#include "engine/core/Application.h"
#include "engine/net/HttpRequest.h"
#include "engine/net/Url.h"

namespace Loaders {
namespace fs = std::filesystem;

void WebRequester::DeliverAssetBundle(const AssetBundleResult& bundle, const std::string& msg) {
  const bool unloadAfterHandler = isAutoUnload;
  ClearBusy();
  CallOnce(onAssetBundleResponse, bundle, msg);
  if (bundle && unloadAfterHandler) bundle->Unload(false);
}

std::string WebRequester::BundleCacheName(const std::string& bundleUrl) {
  const fs::path path(Util::SplitUrl(bundleUrl).first);
  // A URL ending in "/", "." or ".." names no file: its name would be the cache folder itself
  // or its parent.
  if (!FileUtil::IsPlainFileName(path.filename().string())) return {};
  std::string md5;
  try {
    const auto parameters = Util::ParseUrlParameters(bundleUrl);
    if (auto it = parameters.find("md5"); it != parameters.end()) md5 = it->second;
  } catch (const std::exception&) {
    md5.clear();  // not an absolute URL: no digest part in the name
  }
  // The md5 value is percent-decoded text from the URL: it goes into the file name encoded
  // again, byte for byte, so that a folder separator cannot take the file out of the cache
  // folder, a NUL byte cannot cut the name (and its extension) short, and two different values
  // never share one file. A hexadecimal digest stays as it is.
  std::string name = path.stem().string();
  if (!md5.empty()) name += "_" + engine::Url::PercentEncode(md5);
  return name + "." + path.extension().string();
}

engine::Routine WebRequester::CachedBundleRoutine() {
  const std::string bundleUrl = url;
  const std::string cacheName = BundleCacheName(bundleUrl);
  if (cacheName.empty()) {
    LumoAppBridgeApi::SaveLogMsg("RequestAssetBundle--->URL has no file name, url=" + bundleUrl);
    DeliverAssetBundle(nullptr, "加载文件失败");
    co_return;
  }
  const std::string savePath = engine::Application::persistentDataPath() + "/ab/" + cacheName;
  if (fs::is_regular_file(savePath)) {
    LumoAppBridgeApi::SendLogMsg("RequestAssetBundle[本地已经存在]--->url：" + bundleUrl + ",savePath=" + savePath);
    co_await LocalBundleRoutine(savePath);
    co_return;
  }
  LumoAppBridgeApi::SendLogMsg("RequestAssetBundle[需要加载]--->url：" + bundleUrl + ",savePath=" + savePath);
  retryTimes = kFileAttempts;
  bool ok = false;
  std::string error;
  co_await DownloadFile(bundleUrl, savePath, ok, error);
  LumoAppBridgeApi::SendLogMsg("RequestAssetBundle[加载结果]--->url：" + bundleUrl + ",savePath=" + savePath +
                               "，result=" + (ok ? "True" : "False"));
  if (!ok) {
    DeliverAssetBundle(nullptr, "加载文件失败");
    co_return;
  }
  co_await LocalBundleRoutine(savePath);
}

engine::Routine WebRequester::LocalBundleRoutine(std::string localPath) {
  LumoAppBridgeApi::SendLogMsg("LoadLocalAssetBundle--->localPath：" + localPath);
  auto load = engine::AssetBundle::LoadFromFileAsync(localPath);
  co_await load;
  AssetBundleResult bundle = load->assetBundle();
  if (!bundle) {
    LumoAppBridgeApi::SaveLogMsg(url + " 加载失败");
    DeliverAssetBundle(nullptr, "加载失败");
    co_return;
  }
  LumoAppBridgeApi::SendLogMsg(url + " 加载成功");
  DeliverAssetBundle(bundle, "加载成功");
}

// Any URL or path that is not http(s), and http(s) bundles requested before Start: fetched
// into memory and decoded off the frame (the bundle's GLB is parsed on a worker thread).
engine::Routine WebRequester::NetworkBundleRoutine() {
  auto request = engine::HttpRequest::GetToMemory(url);
  co_await request->Send();
  AssetBundleResult bundle;
  std::string error = request->error();
  if (request->result() == engine::HttpResult::Success) {
    auto load = engine::AssetBundle::LoadFromMemoryAsync(
        request->handler<engine::MemoryDownloadHandler>()->TakeData(), url);
    co_await load;
    bundle = load->assetBundle();
    if (!bundle) error = load->error();
  }
  request->Dispose();
  if (bundle) {
    DeliverAssetBundle(bundle, "下载成功");
    co_return;
  }
  LumoAppBridgeApi::SaveLogMsg(url + " 加载失败，error=" + error);
  DeliverAssetBundle(nullptr, error);
}

}  // namespace Loaders
