#pragma once
// A one-triangle mesh with named blend shapes, for the skinned meshes the avatar tests build
// in code.
#include <memory>
#include <string>
#include <vector>

#include "engine/render/Mesh.h"

namespace avatartest {

inline std::shared_ptr<engine::Mesh> ShapeMesh(const std::vector<std::string>& shapes) {
  auto mesh = std::make_shared<engine::Mesh>();
  mesh->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh->indices = {0, 1, 2};
  const std::vector<engine::Vector3> delta = {{0, 0, 0.1f}, {0, 0, 0.1f}, {0, 0, 0.1f}};
  for (const auto& s : shapes) mesh->AddBlendShape(s, delta, {});
  return mesh;
}

}  // namespace avatartest
