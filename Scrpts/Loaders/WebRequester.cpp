/*
 * Carries out one fetch at a time, of raw data, an image, a file or an asset bundle, and hands the
 * result to the handler stored with the request. A request method first claims the object through
 * Accept, then stores its handler and options, and begins at once if Start has run; otherwise
 * Start begins it later. Begin picks the coroutine for the kind, which awaits the HTTP request and
 * ends in a Deliver method. The url, type, handlers and retry counter are members shared by all
 * these steps, so the busy flag must guard them until delivery.
 */
#include "Scrpts/Loaders/WebRequester.h"

#include <optional>

#include "Scrpts/LumoAppBridgeApi.h"
#include "engine/core/Log.h"
#include "engine/net/HttpRequest.h"
#include "engine/net/TextureDownloadHandler.h"
#include "engine/render/Texture2D.h"

namespace Loaders {

namespace {

// The match is case-sensitive and covers the scheme only; Begin uses it to tell web addresses from
// local paths.
bool IsHttpUrl(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

std::string FormatRetryText(const std::string& url, const std::string& error, int retryTimes) {
  return url + " 加载失败，error=" + error + "，retryTimes=" + std::to_string(retryTimes);
}

}  // namespace

// ---- accepting ----

// The requests for files and asset bundles tell the host; data and image requests log locally.
void WebRequester::Notice(bool hostLog, const std::string& text) {
  hostLog ? LumoAppBridgeApi::SendLogMsg(text) : engine::Log::Warning(text);
}

// Claims the requester or refuses. A refused call changes nothing and its handler is never stored
// or called, so callers must return before touching the other members. The notice names the url
// already in progress, not the refused one.
bool WebRequester::Accept(RequestType kind, const std::string& requestUrl, bool hostLog) {
  if (isRequesting) {
    Notice(hostLog, "正在下载中，请完成后再调用！url=" + url);
    return false;
  }
  type = kind;
  url = requestUrl;
  isRequesting = true;
  return true;
}

void WebRequester::BeginOnceStarted(bool hostLog) {
  if (!isStarted) {
    // This is a delay, not a refusal: the request stays stored and the requester stays busy until
    // Start() picks it up.
    Notice(hostLog, "等待Start()执行完成后下载-------------》");
    return;
  }
  Begin(false);
}

void WebRequester::RequestData(const std::string& requestUrl, DataHandler callback) {
  if (!Accept(RequestType::Data, requestUrl, false)) return;
  // Stored only after Accept has agreed, or it would replace the handler of the running request,
  // and before the routine begins, so that it is in place when the result arrives.
  onDataResponse = std::move(callback);
  BeginOnceStarted(false);
}

void WebRequester::RequestImage(const std::string& requestUrl, ImageHandler callback) {
  if (!Accept(RequestType::Image, requestUrl, false)) return;
  onImageResponse = std::move(callback);
  BeginOnceStarted(false);
}

void WebRequester::RequestFile(const std::string& requestUrl, const std::string& savePath, FileHandler callback) {
  if (!Accept(RequestType::File, requestUrl, true)) return;
  saveFile = savePath;
  onFileResponse = std::move(callback);
  BeginOnceStarted(true);
}

void WebRequester::RequestAssetBundle(const std::string& requestUrl, AssetBundleHandler callback, bool autoUnload) {
  if (!Accept(RequestType::AssetBundle, requestUrl, true)) return;
  // Like the handler, this option must be set before the routine can begin.
  isAutoUnload = autoUnload;
  onAssetBundleResponse = std::move(callback);
  BeginOnceStarted(true);
}

// A request accepted before Start begins from Start; an asset bundle then skips the cache.
void WebRequester::Begin(bool fromStart) {
  switch (type) {
    case RequestType::Data:
      StartRoutine(DataRoutine());
      break;
    case RequestType::Image:
      StartRoutine(ImageRoutine());
      break;
    case RequestType::File:
      // Refilled for each file request, because DownloadFile counts this member down and leaves it
      // used up after failures.
      retryTimes = kFileAttempts;
      StartRoutine(FileRoutine());
      break;
    case RequestType::AssetBundle:
      // A local path takes the network routine in either case; only a web address requested after
      // Start goes through the cached one.
      if (!fromStart && IsHttpUrl(url)) {
        StartRoutine(CachedBundleRoutine());
      } else {
        StartRoutine(NetworkBundleRoutine());
      }
      break;
    case RequestType::None:
      break;
  }
}

void WebRequester::Start() {
  isStarted = true;
  // An empty url means that no request came in before Start, so there is nothing to begin.
  if (url.empty()) return;
  Begin(true);
}

// Resets the flags only: the stored handlers are neither called nor cleared here. With isStarted
// false, a later request would wait for another Start.
void WebRequester::OnDestroy() {
  isStarted = false;
  isRequesting = false;
  tmpFlag = 0;
}

// ---- delivering: the busy flag drops just before the handler runs ----

void WebRequester::DeliverData(const DataResult& data, const std::string& msg) {
  // Comes first so that the handler may issue the next request on this same requester; while the
  // flag is still set, Accept would turn it away.
  ClearBusy();
  CallOnce(onDataResponse, data, msg);
}

void WebRequester::DeliverImage(const ImageResult& data, const std::string& msg) {
  ClearBusy();
  CallOnce(onImageResponse, data, msg);
}

void WebRequester::DeliverFile(bool result, const std::string& msg) {
  ClearBusy();
  CallOnce(onFileResponse, result, msg);
}

// ---- routines ----

engine::Routine WebRequester::DataRoutine() {
  auto request = engine::HttpRequest::GetToMemory(url);
  engine::Log::Info("RequestData--->" + url);
  co_await request->Send();
  if (request->result() == engine::HttpResult::Success) {
    // The body is taken out of the download handler before the request is disposed, and then
    // shared read-only with whoever receives it.
    auto body = std::make_shared<const Bytes>(request->handler<engine::MemoryDownloadHandler>()->TakeData());
    request->Dispose();
    DeliverData(body, {});
    co_return;
  }
  // Copied before Dispose, as the text is still needed for the log and for the handler. A failure
  // delivers null data with this text; a success delivers the body with an empty message.
  const std::string error = request->error();
  request->Dispose();
  engine::Log::Warning("RequestData--->文件请求失败：" + error);
  DeliverData(nullptr, error);
}

engine::Routine WebRequester::ImageRoutine() {
  auto request = engine::HttpRequest::Get(url, std::make_unique<engine::TextureDownloadHandler>());
  engine::Log::Info("RequestImage--->" + url);
  co_await request->Send();
  // A copy, because the handler may start another request during delivery and so overwrite url
  // while the message still refers to it. For images the message is the url on success and on
  // failure alike, not the error text.
  const std::string requestUrl = url;
  if (request->result() == engine::HttpResult::ConnectionError) {
    const std::string error = request->error();
    request->Dispose();
    engine::Log::Error("RequestImage--->图片加载失败：" + error);
    DeliverImage(nullptr, requestUrl);
    co_return;
  }
  // Success, an HTTP error status or a body that failed processing: whatever the decoder made
  // of the body is handed on (none when it is not an image). Its pixels stay readable.
  ImageResult texture = request->handler<engine::TextureDownloadHandler>()->texture();
  request->Dispose();
  engine::Log::Info("RequestImage--->图片加载成功");
  DeliverImage(texture, requestUrl);
}

// Downloads fileUrl to savePath, trying again after failures. The strings are taken by value so
// that they live in the coroutine's own frame across the waits; ok and error refer to the caller's
// variables, which must outlive the routine, as they do while FileRoutine awaits it. The caller
// must also have set retryTimes, the number of attempts allowed.
engine::Routine WebRequester::DownloadFile(std::string fileUrl, std::string savePath, bool& ok, std::string& error) {
  ok = false;
  while (true) {
    // The engine's file handler writes beside savePath and renames into place only when the
    // transfer completed with a successful status.
    auto request = engine::HttpRequest::GetToFile(fileUrl, savePath);
    LumoAppBridgeApi::SendLogMsg("RequestFile--->" + fileUrl);
    co_await request->Send();
    if (request->result() == engine::HttpResult::Success) {
      request->Dispose();
      ok = true;
      error.clear();
      co_return;
    }
    error = request->error();
    const long status = request->responseCode();
    request->Dispose();
    --retryTimes;
    // The counter has already dropped for this attempt: starting from 3, failures leave 2, 1 and
    // 0, which makes three attempts with two waits between them. A 404 ends the loop at once,
    // whatever is left.
    if (status == 404 || retryTimes < 1) {
      LumoAppBridgeApi::SaveLogMsg(fileUrl + " 加载失败，error=" + error);
      co_return;
    }
    co_await engine::Seconds{kRetryDelaySeconds};
    // Logged after the wait, just before the next attempt; the number shown is how many attempts
    // remain, including that one.
    LumoAppBridgeApi::SaveLogMsg(FormatRetryText(fileUrl, error, retryTimes));
  }
}

engine::Routine WebRequester::FileRoutine() {
  bool ok = false;
  std::string error;
  co_await DownloadFile(url, saveFile, ok, error);
  // On failure the message is the error of the last attempt, since each failed attempt overwrites
  // the one before.
  DeliverFile(ok, ok ? std::string("下载成功") : error);
}

}  // namespace Loaders
