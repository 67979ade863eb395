#include "tools/lumo-bundle/Accessors.h"

#include <algorithm>
#include <functional>

namespace lumo::bundle {

std::vector<engine::Vector3> ReadPoints(const tinygltf::Model& model, int accessor) {
  std::vector<float> f;
  int comps = 0;
  std::string error;
  if (!engine::gltf::ReadFloats(model, accessor, &f, &comps, &error) || comps != 3) return {};
  std::vector<engine::Vector3> points(f.size() / 3);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {f[i * 3], f[i * 3 + 1], f[i * 3 + 2]};
  return points;
}

engine::Matrix4x4 LocalMatrix(const tinygltf::Node& node) {
  engine::Matrix4x4 m;
  if (node.matrix.size() == 16) {
    for (int k = 0; k < 16; ++k) m.m[k] = static_cast<float>(node.matrix[k]);
    return m;
  }
  engine::Vector3 t{}, s{1, 1, 1};
  engine::Quaternion r = engine::Quaternion::identity();
  if (node.translation.size() == 3)
    t = {float(node.translation[0]), float(node.translation[1]), float(node.translation[2])};
  if (node.scale.size() == 3) s = {float(node.scale[0]), float(node.scale[1]), float(node.scale[2])};
  if (node.rotation.size() == 4)
    r = {float(node.rotation[0]), float(node.rotation[1]), float(node.rotation[2]), float(node.rotation[3])};
  return engine::Matrix4x4::TRS(t, r, s);
}

std::vector<int> SceneNodeOrder(const tinygltf::Model& model, int scene) {
  std::vector<int> order;
  std::vector<bool> seen(model.nodes.size(), false);
  std::function<void(int)> walk = [&](int n) {
    if (n < 0 || n >= int(model.nodes.size()) || seen[n]) return;
    seen[n] = true;
    order.push_back(n);
    for (int c : model.nodes[n].children) walk(c);
  };
  for (int r : model.scenes[scene].nodes) walk(r);
  return order;
}

std::vector<int> ParentsOf(const tinygltf::Model& model) {
  std::vector<int> parents(model.nodes.size(), -1);
  for (std::size_t i = 0; i < model.nodes.size(); ++i)
    for (int c : model.nodes[i].children)
      if (c >= 0 && c < static_cast<int>(parents.size()) && parents[c] < 0 && c != static_cast<int>(i))
        parents[c] = static_cast<int>(i);
  return parents;
}

engine::Matrix4x4 WorldMatrix(const tinygltf::Model& model, const std::vector<int>& parents, int node) {
  engine::Matrix4x4 m = LocalMatrix(model.nodes[node]);
  // Bounded walk: a malformed file with a parent cycle must not hang the packer.
  int steps = 0;
  for (int p = parents[node]; p >= 0 && steps < 4096; p = parents[p], ++steps) m = LocalMatrix(model.nodes[p]) * m;
  return m;
}

void Bounds::Add(engine::Vector3 p) {
  min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
  max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void Bounds::Add(const Bounds& b) {
  if (b.empty()) return;
  Add(b.min);
  Add(b.max);
}

engine::Vector3 Bounds::centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2}; }
engine::Vector3 Bounds::size() const { return {max.x - min.x, max.y - min.y, max.z - min.z}; }

}  // namespace lumo::bundle
