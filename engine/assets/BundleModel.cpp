/*
 * Takes a bundle path and a template name from the scene file and, on waking, loads that bundle
 * synchronously, instantiates the template under its own node and unloads the bundle again.
 */
#include "engine/assets/BundleModel.h"

#include <filesystem>

#include "engine/assets/AssetBundle.h"
#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/SceneFields.h"

namespace engine {


void BundleModel::ReadFields(const SceneFields& fields) {
  bundlePath = fields.GetString("bundle");
  templateName = fields.GetString("template");
}

void BundleModel::Awake() {
  if (bundlePath.empty() || templateName.empty()) {
    Log::Error("BundleModel: a bundle and a template name are needed");
    return;
  }
  const std::filesystem::path path = std::filesystem::path(bundlePath).is_absolute()
                                         ? std::filesystem::path(bundlePath)
                                         : std::filesystem::path(Application::streamingAssetsPath()) / bundlePath;
  auto bundle = AssetBundle::LoadFromFile(path.string());
  if (!bundle) return;  // the bundle said why
  if (auto model = bundle->LoadTemplate(templateName)) Instantiate(*model, node());
  // The argument must be false: true would destroy the tree just instantiated. This also runs when
  // the template was not found, so the bundle does not stay loaded.
  bundle->Unload(false);
}

}  // namespace engine
