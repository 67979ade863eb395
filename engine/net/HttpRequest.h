#pragma once
// GET transfers over HTTP, HTTPS and file:// on libcurl's multi interface.
//
// Every request in flight shares one process-wide multi handle that a frame hook of the Async
// phase drives, so a transfer never blocks the frame: each frame moves every transfer as far as
// its sockets allow, and completion (handler calls, result, OnCompleted callbacks, resumed
// routines) happens on the main thread inside that hook.
//
//   auto request = engine::HttpRequest::Get(url, std::make_unique<engine::MemoryDownloadHandler>());
//   co_await request->Send();
//   if (request->result() == engine::HttpResult::Success) use(request->handler<MemoryDownloadHandler>()->data());
//
// Ownership: whoever holds the shared_ptr owns the request; the multi handle does not keep it
// alive. Dropping the last reference, Abort() or Dispose() stops a transfer in flight cleanly
// (its handler's Fail() runs: no partial file is left). Main thread only.
//
// No time-out is set: a transfer ends only when it finishes, fails or is aborted. Redirects are
// followed (HTTP and HTTPS only); an HTTPS transfer follows them to HTTPS only, and a redirect
// to anything else fails it as a ConnectionError, like an untrusted certificate. HTTPS certificates are verified against the system CA store,
// plus the file given to SetExtraCaFile().
//
// A URL without a scheme ("/data/avatar.bundle", "cache/a.png") is a local path and is read
// through file:// (relative paths are taken from the current folder).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/AsyncOperation.h"
#include "engine/net/DownloadHandler.h"

namespace engine {

class CurlMulti;

enum class HttpResult {
  InProgress,           // not sent yet, or in flight
  Success,              // transfer complete, status below 400, handler content ready
  ConnectionError,      // no connection, TLS rejected, transfer cut, local file missing, aborted
  ProtocolError,        // the server answered with a status of 400 or more
  DataProcessingError,  // the handler could not store or decode the body
};

const char* HttpResultName(HttpResult result);

// A failure that tests make a request report instead of starting its transfer.
struct HttpFault {
  HttpResult result = HttpResult::ConnectionError;
  long responseCode = 0;
  std::string error;
};

class HttpRequest : public AsyncOperation {
 public:
  // Consulted for each request at Send(); a fault makes the request complete with it on the next
  // frame, without any transfer. Process-wide; pass nullptr to remove.
  using FaultInjector = std::function<std::optional<HttpFault>(std::string_view url)>;

  static std::shared_ptr<HttpRequest> Get(std::string url, std::unique_ptr<DownloadHandler> handler);
  static std::shared_ptr<HttpRequest> GetToMemory(std::string url);
  static std::shared_ptr<HttpRequest> GetToFile(std::string url, std::filesystem::path savePath);

  ~HttpRequest() override;

  // Starts the transfer; returns the request itself so that `co_await request->Send()` reads
  // well. Sending twice, or after Abort/Dispose, does nothing.
  std::shared_ptr<HttpRequest> Send();
  // Stops a transfer in flight: the request completes at once as a ConnectionError
  // "Request aborted". A request never sent completes the same way. No-op once done.
  void Abort();
  // Abort() if needed, then releases the transfer and the handler (and what it holds).
  void Dispose();

  const std::string& url() const { return url_; }
  // The URL actually fetched: local paths turned into file:// URLs.
  const std::string& effectiveUrl() const { return fetchUrl_; }
  HttpResult result() const { return result_; }
  // HTTP status of the last response (0 for file://, or when no response arrived).
  long responseCode() const { return responseCode_; }
  // Why the request failed: curl's own explanation for connection errors, the status line for
  // protocol errors ("HTTP/1.1 404 Not Found"), the handler's reason for processing errors.
  // Empty on success.
  const std::string& error() const { return error_; }
  std::uint64_t downloadedBytes() const { return downloaded_; }

  DownloadHandler* downloadHandler() const { return handler_.get(); }
  template <typename H>
  H* handler() const {
    return dynamic_cast<H*>(handler_.get());
  }

  // --- process-wide settings -----------------------------------------------------------------
  // Certificates in this PEM file are trusted in addition to the system store. Empty = system
  // store only. Applies to requests sent afterwards.
  static void SetExtraCaFile(std::string pemPath);
  static void SetFaultInjector(FaultInjector injector);
  // Requests currently in flight (sent, not yet completed).
  static int InFlightCount();
  // Turns a local path into a file:// URL (absolute, percent-encoded); in URLs with a scheme
  // only spaces, control bytes, non-ASCII bytes and characters never valid in a URL are escaped.
  static std::string ToFetchUrl(std::string_view urlOrPath);

  struct Transfer;  // curl state of a request in flight (HttpRequest.cpp)

 private:
  HttpRequest(std::string url, std::unique_ptr<DownloadHandler> handler);

  friend struct Transfer;
  friend class CurlMulti;
  void Finish(HttpResult result, std::string error);
  void OnTransferDone(int curlCode);

  std::string url_;
  std::string fetchUrl_;
  std::unique_ptr<DownloadHandler> handler_;
  std::unique_ptr<Transfer> transfer_;
  bool sent_ = false;
  HttpResult result_ = HttpResult::InProgress;
  long responseCode_ = 0;
  std::string error_;
  std::uint64_t downloaded_ = 0;
};

}  // namespace engine
