#pragma once
// Active, enabled components of one type across the loaded scenes, in scene order (each
// scene's roots in order, each subtree pre-order). Cameras, lights and canvases are found this
// way when a frame is drawn. Main thread only.
#include <vector>

#include "engine/core/Node.h"
#include "engine/core/Scene.h"

namespace engine {

template <typename T>
std::vector<T*> ActiveComponentsInScenes() {
  std::vector<T*> all;
  for (Scene* scene : SceneManager::loadedScenes())
    for (const auto& root : scene->rootNodes()) root->GetComponentsInChildren(all, false);
  std::erase_if(all, [](T* c) { return !c->isActiveAndEnabled(); });
  return all;
}

}  // namespace engine
