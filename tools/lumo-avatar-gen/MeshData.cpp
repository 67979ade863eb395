/*
 * Sums triangle normals per vertex, merges them across coincident vertices, and stores a deformed
 * pose as differences from the mesh's own positions and normals. Those base normals must be filled
 * before a target is added.
 */
#include "tools/lumo-avatar-gen/MeshData.h"

#include <cstring>
#include <map>
#include <tuple>

namespace avatar {

namespace {

using PositionKey = std::tuple<double, double, double>;

}  // namespace

std::vector<Vec3> ComputeNormals(const MeshData& mesh, const std::vector<Vec3>& positions) {
  std::vector<Vec3> sums(positions.size());
  for (const Primitive& prim : mesh.primitives) {
    for (size_t i = 0; i + 2 < prim.indices.size(); i += 3) {
      const uint32_t a = prim.indices[i], b = prim.indices[i + 1], c = prim.indices[i + 2];
      // Left unnormalised: the length is twice the triangle's area, which gives the weighting.
      const Vec3 n = Cross(positions[b] - positions[a], positions[c] - positions[a]);
      sums[a] += n;
      sums[b] += n;
      sums[c] += n;
    }
  }
  // Weld by exact position: an ordered map keeps the result independent of hashing.
  std::map<PositionKey, Vec3> welded;
  // All sums must be in before any is read back, as a later vertex may share the position. Keys of
  // -0.0 and 0.0 compare equal, so they still weld.
  for (size_t i = 0; i < positions.size(); ++i) {
    welded[{positions[i].x, positions[i].y, positions[i].z}] += sums[i];
  }
  std::vector<Vec3> normals(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    normals[i] = Normalize(welded[{positions[i].x, positions[i].y, positions[i].z}]);
  }
  return normals;
}

void AddTargetFromPositions(MeshData& mesh, const std::string& name,
                            const std::vector<Vec3>& deformed) {
  MorphTarget target;
  target.name = name;
  // Welds by the deformed positions, so vertices that part in this shape stop sharing a normal.
  const std::vector<Vec3> deformedNormals = ComputeNormals(mesh, deformed);
  target.positionDeltas.resize(deformed.size());
  target.normalDeltas.resize(deformed.size());
  for (size_t i = 0; i < deformed.size(); ++i) {
    target.positionDeltas[i] = deformed[i] - mesh.positions[i];
    target.normalDeltas[i] = deformedNormals[i] - mesh.normals[i];
  }
  mesh.targets.push_back(std::move(target));
}

}  // namespace avatar
