#pragma once
// Geometry helpers of the packer. Accessors are read with the engine's own reader
// (engine/assets/GltfAccessors.h), so the packer sees the data exactly as the bundle loader will.
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "engine/assets/GltfAccessors.h"
#include "engine/math/Matrix4x4.h"
#include "engine/math/Vector.h"

namespace lumo::bundle {

// The VEC3 positions of an accessor (empty on error).
std::vector<engine::Vector3> ReadPoints(const tinygltf::Model& model, int accessor);

// A node's local matrix (glTF space; column-major like the glTF "matrix" member).
engine::Matrix4x4 LocalMatrix(const tinygltf::Node& node);
// The nodes reachable from scene `scene`, each once and before its children (cycles cut).
std::vector<int> SceneNodeOrder(const tinygltf::Model& model, int scene);
// Parent index of every node (-1 for roots).
std::vector<int> ParentsOf(const tinygltf::Model& model);
engine::Matrix4x4 WorldMatrix(const tinygltf::Model& model, const std::vector<int>& parents, int node);

// Writes `m` into `node` as translation, rotation and scale (members left out where they
// are the identity). False, with the node's matrix set to `m` as it is, when `m` holds a
// shear or a projection and has no such form.
bool SetLocalTransform(tinygltf::Node& node, const engine::Matrix4x4& m);

struct Bounds {
  engine::Vector3 min{1e30f, 1e30f, 1e30f};
  engine::Vector3 max{-1e30f, -1e30f, -1e30f};
  bool empty() const { return min.x > max.x; }
  void Add(engine::Vector3 p);
  void Add(const Bounds& b);
  engine::Vector3 centre() const;
  engine::Vector3 size() const;
};

}  // namespace lumo::bundle
