#pragma once
// The single entry point for fetching anything by URL or path: raw bytes, files saved to disk,
// images and asset bundles. Requests only enqueue; OnUpdate (once per frame, from the bridge)
// drops finished records and hands waiting ones to idle requesters of the pool, oldest first.
// Requests for a URL of the same kind that is pending or in flight share one transfer.
//
// Callbacks run on the main thread in a later frame, never inside the request call, and not
// at all when the pool is reset first. Call the request operations and OnUpdate only between
// InitRequesters and ResetRequesters. Main thread only; static state for the whole process.
#include <memory>
#include <string>
#include <vector>

#include "Scrpts/Loaders/RequestInfo.h"

namespace Loaders {

class WebRequester;

class WebRequesterMgr {
 public:
  // Builds the pool under the node "Loaders" (found or created), one child "webRequesterN"
  // per slot, each with a WebRequester (reused when present).
  static void InitRequesters(int count);
  // Disposes every pending record (no callbacks) and forgets pool and table. The nodes stay.
  static void ResetRequesters();
  static void OnUpdate();

  static std::string GetStreamingAssetsPath();

  static void RequestData(const std::string& url, DataCallback callback);
  static void RequestImage(const std::string& url, ImageCallback callback);
  static void RequestFile(const std::string& url, const std::string& savePath, FileCallback callback);
  static void RequestAssetBundle(const std::string& url, AssetBundleCallback callback, bool isAutoUnload);

  // Inspection for tests and diagnostics.
  static bool IsInitialised();
  static std::size_t PendingCount();
  static WebRequester* GetRequesterAt(int index);

 private:
  static void CheckRequestInfos();
  static void CheckRequesters();
  static void CheckNewRequest();
  // The pending record of this URL and kind, or null. Needs the pool.
  static RequestInfoBase* GetRequestInfo(const std::string& url, RequestType type);
  static std::shared_ptr<RequestInfoBase> GetRequestInfo();
  template <typename Info, typename... Parameters>
  static void Enqueue(const std::string& url, typename Info::Callback callback, Parameters&&... parameters);
  static WebRequester* GetRequester();
  static void Dispatch(WebRequester& requester, const std::shared_ptr<RequestInfoBase>& info);
};

}  // namespace Loaders
