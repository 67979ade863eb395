/*
 * Keeps a CPU-deformed copy of a shared mesh up to date and draws it from a vertex buffer of its
 * own. Setters record new state and mark what is stale. On Draw, UpdateDeformation applies blend
 * shapes first and skinning second, EnsureGpu builds the buffers if they do not match the mesh,
 * and vertex data is sent again only if it changed since the last upload. The dirty flags, the
 * last skin matrices and the mesh version carry that knowledge between frames.
 */
#include "engine/render/SkinnedMeshRenderer.h"

#include <cmath>
#include <cstring>

#include "engine/core/ComponentRegistry.h"
#include "engine/core/Node.h"
#include "engine/core/Precondition.h"
#include "engine/core/SceneFields.h"
#include "engine/render/GlContext.h"

namespace engine {


SkinnedMeshRenderer::SkinnedMeshRenderer() = default;
SkinnedMeshRenderer::~SkinnedMeshRenderer() = default;

void SkinnedMeshRenderer::SetSharedMesh(std::shared_ptr<Mesh> mesh) {
  PictureChanges::Bump();
  mesh_ = std::move(mesh);
  weights_.assign(mesh_ ? mesh_->blendShapeCount() : 0, 0.0f);
  weightsDirty_ = true;
  deformer_ = MeshDeformer();
  // EnsureGpu compares version numbers, not meshes. Without this reset, a new mesh with the same
  // number as the old one would keep the old buffers.
  vaoMeshVersion_ = 0;
  lastSkin_.clear();
}

void SkinnedMeshRenderer::SetBones(const std::vector<Node*>& bones) {
  PictureChanges::Bump();
  bones_.clear();
  for (Node* b : bones) bones_.emplace_back(b);
  // An empty list differs in size from the next set of matrices, so a skinned mesh gets a fresh
  // pass with the new bones.
  lastSkin_.clear();
}

std::string SkinnedMeshRenderer::GetBlendShapeName(int index) const {
  return mesh_ ? mesh_->GetBlendShapeName(index) : std::string();
}

int SkinnedMeshRenderer::GetBlendShapeIndex(std::string_view name) const {
  return mesh_ ? mesh_->GetBlendShapeIndex(name) : -1;
}

float SkinnedMeshRenderer::GetBlendShapeWeight(int index) const {
  if (!LUMO_PRECONDITION(index >= 0 && index < static_cast<int>(weights_.size()), "blend-shape index out of range"))
    return 0.0f;
  return weights_[index];
}

void SkinnedMeshRenderer::SetBlendShapeWeight(int index, float weight) {
  if (!LUMO_PRECONDITION(index >= 0 && index < static_cast<int>(weights_.size()), "blend-shape index out of range"))
    return;
  // std::clamp passes a NaN through, and a NaN is unequal to itself, so it has to be stopped
  // before both steps below.
  if (std::isnan(weight)) return;
  weight = std::clamp(weight, 0.0f, 100.0f);
  // Compared after clamping: setting 120 when the weight is already 100 costs no new pass.
  if (weights_[index] == weight) return;
  weights_[index] = weight;
  weightsDirty_ = true;
  PictureChanges::Bump();
}

bool SkinnedMeshRenderer::ComputeSkinMatrices() {
  const std::size_t count = mesh_->bindPoses.size();
  skin_.resize(count);
  const Matrix4x4 toLocal = transform().worldToLocalMatrix();
  for (std::size_t j = 0; j < count; ++j) {
    Node* bone = j < bones_.size() ? bones_[j].get() : nullptr;
    // A missing bone keeps its vertices where the bind pose puts them.
    skin_[j] = bone ? toLocal * bone->transform().localToWorldMatrix() * mesh_->bindPoses[j]
                    : Matrix4x4::identity();
  }
  // Sizes are compared first, so memcmp reads only what both lists hold. The test is on bytes: a
  // change in the last bit of one float counts as movement.
  const bool changed = lastSkin_.size() != skin_.size() ||
                       std::memcmp(lastSkin_.data(), skin_.data(), skin_.size() * sizeof(Matrix4x4)) != 0;
  if (changed) lastSkin_ = skin_;
  return changed;
}

bool SkinnedMeshRenderer::UpdateDeformation() {
  if (!mesh_ || mesh_->vertices.empty()) return false;
  bool blendChanged = false;
  if (!deformer_.initialized()) {
    if (mesh_->normals.size() != mesh_->vertices.size()) mesh_->RecalculateNormals();
    deformer_.Reset(*mesh_);
    weightsDirty_ = true;
    blendChanged = true;
    lastSkin_.clear();
  }
  if (weightsDirty_) {
    if (deformer_.ApplyBlendShapes(weights_)) {
      ++blendPasses_;
      blendChanged = true;
    }
    weightsDirty_ = false;
  }
  bool changed = blendChanged;
  if (mesh_->hasSkin()) {
    // Called before the test, not inside it: after a blend change the || would skip the call and
    // ApplySkin would get old matrices.
    const bool bonesMoved = ComputeSkinMatrices();
    if (bonesMoved || blendChanged) {
      deformer_.ApplySkin(skin_);
      ++skinPasses_;
      changed = true;
    }
  }
  // Accumulates, because UpdateDeformation may run several times before a Draw; a call that
  // changes nothing must not hide an earlier change still to be uploaded.
  vertexDataChanged_ |= changed;
  return changed;
}

const std::vector<float>& SkinnedMeshRenderer::deformedVertices() const {
  return mesh_ && mesh_->hasSkin() ? deformer_.skinned() : deformer_.blended();
}

bool SkinnedMeshRenderer::EnsureGpu() {
  if (!mesh_->EnsureUploaded()) return false;
  const std::uint32_t generation = gldetail::CurrentGeneration();
  if (vao_ && dynamicBuffer_ && vaoMeshVersion_ == mesh_->version() && vaoGeneration_ == generation) return true;
  vao_ = GlVertexArray::Make();
  dynamicBuffer_ = GlBuffer::Make();
  if (!vao_ || !dynamicBuffer_) return false;
  const auto& data = deformedVertices();
  glBindVertexArray(vao_.get());
  glBindBuffer(GL_ARRAY_BUFFER, dynamicBuffer_.get());
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_DYNAMIC_DRAW);
  glEnableVertexAttribArray(ShaderNames::kPositionLocation);
  // Each vertex takes 6 floats, 24 bytes: position at byte 0, normal at byte 12. The call records
  // the buffer bound at that moment, so binding the uv buffer later does not disturb it.
  glVertexAttribPointer(ShaderNames::kPositionLocation, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(ShaderNames::kNormalLocation);
  glVertexAttribPointer(ShaderNames::kNormalLocation, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                        reinterpret_cast<const void*>(3 * sizeof(float)));
  glBindBuffer(GL_ARRAY_BUFFER, mesh_->uvBuffer());
  glEnableVertexAttribArray(ShaderNames::kUvLocation);
  glVertexAttribPointer(ShaderNames::kUvLocation, 2, GL_FLOAT, GL_FALSE, sizeof(Vector2), nullptr);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh_->indexBuffer());
  // The index buffer binding is part of the vertex array's state, so the array is unbound while
  // that buffer is still bound.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  vaoMeshVersion_ = mesh_->version();
  vaoGeneration_ = generation;
  // glBufferData above has already sent the current vertices, so Draw need not send them again.
  vertexDataChanged_ = false;
  return true;
}

void SkinnedMeshRenderer::Draw(const DrawContext& context, int minQueue, int maxQueue) {
  if (!mesh_) return;
  // Must come before EnsureGpu, which fills a new buffer from deformedVertices().
  UpdateDeformation();
  if (!deformer_.initialized() || !EnsureGpu()) return;
  if (vertexDataChanged_) {
    const auto& data = deformedVertices();
    glBindBuffer(GL_ARRAY_BUFFER, dynamicBuffer_.get());
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    vertexDataChanged_ = false;
  }
  DrawSubMeshes(vao_.get(), *mesh_, transform().localToWorldMatrix(), context, minQueue, maxQueue);
}

}  // namespace engine
