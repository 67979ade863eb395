#pragma once
// Plain mesh containers the avatar parts fill and the GLB writer turns into accessors.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/lumo-avatar-gen/AvatarMath.h"

namespace avatar {

struct Primitive {
  std::vector<uint32_t> indices;  // triangles, counter-clockwise seen from outside
  int material = 0;
};

struct MorphTarget {
  std::string name;
  std::vector<Vec3> positionDeltas;
  std::vector<Vec3> normalDeltas;
};

struct MeshData {
  std::string name;
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec2> uvs;
  // Filled for skinned meshes only: four joints (indices into the skin's joint list).
  std::vector<std::array<uint16_t, 4>> joints;
  std::vector<std::array<float, 4>> weights;
  std::vector<Primitive> primitives;
  std::vector<MorphTarget> targets;

  uint32_t AddVertex(const Vec3& p, const Vec2& uv) {
    positions.push_back(p);
    uvs.push_back(uv);
    return static_cast<uint32_t>(positions.size() - 1);
  }
};

// Area-weighted vertex normals over all primitives. Vertices at exactly the same position
// share one normal, so seams that are only split for texturing or for a lid/lip slit that is
// closed at this shape shade as one smooth surface.
std::vector<Vec3> ComputeNormals(const MeshData& mesh, const std::vector<Vec3>& positions);

// Adds one morph target from fully deformed positions; normal deltas come from recomputing
// the normals of the deformed mesh.
void AddTargetFromPositions(MeshData& mesh, const std::string& name,
                            const std::vector<Vec3>& deformed);

// Flat grid of quads (rows x cols vertices already added from `first`, row-major) into
// `prim`. Skips the quad row r..r+1 when skipRow(r) is true.
template <typename SkipRow>
void AddGridQuads(Primitive& prim, uint32_t first, int rows, int cols, SkipRow skipRow,
                  bool flip = false) {
  for (int r = 0; r + 1 < rows; ++r) {
    if (skipRow(r)) continue;
    for (int c = 0; c + 1 < cols; ++c) {
      const uint32_t a = first + static_cast<uint32_t>(r * cols + c);
      const uint32_t b = a + 1;
      const uint32_t d = a + static_cast<uint32_t>(cols);
      const uint32_t e = d + 1;
      if (!flip) {
        prim.indices.insert(prim.indices.end(), {a, d, b, b, d, e});
      } else {
        prim.indices.insert(prim.indices.end(), {a, b, d, b, e, d});
      }
    }
  }
}

}  // namespace avatar
