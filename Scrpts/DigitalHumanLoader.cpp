/*
 * Loads avatar bundles by name and keeps them for reuse. A first Load marks the key in dictLoading
 * and requests the bundle; OnBundleArrived then starts LoadAssetAsync, which takes out the
 * template, moves the key to dictAssetBundles and calls back. Later Loads are answered from that
 * table. Both tables are keyed by the lower-cased name, and Unload or Reset removes entries so
 * that the next Load requests again.
 */
#include "Scrpts/DigitalHumanLoader.h"

#include <algorithm>
#include <cctype>

#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"


namespace {

// rfind with position 0 tests only the start of the string; the match is case-sensitive.
bool IsHttpUrl(const std::string& p) { return p.rfind("http://", 0) == 0 || p.rfind("https://", 0) == 0; }

// A held pointer can outlive the bundle's content, so being non-null is not enough.
bool Alive(const std::shared_ptr<engine::AssetBundle>& b) { return b && b->isLoaded(); }

}  // namespace

std::string DigitalHumanLoader::BundleKey(std::string name) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which the bytes
  // of a UTF-8 name can be where char is signed.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

std::string DigitalHumanLoader::FileStem(const std::string& path) {
  std::string name = path;
  const auto q = name.find('?');
  if (q != std::string::npos && IsHttpUrl(name)) name = name.substr(0, q);
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // Only the last extension goes, so "Girl.01.bundle" gives "Girl.01". A dot in first place is
  // kept, which stops ".bundle" from becoming empty.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

std::string DigitalHumanLoader::BundleNameOf(const std::string& nameOrPath) {
  constexpr std::string_view kTail = ".bundle";
  const bool bundlePath = nameOrPath.rfind("http", 0) == 0 || nameOrPath.find_first_of("/\\") != std::string::npos ||
                          (nameOrPath.size() >= kTail.size() &&
                           nameOrPath.compare(nameOrPath.size() - kTail.size(), kTail.size(), kTail) == 0);
  return bundlePath ? FileStem(nameOrPath) : nameOrPath;
}

// The callback may run before Load returns (bundle already held) or in a later frame (bundle
// requested), so callers must be ready for both.
void DigitalHumanLoader::Load(std::string assetPath, const std::string& name, OnLoaded onLoaded) {
  const std::string key = BundleKey(name);
  LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->Load--  name=" + key + ",assetPath=" + assetPath);
  // While a request for the key is in flight, a second Load is dropped and its callback is not
  // called.
  if (dictLoading.count(key)) {
    LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->Load 0");
    engine::Log::Warning(key + "    ڼ     ...");
    return;
  }
  auto held = dictAssetBundles.find(key);
  if (held == dictAssetBundles.end()) {
    dictLoading[key] = true;
    // Anything but an http(s) URL is replaced by the local path for the key, so a local assetPath
    // passed in has no effect.
    if (!IsHttpUrl(assetPath)) assetPath = Loaders::AssetsVersionMgr::GetAssetLocalPath(key + ".bundle");
    LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->Load--  bundleURL=" + assetPath);
    engine::Weak<DigitalHumanLoader> self(this);
    Loaders::WebRequesterMgr::RequestAssetBundle(
        assetPath,
        [self, key, onLoaded](const std::string& url, const std::shared_ptr<engine::AssetBundle>& bundle) {
          if (auto* loader = self.get()) {
            loader->OnBundleArrived(key, url, bundle, onLoaded);
          } else if (bundle) {
            bundle->Unload(false);  // nobody is left to hold it
          }
        },
        false);
    return;
  }
  LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->Load 1");
  // Covers a recorded failure as well as a bundle unloaded since. The answer is null without a new
  // request until Unload or Reset removes the entry.
  if (!Alive(held->second)) {
    LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->Load 10");
    if (onLoaded) onLoaded(nullptr);
    return;
  }
  LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->Load 11");
  TemplatePtr tmpl = held->second->LoadTemplate(key);
  if (onLoaded) onLoaded(tmpl);
}

void DigitalHumanLoader::OnBundleArrived(const std::string& key, const std::string& url,
                                         const std::shared_ptr<engine::AssetBundle>& bundle,
                                         const OnLoaded& onLoaded) {
  LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->Load 20 url=" + url);
  if (!bundle) {
    LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->Load 22 url=" + url);
    dictLoading.erase(key);
    // Records the failure, so later Loads of this key answer null at once.
    Hold(key, nullptr);
    if (onLoaded) onLoaded(nullptr);
    return;
  }
  LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->Load 21 url=" + url);
  StartRoutine(LoadAssetAsync(bundle, key, onLoaded));
}

// The bundle, name and callback are taken by value because the coroutine outlives the call that
// started it; references would dangle after the first co_await.
engine::Routine DigitalHumanLoader::LoadAssetAsync(std::shared_ptr<engine::AssetBundle> bundle, std::string name,
                                                   OnLoaded onLoaded) {
  LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader--->LoadAssetAsync name=" + name);
  auto request = bundle->LoadTemplateAsync(name);
  if (request) co_await request;
  TemplatePtr tmpl = request ? request->result() : nullptr;
  // Both tables are updated before the callback, so a Load of the same name made inside it finds
  // the held bundle instead of being dropped as in flight.
  dictLoading.erase(name);
  Hold(name, bundle);
  if (onLoaded) onLoaded(tmpl);
}

void DigitalHumanLoader::Hold(const std::string& key, std::shared_ptr<engine::AssetBundle> bundle) {
  // A request that was forgotten by Unload while in flight can land beside a newer one of the
  // same name: the bundle it replaces is released rather than left loaded with no owner.
  auto& slot = dictAssetBundles[key];
  // The comparison keeps a bundle that is stored again under its own key from being unloaded.
  if (slot && slot != bundle) slot->Unload(false);
  slot = std::move(bundle);
}

void DigitalHumanLoader::Unload(const std::string& assetPath, bool unloadAllLoadedObjects) {
  if (assetPath.empty()) return;
  // The key Load used: "Girl.01" is the bundle girl.01, not girl.
  const std::string key = BundleKey(BundleNameOf(assetPath));
  if (dictLoading.erase(key)) return;  // the request still completes and lands in the table
  auto it = dictAssetBundles.find(key);
  if (it == dictAssetBundles.end()) return;
  // The entry is removed before unloading, so even if Unload throws, the next Load of this name
  // starts a new request.
  auto bundle = std::move(it->second);
  dictAssetBundles.erase(it);
  if (!bundle) return;
  try {
    bundle->Unload(unloadAllLoadedObjects);
  } catch (const std::exception& e) {
    engine::Log::Error(e.what());
  }
}

void DigitalHumanLoader::Reset() {
  dictLoading.clear();
  for (auto& [key, bundle] : dictAssetBundles) {
    if (!bundle) continue;
    try {
      // Passes true, whereas Hold passes false when it replaces a bundle.
      bundle->Unload(true);
    } catch (const std::exception& e) {
      engine::Log::Error(e.what());
      break;
    }
  }
  dictAssetBundles.clear();
}

// The lambda captures only the callback and touches no loader state, so it does not depend on this
// component still existing when the image arrives.
void DigitalHumanLoader::LoadImage(const std::string& imgPath, ImageLoaded onLoaded) {
  Loaders::WebRequesterMgr::RequestImage(
      imgPath, [onLoaded](const std::string&, const std::shared_ptr<engine::Texture2D>& tex) {
        if (onLoaded) onLoaded(tex);
      });
}
