/*
 * Reads points and transforms out of a tinygltf model and writes transforms back into its nodes.
 * World matrices come from multiplying local ones up a parent list, so that list has to be built
 * from the same model and rebuilt when the hierarchy changes. SetLocalTransform is the counterpart
 * of LocalMatrix: what it stores, as separate members or as a plain matrix, LocalMatrix turns back
 * into the same transform up to rounding.
 */
#include "tools/lumo-bundle/Accessors.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace lumo::bundle {

std::vector<engine::Vector3> ReadPoints(const tinygltf::Model& model, int accessor) {
  std::vector<float> f;
  int comps = 0;
  std::string error;
  // An accessor that does not have three components is handled like an unreadable one. The caller
  // gets no reason, and cannot tell either case from an accessor without elements.
  if (!engine::gltf::ReadFloats(model, accessor, &f, &comps, &error) || comps != 3) return {};
  std::vector<engine::Vector3> points(f.size() / 3);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {f[i * 3], f[i * 3 + 1], f[i * 3 + 2]};
  return points;
}

engine::Matrix4x4 LocalMatrix(const tinygltf::Node& node) {
  engine::Matrix4x4 m;
  // A full matrix wins over translation, rotation and scale. Both sides are column-major, so the
  // 16 values are copied in order.
  if (node.matrix.size() == 16) {
    for (int k = 0; k < 16; ++k) m.m[k] = static_cast<float>(node.matrix[k]);
    return m;
  }
  // A member the node leaves out keeps its identity value.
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
    // Marking a node before its children are visited is what ends a cycle and drops a second
    // mention of the same node. Indices out of range are skipped, but `scene` itself must be
    // valid.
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
  // The first node that lists a child becomes its parent; later claims, self references and bad
  // indices are ignored.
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
  // Each ancestor goes on the left, so a point passes through the node's own transform first and
  // the root's last. A chain longer than 4096 ancestors is cut there.
  for (int p = parents[node]; p >= 0 && steps < 4096; p = parents[p], ++steps) m = LocalMatrix(model.nodes[p]) * m;
  return m;
}

bool SetLocalTransform(tinygltf::Node& node, const engine::Matrix4x4& m) {
  // All four members are emptied first, because glTF does not allow a matrix beside the separate
  // members.
  node.matrix.clear();
  node.translation.clear();
  node.rotation.clear();
  node.scale.clear();
  double col[3][3];
  double scale[3];
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) col[c][r] = m.at(r, c);
    // The length of a column is the scale along that axis, always positive here; a mirror shows up
    // in the determinant instead.
    scale[c] = std::sqrt(col[c][0] * col[c][0] + col[c][1] * col[c][1] + col[c][2] * col[c][2]);
  }
  const double det = col[0][0] * (col[1][1] * col[2][2] - col[2][1] * col[1][2]) -
                     col[1][0] * (col[0][1] * col[2][2] - col[2][1] * col[0][2]) +
                     col[2][0] * (col[0][1] * col[1][2] - col[1][1] * col[0][2]);
  // Which axis carried the mirror does not matter. For diag(1, 1, -1) the scale becomes (-1, 1, 1)
  // and the rest diag(-1, 1, -1), a half turn about y, and their product is the matrix again.
  if (det < 0) scale[0] = -scale[0];  // a mirror is a negative scale on x
  bool ok = m.at(3, 0) == 0 && m.at(3, 1) == 0 && m.at(3, 2) == 0 && m.at(3, 3) == 1;
  // A column of almost no length has no direction, and dividing by its scale below would give
  // infinities or NaN.
  for (double s : scale) ok = ok && std::fabs(s) > 1e-12;
  double rot[3][3] = {};  // rot[c][r]
  if (ok) {
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) rot[c][r] = col[c][r] / scale[c];
    // Orthonormal columns, or the matrix has a shear.
    for (int a = 0; a < 3 && ok; ++a)
      for (int b = a + 1; b < 3; ++b)
        if (std::fabs(rot[a][0] * rot[b][0] + rot[a][1] * rot[b][1] + rot[a][2] * rot[b][2]) > 1e-4) ok = false;
  }
  if (!ok) {
    node.matrix.assign(m.m, m.m + 16);
    return false;
  }
  const double t[3] = {m.at(0, 3), m.at(1, 3), m.at(2, 3)};
  if (t[0] != 0 || t[1] != 0 || t[2] != 0) node.translation = {t[0], t[1], t[2]};
  // Rotation matrix R(r, c) = rot[c][r] to a unit quaternion.
  auto R = [&](int r, int c) { return rot[c][r]; };
  double x, y, z, w;
  const double trace = R(0, 0) + R(1, 1) + R(2, 2);
  // Each branch works out one component as 0.25 * s and divides by s for the others, so the case
  // is chosen to keep s well away from zero. A quarter turn about z has trace 1, s = 2.83, w =
  // 0.71 and z = 2 / 2.83 = 0.71.
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    w = 0.25 * s;
    x = (R(2, 1) - R(1, 2)) / s;
    y = (R(0, 2) - R(2, 0)) / s;
    z = (R(1, 0) - R(0, 1)) / s;
  } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
    const double s = std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2)) * 2;
    w = (R(2, 1) - R(1, 2)) / s;
    x = 0.25 * s;
    y = (R(0, 1) + R(1, 0)) / s;
    z = (R(0, 2) + R(2, 0)) / s;
  } else if (R(1, 1) > R(2, 2)) {
    const double s = std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2)) * 2;
    w = (R(0, 2) - R(2, 0)) / s;
    x = (R(0, 1) + R(1, 0)) / s;
    y = 0.25 * s;
    z = (R(1, 2) + R(2, 1)) / s;
  } else {
    const double s = std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1)) * 2;
    w = (R(1, 0) - R(0, 1)) / s;
    x = (R(0, 2) + R(2, 0)) / s;
    y = (R(1, 2) + R(2, 1)) / s;
    z = 0.25 * s;
  }
  const double len = std::sqrt(x * x + y * y + z * z + w * w);
  x /= len, y /= len, z /= len, w /= len;
  // Values within 1e-9 of the identity are rounding noise and leave the member out.
  if (std::fabs(w - 1) > 1e-9 || std::fabs(x) > 1e-9 || std::fabs(y) > 1e-9 || std::fabs(z) > 1e-9)
    node.rotation = {x, y, z, w};
  if (std::fabs(scale[0] - 1) > 1e-9 || std::fabs(scale[1] - 1) > 1e-9 || std::fabs(scale[2] - 1) > 1e-9)
    node.scale = {scale[0], scale[1], scale[2]};
  return true;
}

void Bounds::Add(engine::Vector3 p) {
  min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
  max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void Bounds::Add(const Bounds& b) {
  // An empty box holds min = 1e30 and max = -1e30; adding those corners as points would blow this
  // box up to the whole range.
  if (b.empty()) return;
  Add(b.min);
  Add(b.max);
}

// Ask empty() first: an empty box has its centre at 0 and a negative size.
engine::Vector3 Bounds::centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2}; }
engine::Vector3 Bounds::size() const { return {max.x - min.x, max.y - min.y, max.z - min.z}; }

}  // namespace lumo::bundle
