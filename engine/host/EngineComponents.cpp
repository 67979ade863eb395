/*
 * Ties each engine component class to the type name under which ComponentRegistry knows it.
 */
#include "engine/host/EngineComponents.h"

#include "engine/assets/BundleModel.h"
#include "engine/core/Button.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/render/Camera.h"
#include "engine/render/Light.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "engine/render/ui/Canvas.h"
#include "engine/render/ui/RawImage.h"
#include "engine/video/EffectChain.h"
#include "engine/video/VideoPlayer.h"

namespace engine {

// Scene files refer to the strings, not to the C++ classes, so renaming a class must leave its
// string as it is, or existing scenes no longer find the component. A new engine component needs
// its own line here.
void RegisterEngineComponents() {
  ComponentRegistry::Add<Button>("Button");
  ComponentRegistry::Add<Camera>("Camera");
  ComponentRegistry::Add<Light>("Light");
  ComponentRegistry::Add<MeshRenderer>("MeshRenderer");
  ComponentRegistry::Add<SkinnedMeshRenderer>("SkinnedMeshRenderer");
  ComponentRegistry::Add<Canvas>("Canvas");
  ComponentRegistry::Add<RawImage>("RawImage");
  ComponentRegistry::Add<BundleModel>("BundleModel");
  ComponentRegistry::Add<VideoPlayer>("VideoPlayer");
  ComponentRegistry::Add<EffectChain>("EffectChain");
}

}  // namespace engine
