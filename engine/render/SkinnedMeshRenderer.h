#pragma once
// A renderer whose mesh is deformed on the CPU: blend shapes (weights 0..100, by index or
// name) and a skin (bones = nodes, one per bind pose of the mesh).
//
// Work is done only when something changed: blend shapes are re-applied when a weight
// changed (only the changed shapes' sparse deltas are touched, see MeshDeformer), skinning
// runs when a weight changed or a bone moved relative to this renderer's node, and the
// result goes into this renderer's own dynamic vertex buffer. Many renderers may share one
// mesh: its vertices, blend shapes and skin are never modified, except that a mesh without
// normals gets them recalculated once (Mesh::RecalculateNormals), the first time it is
// deformed or drawn.
//
// Skinned positions are in this renderer's node space: skin matrix of bone j =
// worldToLocal(this node) * localToWorld(bone j) * bindPose[j]. Moving the whole avatar
// (renderer and bones together) therefore costs no skinning work.
//
// Main thread only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/PictureChanges.h"
#include "engine/core/Node.h"
#include "engine/core/Object.h"
#include "engine/render/MeshRenderer.h"

namespace engine {

class Node;

class SkinnedMeshRenderer : public Renderer {
 public:
  SkinnedMeshRenderer();
  ~SkinnedMeshRenderer() override;

  const std::shared_ptr<Mesh>& sharedMesh() const { return mesh_; }
  // Weights start at 0 (one per blend shape of the new mesh).
  void SetSharedMesh(std::shared_ptr<Mesh> mesh);

  // One bone per bind pose of the mesh; a missing or destroyed bone leaves its vertices in
  // bind pose.
  const std::vector<Weak<Node>>& bones() const { return bones_; }
  void SetBones(const std::vector<Node*>& bones);
  Node* rootBone() const { return rootBone_.get(); }
  void SetRootBone(Node* bone) {
    rootBone_ = Weak<Node>(bone);
    PictureChanges::Bump();
  }

  int blendShapeCount() const { return mesh_ ? mesh_->blendShapeCount() : 0; }
  // An index out of range is a programmer error (engine/core/Precondition.h); where that is
  // not fatal, the name reads "", the weight 0, and setting one does nothing.
  std::string GetBlendShapeName(int index) const;
  int GetBlendShapeIndex(std::string_view name) const;  // -1 when unknown
  float GetBlendShapeWeight(int index) const;
  // Clamped to 0..100; a NaN is ignored.
  void SetBlendShapeWeight(int index, float weight);

  // Brings the deformed vertices up to date (Draw does this itself). Returns true when the
  // vertex data changed.
  bool UpdateDeformation();
  // The deformed vertices, 6 floats (position, normal) per vertex, in node space.
  const std::vector<float>& deformedVertices() const;
  // CPU evaluations made so far (blend-shape passes and skinning passes), for tests.
  int blendPasses() const { return blendPasses_; }
  int skinPasses() const { return skinPasses_; }

  void Draw(const DrawContext& context, int minQueue, int maxQueue) override;

 protected:
  const Mesh* drawnMesh() const override { return mesh_.get(); }

 private:
  bool ComputeSkinMatrices();
  bool EnsureGpu();

  std::shared_ptr<Mesh> mesh_;
  std::vector<Weak<Node>> bones_;
  Weak<Node> rootBone_;
  std::vector<float> weights_;
  bool weightsDirty_ = true;
  MeshDeformer deformer_;
  std::vector<Matrix4x4> skin_;
  std::vector<Matrix4x4> lastSkin_;
  bool vertexDataChanged_ = true;
  int blendPasses_ = 0;
  int skinPasses_ = 0;
  GlVertexArray vao_;
  GlBuffer dynamicBuffer_;
  std::uint64_t vaoMeshVersion_ = 0;
  std::uint32_t vaoGeneration_ = 0;
};

}  // namespace engine
