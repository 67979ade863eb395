#pragma once
// Turns an avatar name or URL into its scene template: finds the bundle (package, app storage
// or http(s)), requests it through the request pool, loads the template without blocking the
// frame and hands it to the caller. Lives on the node "Loaders". Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/assets/AssetBundle.h"
#include "engine/core/Component.h"
#include "engine/render/Texture2D.h"

class DigitalHumanLoader : public engine::Component {
 public:
  using TemplatePtr = std::shared_ptr<engine::AssetTemplate>;
  using OnLoaded = std::function<void(const TemplatePtr&)>;
  using ImageLoaded = std::function<void(const std::shared_ptr<engine::Texture2D>&)>;

  void Load(std::string assetPath, const std::string& name, OnLoaded onLoaded);
  void Unload(const std::string& assetPath, bool unloadAllLoadedObjects);
  void Reset();
  void LoadImage(const std::string& imgPath, ImageLoaded onLoaded);

  void OnDestroy() override { Reset(); }

  // The key both tables use for a bundle name: the name lower-cased.
  static std::string BundleKey(std::string name);
  // A path's or URL's file name without directory and extension (and, for an http(s) URL,
  // without its query): "https://h/a/Girl01.bundle?v=1" -> "Girl01"; a bare name stays itself.
  static std::string FileStem(const std::string& path);
  // The bundle name an avatar name, path or URL stands for, the same for loading and for
  // releasing: a URL (it begins with "http"), a path with a directory or one ending in
  // ".bundle" stands for its file stem ("http://h/x/Girl01.bundle" and "a/Girl01" -> "Girl01");
  // a bare name is the avatar name itself, dots included ("Girl.01" stays "Girl.01").
  static std::string BundleNameOf(const std::string& nameOrPath);

  // Bundle names (lower-cased avatar names) whose request is in flight.
  std::map<std::string, bool> dictLoading;
  // Bundles held in memory; an empty pointer records a bundle that failed to load.
  std::map<std::string, std::shared_ptr<engine::AssetBundle>> dictAssetBundles;

 private:
  void OnBundleArrived(const std::string& key, const std::string& url,
                       const std::shared_ptr<engine::AssetBundle>& bundle, const OnLoaded& onLoaded);
  // Stores the outcome of a request under its bundle name (none records a failure).
  void Hold(const std::string& key, std::shared_ptr<engine::AssetBundle> bundle);
  engine::Routine LoadAssetAsync(std::shared_ptr<engine::AssetBundle> bundle, std::string name, OnLoaded onLoaded);
};
