#pragma once
// Request records: the request manager's entry for one outstanding fetch of one URL (or local
// path) of one kind. Every caller that asks for the same URL and kind while the record is
// pending adds a callback to it; the completion calls each callback once, in the order added,
// with the record's own url, and the record is then disposed. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Scrpts/Loaders/FileUtil.h"

namespace engine {
class Texture2D;
class AssetBundle;
}  // namespace engine

namespace Loaders {

enum class RequestType : std::int32_t { None = 0, Data = 1, File = 2, AssetBundle = 3, Image = 4 };

// Results as callers receive them; a null pointer is "none" (the fetch failed).
using DataResult = std::shared_ptr<const Bytes>;
using ImageResult = std::shared_ptr<engine::Texture2D>;
using AssetBundleResult = std::shared_ptr<engine::AssetBundle>;

// Caller callbacks: (the record's url, result).
using DataCallback = std::function<void(const std::string& url, const DataResult& data)>;
using ImageCallback = std::function<void(const std::string& url, const ImageResult& data)>;
using FileCallback = std::function<void(const std::string& url, bool result)>;
using AssetBundleCallback = std::function<void(const std::string& url, const AssetBundleResult& result)>;

class RequestInfoBase {
 public:
  virtual ~RequestInfoBase() = default;
  RequestInfoBase(const RequestInfoBase&) = delete;
  RequestInfoBase& operator=(const RequestInfoBase&) = delete;

  const std::string& Url() const { return url_; }
  RequestType Type() const { return type_; }
  bool IsDisposed() const { return isDisposed_; }
  // Set by the manager when a requester takes the record; never cleared.
  bool IsRequesting = false;

  virtual void Dispose() { isDisposed_ = true; }

 protected:
  explicit RequestInfoBase(std::string url) : url_(std::move(url)) {}
  void SetType(RequestType type) { type_ = type; }

 private:
  std::string url_;
  RequestType type_ = RequestType::None;
  bool isDisposed_ = false;
};

// The shared shape of the four records: a callback list of the kind's callback type.
template <RequestType Kind, typename Result>
class RequestInfoOf : public RequestInfoBase {
 public:
  using Callback = std::function<void(const std::string& url, const Result& result)>;
  static constexpr RequestType kKind = Kind;

  // An empty callback is stored too (and skipped at completion). Ignored once disposed.
  void AddCallback(Callback callback) {
    if (IsDisposed()) return;
    callbacks_.push_back(std::move(callback));
  }
  std::vector<Callback>& GetCallbacks() { return callbacks_; }

  // Calls every stored callback with (Url(), result). msg is the requester's text and is not
  // passed on. A callback may request the same URL again: that request joins this completion
  // and is answered with the same result (each callback is copied before it runs, so the list
  // may grow underneath it).
  void OnLoaded(const Result& result, const std::string& msg) {
    (void)msg;
    if (IsDisposed()) return;
    for (std::size_t i = 0; i < callbacks_.size(); ++i) {
      Callback callback = callbacks_[i];
      if (callback) callback(Url(), result);
    }
  }

  void Dispose() override {
    RequestInfoBase::Dispose();
    callbacks_.clear();
    callbacks_.shrink_to_fit();
  }

 protected:
  explicit RequestInfoOf(std::string url) : RequestInfoBase(std::move(url)) { SetType(Kind); }

 private:
  std::vector<Callback> callbacks_;
};

class RequestDataInfo : public RequestInfoOf<RequestType::Data, DataResult> {
 public:
  explicit RequestDataInfo(std::string url) : RequestInfoOf(std::move(url)) {}
};

class RequestImageInfo : public RequestInfoOf<RequestType::Image, ImageResult> {
 public:
  explicit RequestImageInfo(std::string url) : RequestInfoOf(std::move(url)) {}
};

class RequestFileInfo : public RequestInfoOf<RequestType::File, bool> {
 public:
  RequestFileInfo(std::string url, std::string savePath)
      : RequestInfoOf(std::move(url)), savePath_(std::move(savePath)) {}
  const std::string& SavePath() const { return savePath_; }

 private:
  std::string savePath_;
};

class RequestAssetBundleInfo : public RequestInfoOf<RequestType::AssetBundle, AssetBundleResult> {
 public:
  RequestAssetBundleInfo(std::string url, bool isAutoUnload)
      : RequestInfoOf(std::move(url)), isAutoUnload_(isAutoUnload) {}
  bool IsAutoUnload() const { return isAutoUnload_; }

 private:
  bool isAutoUnload_;
};

}  // namespace Loaders
