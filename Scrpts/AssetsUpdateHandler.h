#pragma once
// Keeps the avatar bundles in persistent data in step with the asset server.
//
// Check() completes at once: it calls its callback and starts nothing, so the packaged bundles
// are always used. The update procedure itself is RunUpdate(): ping the host, read the package
// manifest, load the local update manifest, fetch urlBase + "version_update.dat", drop entries
// already downloaded with the same digest, download the rest through the request manager,
// record each success in the local update manifest, save it and complete. Static state,
// main thread only.
#include <functional>
#include <string>

#include "Scrpts/Loaders/AssetsVersion.h"

class AssetsUpdateHandler {
 public:
  using Callback = std::function<void()>;

  // The delivered asset server (a private-network address of the app's own server).
  static constexpr const char* kDefaultHost = "192.168.10.20";

  static void Check(Callback callback);

  // The update procedure behind Check (nothing in the module calls it).
  static void RunUpdate(Callback callback);
  // Step 1, the ping result: t >= 0 goes on, a negative t ends the run at once.
  static void OnPingResult(int t, Callback callback);

  static void RequestVersionData();
  static void HandleVersionData(Loaders::AssetsVersionList assetsVersions);
  static void DeleteLocalAssets();
  static void OnHandleComplete();

  // Settings. host is what is pinged; urlBase defaults to "https://" + host + "/idiot/android/".
  static const std::string& host();
  static const std::string& urlBase();
  static void Configure(std::string host, std::string urlBase = {});

  // A plain file name (no folder, not "." or ".."). The server manifest may list only these,
  // and never "version.dat", the local update manifest's own name.
  static bool IsPlainFileName(const std::string& name);

  // Tests only: the default host and urlBase again, no run in progress.
  static void ResetForTests();
};
