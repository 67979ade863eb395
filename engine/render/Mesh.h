#pragma once
// Geometry shared by mesh renderers: positions, normals, UVs, optional colours, 32-bit
// triangle indices split into sub-meshes, blend shapes and a skin.
//
// Conventions: engine space is left-handed, y up; front faces wind counter-clockwise as seen
// from the front (GL's default front face, so back-face culling works unchanged). UV (0, 0)
// is the bottom-left of a texture (texture rows start at the bottom).
//
// Blend shapes keep only the vertices they move (sparse deltas): a shape that moves the lips
// of a 20k-vertex head stores a few hundred entries, and applying it touches only those.
// Skin: four bone influences per vertex (indices into the renderer's bone list) and one bind
// pose per bone (mesh space to bone space).
//
// Ownership: shared asset (std::shared_ptr<Mesh>); the GL buffers of the static geometry are
// made on first draw and re-made after MarkModified(). Main thread only for GL; the CPU data
// may be built on any thread before the mesh is shared.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/PictureChanges.h"
#include "engine/math/Matrix4x4.h"
#include "engine/math/Vector.h"
#include "engine/render/GlHandles.h"

namespace engine {

struct SubMesh {
  std::uint32_t indexStart = 0;
  std::uint32_t indexCount = 0;
};

struct BoneWeight {
  std::uint32_t boneIndex[4] = {0, 0, 0, 0};
  float weight[4] = {0, 0, 0, 0};
};

// One blend shape: the vertices it moves and their position / normal deltas, in vertex order.
struct BlendShape {
  std::string name;
  std::vector<std::uint32_t> vertices;
  std::vector<Vector3> deltaPositions;
  std::vector<Vector3> deltaNormals;  // same length as deltaPositions
};

class Mesh {
 public:
  Mesh() = default;
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  std::string name;
  std::vector<Vector3> vertices;
  std::vector<Vector3> normals;   // empty = computed by RecalculateNormals() before first draw
  std::vector<Vector2> uv;        // empty = (0, 0) for every vertex
  std::vector<Color> colors;      // optional; kept for callers, not used by the built-in shaders
  std::vector<std::uint32_t> indices;
  std::vector<SubMesh> subMeshes; // empty = one sub-mesh over all indices
  std::vector<BoneWeight> boneWeights;  // empty or one per vertex
  std::vector<Matrix4x4> bindPoses;     // one per bone

  int vertexCount() const { return static_cast<int>(vertices.size()); }
  int subMeshCount() const { return subMeshes.empty() ? 1 : static_cast<int>(subMeshes.size()); }
  SubMesh GetSubMesh(int index) const;

  // Blend shapes.
  int blendShapeCount() const { return static_cast<int>(blendShapes_.size()); }
  // An index out of range is a programmer error (engine/core/Precondition.h); where that is
  // not fatal, the name reads "" and the shape an empty one.
  const std::string& GetBlendShapeName(int index) const;
  // -1 when there is none of that name (first match).
  int GetBlendShapeIndex(std::string_view name) const;
  const BlendShape& GetBlendShape(int index) const;
  const std::vector<BlendShape>& blendShapes() const { return blendShapes_; }
  // Dense deltas (one per vertex; normals may be empty); only vertices with a non-zero delta
  // are kept. Returns false (logged) when the sizes do not match the vertex count.
  bool AddBlendShape(std::string shapeName, std::span<const Vector3> deltaPositions,
                     std::span<const Vector3> deltaNormals);
  // Already sparse deltas (vertices ascending and in range); returns false (logged) otherwise.
  bool AddSparseBlendShape(BlendShape shape);

  bool hasSkin() const { return !boneWeights.empty() && !bindPoses.empty(); }

  // Smooth normals from the triangles (area weighted).
  void RecalculateNormals();
  // Checks that every index and sub-mesh lies inside the data; logs the first problem.
  bool Validate() const;

  // Call after editing the CPU data so the GL buffers are filled again on next draw.
  void MarkModified() {
    ++version_;
    PictureChanges::Bump();
  }
  std::uint64_t version() const { return version_; }

  // GL side (main thread). Makes / refreshes the buffers: a static interleaved
  // position+normal buffer, a UV buffer and the index buffer, plus a VAO over them.
  // Returns false when there is no GL context or no geometry.
  bool EnsureUploaded();
  GLuint staticVertexArray() const { return vao_.get(); }
  GLuint uvBuffer() const { return uvBuffer_.get(); }
  GLuint indexBuffer() const { return indexBuffer_.get(); }
  // Interleaved base position + normal (6 floats per vertex), as uploaded.
  std::vector<float> InterleavedBase() const;

  // Built-in shapes: a 1x1 quad in the xy plane facing -z (towards a camera at -z looking
  // +z), centred at the origin, uv 0..1; and a unit cube.
  static std::shared_ptr<Mesh> Quad();
  static std::shared_ptr<Mesh> Cube();

 private:
  std::vector<BlendShape> blendShapes_;
  std::uint64_t version_ = 1;
  std::uint64_t uploadedVersion_ = 0;
  GlBuffer vertexBuffer_;
  GlBuffer uvBuffer_;
  GlBuffer indexBuffer_;
  GlVertexArray vao_;
};

// Blend-shape and skinning evaluation on the CPU into an interleaved position + normal array
// (6 floats per vertex). Blend shapes are applied incrementally: a weight change adds
// (new - applied) / 100 times that shape's sparse deltas, so a frame in which 10 of 52 shapes
// move touches only those 10 shapes' entries. The array is rebuilt from the base now and then
// (and whenever every weight is back to zero) so rounding never accumulates.
class MeshDeformer {
 public:
  // Sizes the buffers for `mesh` and copies its base geometry.
  void Reset(const Mesh& mesh);
  bool initialized() const { return mesh_ != nullptr; }
  // Applies weights (0..100, one per blend shape; missing entries count as 0). Returns true
  // when the blended array changed.
  bool ApplyBlendShapes(std::span<const float> weights);
  // Skins the blended array with one matrix per bone (mesh space to renderer space) into the
  // skinned array.
  void ApplySkin(std::span<const Matrix4x4> skinMatrices);

  const std::vector<float>& blended() const { return blended_; }
  const std::vector<float>& skinned() const { return skinned_; }
  // Number of full rebuilds so far (tests).
  int rebuilds() const { return rebuilds_; }

  static constexpr int kRebuildAfterUpdates = 1024;

 private:
  // One sparse entry of a shape, packed so that applying a shape reads a single stream.
  struct PackedDelta {
    std::uint32_t vertex;
    float delta[6];  // position xyz, normal xyz
  };
  void Rebuild(std::span<const float> weights);
  void AddShape(std::size_t shape, float factor);

  const Mesh* mesh_ = nullptr;
  std::vector<std::vector<PackedDelta>> packed_;
  std::vector<float> base_;
  std::vector<float> blended_;
  std::vector<float> skinned_;
  std::vector<float> applied_;
  int updatesSinceRebuild_ = 0;
  int rebuilds_ = 0;
};

}  // namespace engine
