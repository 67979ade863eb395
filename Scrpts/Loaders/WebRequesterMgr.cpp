#include "Scrpts/Loaders/WebRequesterMgr.h"

#include <optional>

#include "Scrpts/Loaders/WebRequester.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Precondition.h"

namespace Loaders {

namespace {

constexpr const char* kPoolNodeName = "Loaders";

struct Pool {
  std::vector<engine::Weak<WebRequester>> requesters;
  std::vector<std::shared_ptr<RequestInfoBase>> requestInfos;
};
std::optional<Pool> pool;

engine::Node* FindOrCreatePoolNode() {
  if (engine::Node* found = engine::Node::Find(kPoolNodeName)) return found;
  const std::shared_ptr<engine::Node> node = engine::Node::Create(kPoolNodeName);
  engine::Transform& t = node->transform();
  t.SetLocalPosition({0, 0, 0});
  t.SetLocalRotation(engine::Quaternion::identity());
  t.SetLocalScale({1, 1, 1});
  return node.get();
}

engine::Node* DirectChild(engine::Node& parent, const std::string& name) {
  for (const auto& child : parent.children())
    if (child->name() == name && !child->IsDestroyed()) return child.get();
  return nullptr;
}

// Requests are only valid while the pool runs; one made outside that window (a caller racing
// teardown) is dropped with a log line instead of touching a table that does not exist.
bool PoolRunning(const std::string& url) {
  if (pool) return true;
  engine::Log::Error("WebRequesterMgr: no request pool (InitRequesters not called, or reset), dropped: " + url);
  return false;
}

}  // namespace

void WebRequesterMgr::InitRequesters(int count) {
  if (!LUMO_MAIN_THREAD()) return;
  if (pool) {
    engine::Log::Warning("InitLoaders不能多次调用！");
    return;
  }
  engine::Node* loaders = FindOrCreatePoolNode();
  Pool fresh;
  for (int i = 0; i < count; ++i) {
    const std::string name = "webRequester" + std::to_string(i);
    WebRequester* requester = nullptr;
    if (engine::Node* child = DirectChild(*loaders, name)) {
      requester = child->GetComponent<WebRequester>();
      if (!requester) requester = child->AddComponent<WebRequester>();
    } else {
      const std::shared_ptr<engine::Node> node = engine::Node::Create(name, loaders);
      requester = node->AddComponent<WebRequester>();
    }
    fresh.requesters.emplace_back(requester);
  }
  pool = std::move(fresh);
}

void WebRequesterMgr::ResetRequesters() {
  if (!LUMO_MAIN_THREAD()) return;
  if (!pool) return;
  Pool old = std::move(*pool);
  pool.reset();
  for (auto it = old.requestInfos.rbegin(); it != old.requestInfos.rend(); ++it) (*it)->Dispose();
}

bool WebRequesterMgr::IsInitialised() { return pool.has_value(); }
std::size_t WebRequesterMgr::PendingCount() { return pool ? pool->requestInfos.size() : 0; }
WebRequester* WebRequesterMgr::GetRequesterAt(int index) {
  if (!pool || index < 0 || index >= static_cast<int>(pool->requesters.size())) return nullptr;
  return pool->requesters[static_cast<std::size_t>(index)].get();
}

std::string WebRequesterMgr::GetStreamingAssetsPath() { return engine::Application::streamingAssetsPath(); }

// ---- enqueueing ----

RequestInfoBase* WebRequesterMgr::GetRequestInfo(const std::string& url, RequestType type) {
  for (const auto& info : pool->requestInfos)
    if (!info->IsDisposed() && info->Type() == type && info->Url() == url) return info.get();
  return nullptr;
}

// A pending record of the same URL and kind takes the callback; otherwise a new record made
// from this request (url plus the kind's own parameters) joins the end of the table.
template <typename Info, typename... Parameters>
void WebRequesterMgr::Enqueue(const std::string& url, typename Info::Callback callback, Parameters&&... parameters) {
  if (!LUMO_MAIN_THREAD()) return;
  if (!PoolRunning(url)) return;
  if (RequestInfoBase* pending = GetRequestInfo(url, Info::kKind)) {
    static_cast<Info*>(pending)->AddCallback(std::move(callback));
    return;
  }
  auto info = std::make_shared<Info>(url, std::forward<Parameters>(parameters)...);
  info->AddCallback(std::move(callback));
  pool->requestInfos.push_back(std::move(info));
}

void WebRequesterMgr::RequestData(const std::string& url, DataCallback callback) {
  Enqueue<RequestDataInfo>(url, std::move(callback));
}

void WebRequesterMgr::RequestImage(const std::string& url, ImageCallback callback) {
  Enqueue<RequestImageInfo>(url, std::move(callback));
}

void WebRequesterMgr::RequestFile(const std::string& url, const std::string& savePath, FileCallback callback) {
  Enqueue<RequestFileInfo>(url, std::move(callback), savePath);
}

void WebRequesterMgr::RequestAssetBundle(const std::string& url, AssetBundleCallback callback, bool isAutoUnload) {
  Enqueue<RequestAssetBundleInfo>(url, std::move(callback), isAutoUnload);
}

// ---- per frame ----

void WebRequesterMgr::OnUpdate() {
  if (!pool) return;
  CheckRequestInfos();
  CheckRequesters();
  CheckNewRequest();
}

// One pass that keeps the table's order (erasing one by one would shift the tail each time).
void WebRequesterMgr::CheckRequestInfos() {
  std::erase_if(pool->requestInfos, [](const auto& info) { return info->IsDisposed(); });
}

void WebRequesterMgr::CheckRequesters() {
  for (const auto& weak : pool->requesters)
    if (WebRequester* r = weak.get(); r && r->tmpFlag > 0) --r->tmpFlag;
}

// Held by value: a completion that runs inside Dispatch may append to the table.
std::shared_ptr<RequestInfoBase> WebRequesterMgr::GetRequestInfo() {
  for (const auto& info : pool->requestInfos)
    if (!info->IsDisposed() && !info->IsRequesting) return info;
  return nullptr;
}

// A requester whose node was destroyed (its scene unloaded) is skipped.
WebRequester* WebRequesterMgr::GetRequester() {
  for (const auto& weak : pool->requesters)
    if (WebRequester* r = weak.get(); r && r->tmpFlag <= 0 && !r->IsRequesting()) return r;
  return nullptr;
}

void WebRequesterMgr::CheckNewRequest() {
  while (pool) {
    const std::shared_ptr<RequestInfoBase> next = GetRequestInfo();
    if (!next) return;
    WebRequester* requester = GetRequester();
    if (!requester) return;
    next->IsRequesting = true;
    Dispatch(*requester, next);
  }
}

// The completion handler holds the record (so a completion after a reset still finds it,
// disposed, and calls nothing) and the requester weakly.
void WebRequesterMgr::Dispatch(WebRequester& requester, const std::shared_ptr<RequestInfoBase>& info) {
  engine::Weak<WebRequester> weak(&requester);
  auto finish = [weak](auto& record, const auto& result, const std::string& msg) {
    if (WebRequester* r = weak.get()) r->tmpFlag = 1;
    try {
      record.OnLoaded(result, msg);
    } catch (...) {
      record.Dispose();  // a throwing callback must not leave the URL stuck as in flight
      throw;
    }
    record.Dispose();
  };
  switch (info->Type()) {
    case RequestType::Data: {
      auto record = std::static_pointer_cast<RequestDataInfo>(info);
      requester.RequestData(record->Url(), [record, finish](const DataResult& data, const std::string& msg) {
        finish(*record, data, msg);
      });
      break;
    }
    case RequestType::File: {
      auto record = std::static_pointer_cast<RequestFileInfo>(info);
      requester.RequestFile(record->Url(), record->SavePath(), [record, finish](bool result, const std::string& msg) {
        finish(*record, result, msg);
      });
      break;
    }
    case RequestType::AssetBundle: {
      auto record = std::static_pointer_cast<RequestAssetBundleInfo>(info);
      requester.RequestAssetBundle(
          record->Url(),
          [record, finish](const AssetBundleResult& bundle, const std::string& msg) { finish(*record, bundle, msg); },
          record->IsAutoUnload());
      break;
    }
    case RequestType::Image: {
      auto record = std::static_pointer_cast<RequestImageInfo>(info);
      requester.RequestImage(record->Url(), [record, finish](const ImageResult& data, const std::string& msg) {
        finish(*record, data, msg);
      });
      break;
    }
    case RequestType::None:
      break;
  }
}

}  // namespace Loaders
