/*
 * Runs GET transfers without blocking: Send() opens the handler, configures a curl easy handle and
 * attaches it to the shared CurlMulti, whose frame hook calls Pump(). Pump() lets curl move data,
 * which reaches the handler through OnBody, and hands finished transfers to OnTransferDone(),
 * which picks the result and calls Finish(). Failures before a transfer starts, and injected
 * faults, go through Defer() and finish in a later pump. CurlMulti holds requests by raw or weak
 * pointer, so a request with a running transfer has to be detached before it dies. Settings are
 * shared by the whole process and read at Send().
 */
#include "engine/net/HttpRequest.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "engine/core/Precondition.h"
#include "engine/core/Log.h"
#include "engine/core/MainThread.h"

namespace engine {

// ---------------------------------------------------------------------------------------------
// RAII for curl handles
// ---------------------------------------------------------------------------------------------
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;
using CurlMultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// A frame spends at most this long moving data before it lets the rest of the frame run; with
// unpaced frames the next frame comes straight back, with paced ones the sockets' buffers keep
// filling in between.
constexpr auto kPumpBudget = std::chrono::milliseconds(4);
// Receive buffer of each transfer: big reads mean few callbacks and few write() calls.
constexpr long kReceiveBufferBytes = 512 * 1024;

void InitCurlOnce() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ok) Log::Error("HttpRequest: curl_global_init failed");
}

struct Settings {
  std::string extraCaFile;
  // System bundle + extra file, built when the extra file is set; shared with the transfers
  // that use it so that a later change never pulls it from under them.
  std::shared_ptr<const std::string> caBlob;
  HttpRequest::FaultInjector faultInjector;
};

Settings& GetSettings() {
  static Settings settings;
  return settings;
}

std::string ReadWholeFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where libcurl looks for the system's CA certificates by default.
std::string DefaultCaBundlePath() {
  // The path belongs to the probe handle, so it is copied into the returned string before the
  // handle is freed at the end of the function.
  CurlEasy probe(curl_easy_init());
  char* path = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path) return path;
  return "/etc/ssl/certs/ca-certificates.crt";
}

const char* ReasonPhrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// "HTTP/1.1 404 Not Found" as the server sent it; HTTP/2 and servers that send no reason
// phrase get the standard one.
std::string StatusText(const std::string& statusLine, long status) {
  // A line that ends in the bare code gets the phrase appended: "HTTP/2 404" becomes "HTTP/2 404
  // Not Found", and an empty line with status 503 becomes "HTTP 503 Service Unavailable".
  // "HTTP/1.1 404 Not Found" ends in other text and stays as sent, and so does "HTTP/2 418", for
  // which ReasonPhrase() has no entry.
  std::string text = statusLine.empty() ? "HTTP " + std::to_string(status) : statusLine;
  const std::string code = std::to_string(status);
  const bool endsWithCode = text.size() >= code.size() && text.compare(text.size() - code.size(), code.size(), code) == 0;
  if (endsWithCode && *ReasonPhrase(status)) text += std::string(" ") + ReasonPhrase(status);
  return text;
}

bool HasScheme(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool IsHttpsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

// `prefix` + `text` with every byte that `keep` rejects written as %XX.
template <typename Keep>
std::string PercentEscaped(std::string_view prefix, std::string_view text, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(prefix);
  out.reserve(prefix.size() + text.size());
  // Bytes are taken as unsigned so that values from 0x80 up give a valid table index: 0xC3 is
  // split into 12 and 3 and written as "%C3".
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

const char* HttpResultName(HttpResult result) {
  switch (result) {
    case HttpResult::InProgress: return "InProgress";
    case HttpResult::Success: return "Success";
    case HttpResult::ConnectionError: return "ConnectionError";
    case HttpResult::ProtocolError: return "ProtocolError";
    case HttpResult::DataProcessingError: return "DataProcessingError";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------------
// Per-request curl state
// ---------------------------------------------------------------------------------------------
struct HttpRequest::Transfer {
  CurlEasy easy;
  std::shared_ptr<CurlMulti> multi;  // keeps the multi handle alive while attached
  std::shared_ptr<const std::string> caBlob;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string statusLine;
  // Body length from the response headers, or -1 when not known; OnBody fills it in on the first
  // block.
  std::int64_t expected = -1;
  bool sizeAnnounced = false;
  bool handlerRefused = false;
  bool httpsOnly = false;  // an https transfer: redirects may only go to https
  std::string handlerWhy;

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
};

// ---------------------------------------------------------------------------------------------
// The process-wide multi handle and its frame hook
// ---------------------------------------------------------------------------------------------
class CurlMulti {
 public:
  static std::shared_ptr<CurlMulti> Instance() {
    static std::shared_ptr<CurlMulti> instance = Create();
    return instance;
  }

  ~CurlMulti() {
    MainThread::RemoveFrameHook(hook_);
  }

  CURLM* get() const { return multi_.get(); }

  bool Attach(HttpRequest* request, CURL* easy) {
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) return false;
    attached_[easy] = request;
    return true;
  }

  // Does nothing for a handle that is not attached, so the completion, Abort() and destructor
  // paths may each call it. It has to run before the easy handle is freed, as curl requires a
  // handle to leave its multi handle first.
  void Detach(CURL* easy) {
    if (attached_.erase(easy) > 0) curl_multi_remove_handle(multi_.get(), easy);
  }

  // A request that completes without a transfer; it completes on the next frame, as a real
  // transfer would, so callers never see completion inside Send().
  void Defer(std::weak_ptr<HttpRequest> request, HttpResult result, long code, std::string error) {
    deferred_.push_back({std::move(request), result, code, std::move(error)});
  }

  int InFlight() const { return static_cast<int>(attached_.size() + deferred_.size()); }

  // Alternates between moving data and completing transfers until nothing runs, no socket is ready
  // or the budget is spent. The clock is checked only after a full round, so each frame with
  // transfers makes at least one round, and one long round can exceed the 4 ms.
  void Pump() {
    RunDeferred();
    if (attached_.empty()) return;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      FinishDone();
      if (running == 0 || attached_.empty()) break;
      if (std::chrono::steady_clock::now() - start > kPumpBudget) break;
      int ready = 0;
      if (curl_multi_poll(multi_.get(), nullptr, 0, 0, &ready) != CURLM_OK || ready == 0) break;
    }
  }

 private:
  struct Deferred {
    std::weak_ptr<HttpRequest> request;
    HttpResult result;
    long code;
    std::string error;
  };

  static std::shared_ptr<CurlMulti> Create() {
    InitCurlOnce();
    auto multi = std::shared_ptr<CurlMulti>(new CurlMulti());
    std::weak_ptr<CurlMulti> weak = multi;
    // The hook holds a weak pointer; a shared one would keep the object alive through its own
    // hook, and the destructor that removes the hook could not run.
    multi->hook_ = MainThread::AddFrameHook(FramePhase::Async, [weak] {
      if (auto m = weak.lock()) m->Pump();
    });
    return multi;
  }

  CurlMulti() : multi_(curl_multi_init()) {
    if (!multi_) Log::Error("HttpRequest: curl_multi_init failed");
  }

  void RunDeferred() {
    if (deferred_.empty()) return;
    // Completing a request can run code that sends another one and defers again. Moving the list
    // out first keeps this loop's iterators valid and leaves such new entries for the next pump.
    auto batch = std::move(deferred_);
    deferred_.clear();
    for (auto& d : batch) {
      // The entry is weak: a request dropped by its owner in the meantime is skipped, and so is
      // one that Abort() has already finished.
      if (auto request = d.request.lock()) {
        if (request->isDone()) continue;
        request->responseCode_ = d.code;
        if (request->handler_) request->handler_->Fail();
        request->Finish(d.result, std::move(d.error));
      }
    }
  }

  // Collects every finished transfer first: completing one may add or remove others, which
  // would invalidate curl's message list.
  void FinishDone() {
    std::vector<std::pair<CURL*, CURLcode>> done;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) done.emplace_back(msg->easy_handle, msg->data.result);
    }
    for (auto [easy, code] : done) {
      auto it = attached_.find(easy);
      if (it == attached_.end()) continue;  // aborted by an earlier completion
      // Completion may drop the owner's last reference, so this one keeps the request alive until
      // OnTransferDone() returns. Detach() comes first because OnTransferDone() frees the easy
      // handle.
      std::shared_ptr<AsyncOperation> keep = it->second->weak_from_this().lock();
      HttpRequest* request = it->second;
      Detach(easy);
      request->OnTransferDone(static_cast<int>(code));
    }
  }

  CurlMultiHandle multi_;
  MainThread::Token hook_ = 0;
  std::unordered_map<CURL*, HttpRequest*> attached_;
  std::vector<Deferred> deferred_;
};

// ---------------------------------------------------------------------------------------------
// curl callbacks
// ---------------------------------------------------------------------------------------------
std::size_t HttpRequest::Transfer::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* request = static_cast<HttpRequest*>(self);
  Transfer& t = *request->transfer_;
  const std::size_t bytes = size * count;
  // The headers are complete when the first body block arrives, so the length can be asked for
  // here, once. curl reports -1 when the server gave none, and the handler is told that too. A
  // response without a body never gets this far.
  if (!t.sizeAnnounced) {
    t.sizeAnnounced = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    t.expected = length;
    request->handler_->ExpectSize(length);
  }
  if (!request->handler_->Receive(data, bytes, t.handlerWhy)) {
    t.handlerRefused = true;
    return 0;  // anything but `bytes` makes curl stop with CURLE_WRITE_ERROR
  }
  request->downloaded_ += bytes;
  // Without a known length there is no progress to report, and a length of 0 would divide by zero.
  // With 2000 bytes expected and 500 received the fraction is 0.25; it is capped at 1.
  if (t.expected > 0) {
    const double fraction = static_cast<double>(request->downloaded_) / static_cast<double>(t.expected);
    request->SetProgress(static_cast<float>(fraction < 1.0 ? fraction : 1.0));
  }
  return bytes;
}

std::size_t HttpRequest::Transfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* request = static_cast<HttpRequest*>(self);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  // curl passes the headers of each response in a redirect chain, so a later status line replaces
  // the earlier one and the last response's line remains. Trimming turns "HTTP/2 404 " into
  // "HTTP/2 404", the ending StatusText() looks for.
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    request->transfer_->statusLine.assign(line);
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// HttpRequest
// ---------------------------------------------------------------------------------------------
std::shared_ptr<HttpRequest> HttpRequest::Get(std::string url, std::unique_ptr<DownloadHandler> handler) {
  return std::shared_ptr<HttpRequest>(new HttpRequest(std::move(url), std::move(handler)));
}

std::shared_ptr<HttpRequest> HttpRequest::GetToMemory(std::string url) {
  return Get(std::move(url), std::make_unique<MemoryDownloadHandler>());
}

std::shared_ptr<HttpRequest> HttpRequest::GetToFile(std::string url, std::filesystem::path savePath) {
  return Get(std::move(url), std::make_unique<FileDownloadHandler>(std::move(savePath)));
}

HttpRequest::HttpRequest(std::string url, std::unique_ptr<DownloadHandler> handler)
    : url_(std::move(url)), fetchUrl_(ToFetchUrl(url_)), handler_(std::move(handler)) {
  if (!handler_) handler_ = std::make_unique<MemoryDownloadHandler>();
}

HttpRequest::~HttpRequest() {
  // Nobody holds the request any more: stop the transfer without calling anyone back.
  if (transfer_ && transfer_->multi) {
    transfer_->multi->Detach(transfer_->easy.get());
    if (handler_) handler_->Fail();
  }
}

std::shared_ptr<HttpRequest> HttpRequest::Send() {
  if (!LUMO_MAIN_THREAD()) return nullptr;
  auto self = std::static_pointer_cast<HttpRequest>(shared_from_this());
  if (sent_ || isDone()) {
    Log::Warning("HttpRequest: Send() called twice for " + url_);
    return self;
  }
  // Set before the steps that can fail, so a request waiting for its deferred failure cannot be
  // sent again.
  sent_ = true;
  auto multi = CurlMulti::Instance();
  Settings& settings = GetSettings();

  if (settings.faultInjector) {
    if (auto fault = settings.faultInjector(url_)) {
      multi->Defer(self, fault->result, fault->responseCode, std::move(fault->error));
      return self;
    }
  }
  std::string why;
  if (!handler_->Open(why)) {
    multi->Defer(self, HttpResult::DataProcessingError, 0, std::move(why));
    return self;
  }

  // transfer_->multi stays null until Attach() has succeeded; the destructor and Abort() read it
  // as the sign that there is something to detach.
  transfer_ = std::make_unique<Transfer>();
  Transfer& t = *transfer_;
  t.easy.reset(curl_easy_init());
  if (!t.easy || !multi->get()) {
    multi->Defer(self, HttpResult::ConnectionError, 0, "cannot create a curl transfer");
    return self;
  }
  CURL* easy = t.easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, fetchUrl_.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // An https transfer stays on https: a redirect to plain http would hand over a body that no
  // certificate vouches for, so it fails like an untrusted certificate does.
  t.httpsOnly = IsHttpsUrl(fetchUrl_);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, t.httpsOnly ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 32L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Lumo");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 also requires the certificate to match the host name; VERIFYPEER checks only the
  // chain up to a CA.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.caBlob) {
    t.caBlob = settings.caBlob;
    // With NOCOPY curl reads the string in place, so the transfer holds its own reference to it.
    // The blob replaces curl's default CA file, which is why SetExtraCaFile() puts the system
    // bundle into it.
    curl_blob blob{const_cast<char*>(t.caBlob->data()), t.caBlob->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!multi->Attach(this, easy)) {
    handler_->Fail();
    transfer_.reset();
    multi->Defer(self, HttpResult::ConnectionError, 0, "cannot start a curl transfer");
    return self;
  }
  t.multi = std::move(multi);
  return self;
}

void HttpRequest::OnTransferDone(int curlCode) {
  Transfer& t = *transfer_;
  const auto code = static_cast<CURLcode>(curlCode);
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  responseCode_ = status;
  // What is still needed is copied or moved out here, because resetting transfer_ below destroys
  // `t`, its error buffer included.
  std::string curlError = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(code);
  const bool handlerRefused = t.handlerRefused;
  const bool httpsOnly = t.httpsOnly;
  std::string handlerWhy = std::move(t.handlerWhy);
  const std::string statusLine = std::move(t.statusLine);
  transfer_.reset();  // the easy handle is no longer needed; keep memory low for long-lived requests

  if (code == CURLE_WRITE_ERROR && handlerRefused) {
    handler_->Fail();
    Finish(HttpResult::DataProcessingError, std::move(handlerWhy));
    return;
  }
  if (code != CURLE_OK) {
    handler_->Fail();
    // curl reports a refused redirect as an unsupported protocol while the status is still that of
    // the redirect, such as 302, so the two together identify this case.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && httpsOnly && status >= 300 && status < 400)
      curlError = "redirect from https to a location that is not https refused (" + curlError + ")";
    Finish(HttpResult::ConnectionError, std::move(curlError));
    return;
  }
  std::string why;
  const bool processed = handler_->Complete(status, why);
  if (status >= 400) {
    Finish(HttpResult::ProtocolError, StatusText(statusLine, status));
  } else if (!processed) {
    Finish(HttpResult::DataProcessingError, std::move(why));
  } else {
    Finish(HttpResult::Success, {});
  }
}

void HttpRequest::Finish(HttpResult result, std::string error) {
  result_ = result;
  error_ = std::move(error);
  Complete();
}

void HttpRequest::Abort() {
  if (!LUMO_MAIN_THREAD()) return;
  if (isDone()) return;
  sent_ = true;
  // The handle leaves the multi handle before reset() frees it. A request that is still deferred
  // has no attached transfer; RunDeferred() later finds it done and skips it.
  if (transfer_ && transfer_->multi) transfer_->multi->Detach(transfer_->easy.get());
  transfer_.reset();
  if (handler_) handler_->Fail();
  Finish(HttpResult::ConnectionError, "Request aborted");
}

void HttpRequest::Dispose() {
  Abort();
  handler_.reset();
}

void HttpRequest::SetExtraCaFile(std::string pemPath) {
  Settings& settings = GetSettings();
  settings.extraCaFile = std::move(pemPath);
  settings.caBlob.reset();
  if (settings.extraCaFile.empty()) return;
  InitCurlOnce();
  bool systemOk = false;
  bool extraOk = false;
  std::string pem = ReadWholeFile(DefaultCaBundlePath(), systemOk);
  // Without the line break the last END line of one file and the first BEGIN line of the next
  // would run together and break the PEM text.
  if (!pem.empty() && pem.back() != '\n') pem += '\n';
  pem += ReadWholeFile(settings.extraCaFile, extraOk);
  if (!extraOk) Log::Warning("HttpRequest: cannot read CA file " + settings.extraCaFile);
  if (!systemOk) Log::Warning("HttpRequest: cannot read the system CA store");
  settings.caBlob = std::make_shared<const std::string>(std::move(pem));
}

void HttpRequest::SetFaultInjector(FaultInjector injector) { GetSettings().faultInjector = std::move(injector); }

int HttpRequest::InFlightCount() { return CurlMulti::Instance()->InFlight(); }

std::string HttpRequest::ToFetchUrl(std::string_view urlOrPath) {
  if (urlOrPath.empty()) return {};
  if (HasScheme(urlOrPath)) {
    // curl refuses URLs with spaces or raw non-ASCII bytes, which hosts and manifests do send:
    // escape those bytes and keep everything else (existing escapes included) as given.
    return PercentEscaped("", urlOrPath, [](unsigned char c) {
      return c > 0x20 && c < 0x7f && std::strchr("\"<>\\^`{|}", c) == nullptr;
    });
  }
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(urlOrPath), ec);
  const std::string plain = ec ? std::string(urlOrPath) : path.lexically_normal().string();
  return PercentEscaped("file://", plain, [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

}  // namespace engine
