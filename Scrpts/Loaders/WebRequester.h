#pragma once
// One requester of the request manager's pool: runs one request at a time as a routine the
// engine resumes across frames. Four kinds: raw data, an image decoded into a texture, a file
// saved to disk (up to 5 attempts 1 s of engine time apart, none after HTTP 404), and an asset
// bundle, which for http(s) URLs goes through the download cache persistent data + "/ab/".
//
// Handlers take (result, message); the busy flag is cleared just before the handler runs.
// A request made while busy is dropped with a log line and its handler never runs. A request
// made before Start waits for it. Downloads land in a temporary file beside the target and are
// renamed into place only when complete, so a broken transfer never leaves a partial file at
// the save path (or in the bundle cache). Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "Scrpts/Loaders/RequestInfo.h"
#include "engine/core/Component.h"
#include "engine/core/Routine.h"

namespace Loaders {

class WebRequester : public engine::Component {
 public:
  using DataHandler = std::function<void(const DataResult& data, const std::string& msg)>;
  using ImageHandler = std::function<void(const ImageResult& data, const std::string& msg)>;
  using FileHandler = std::function<void(bool result, const std::string& msg)>;
  using AssetBundleHandler = std::function<void(const AssetBundleResult& result, const std::string& msg)>;

  static constexpr int kFileAttempts = 5;
  static constexpr double kRetryDelaySeconds = 1.0;

  void RequestData(const std::string& url, DataHandler callback);
  void RequestImage(const std::string& url, ImageHandler callback);
  void RequestFile(const std::string& url, const std::string& savePath, FileHandler callback);
  void RequestAssetBundle(const std::string& url, AssetBundleHandler callback, bool isAutoUnload);
  bool IsRequesting() const { return isRequesting; }
  // URL or path of the current (or last) request.
  const std::string& Url() const { return url; }

  // The cache file name of an http(s) bundle URL: stem, "_" + md5 query value when present,
  // "." and the extension with its own dot (".../avatar.bundle?md5=X" -> "avatar_X..bundle").
  // Empty for a URL that names no file (ending in "/", "." or ".."): such a bundle is refused.
  static std::string BundleCacheName(const std::string& url);

  void Start() override;
  void OnDestroy() override;

  // Cool-down counter owned by the request manager.
  int tmpFlag = 0;

 private:
  static void Notice(bool hostLog, const std::string& text);
  bool Accept(RequestType kind, const std::string& url, bool hostLog);
  // Begins now, or from Start when the requester has not started yet.
  void BeginOnceStarted(bool hostLog);
  void Begin(bool fromStart);
  void ClearBusy() { isRequesting = false; }

  engine::Routine DataRoutine();
  engine::Routine ImageRoutine();
  engine::Routine FileRoutine();
  engine::Routine NetworkBundleRoutine();
  engine::Routine CachedBundleRoutine();
  // One download with retries; sets ok and error. The busy flag is left alone.
  engine::Routine DownloadFile(std::string url, std::string savePath, bool& ok, std::string& error);
  engine::Routine LocalBundleRoutine(std::string localPath);

  // The slot is emptied before the handler runs, so the handler may make the next request.
  template <typename Handler, typename... Args>
  static void CallOnce(Handler& slot, const Args&... args) {
    Handler handler = std::move(slot);
    slot = nullptr;
    if (handler) handler(args...);
  }
  void DeliverData(const DataResult& data, const std::string& msg);
  void DeliverImage(const ImageResult& data, const std::string& msg);
  void DeliverFile(bool result, const std::string& msg);
  void DeliverAssetBundle(const AssetBundleResult& bundle, const std::string& msg);

  bool isStarted = false;
  bool isRequesting = false;
  RequestType type = RequestType::None;
  std::string url;
  DataHandler onDataResponse;
  ImageHandler onImageResponse;
  FileHandler onFileResponse;
  std::string saveFile;
  int retryTimes = 0;
  AssetBundleHandler onAssetBundleResponse;
  bool isAutoUnload = false;
};

}  // namespace Loaders
