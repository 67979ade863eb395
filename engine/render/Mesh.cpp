/*
 * Holds triangle geometry on the CPU, copies it into GL buffers on demand, and deforms it with
 * blend shapes and bones. Callers bump a version after editing the arrays, and EnsureUploaded()
 * refills the buffers when that version differs from the uploaded one. Deformation works on arrays
 * of its own: MeshDeformer::Reset() copies the base geometry, ApplyBlendShapes() turns it into the
 * blended array, and ApplySkin() reads that to fill the skinned one. Reset() therefore comes
 * first, and skinning follows blending.
 */
#include "engine/render/Mesh.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/core/Precondition.h"
#include "engine/render/GlContext.h"
#include "engine/render/Shader.h"

namespace engine {

// With no sub-meshes listed, the whole index array is the single one that subMeshCount() reports,
// and index is not looked at. A bad index into a real list gives an empty range, which draws
// nothing.
SubMesh Mesh::GetSubMesh(int index) const {
  if (subMeshes.empty()) return {0, static_cast<std::uint32_t>(indices.size())};
  if (!LUMO_PRECONDITION(index >= 0 && index < static_cast<int>(subMeshes.size()), "sub-mesh index out of range"))
    return {};
  return subMeshes[index];
}

const std::string& Mesh::GetBlendShapeName(int index) const {
  // Static because a reference is returned, and it must outlive the call on the failing path.
  static const std::string empty;
  if (!LUMO_PRECONDITION(index >= 0 && index < blendShapeCount(), "blend-shape index out of range")) return empty;
  return blendShapes_[index].name;
}

const BlendShape& Mesh::GetBlendShape(int index) const {
  static const BlendShape empty;
  if (!LUMO_PRECONDITION(index >= 0 && index < blendShapeCount(), "blend-shape index out of range")) return empty;
  return blendShapes_[index];
}

int Mesh::GetBlendShapeIndex(std::string_view shapeName) const {
  for (int i = 0; i < blendShapeCount(); ++i)
    if (blendShapes_[i].name == shapeName) return i;
  return -1;
}

// Turns dense deltas into sparse ones. The walk goes up the vertex numbers, so the stored list
// comes out in the order AddSparseBlendShape() demands. For five vertices of which only 1 and 3
// move, vertices becomes {1, 3} with two entries in each delta list.
bool Mesh::AddBlendShape(std::string shapeName, std::span<const Vector3> deltaPositions,
                         std::span<const Vector3> deltaNormals) {
  if (deltaPositions.size() != vertices.size() || (!deltaNormals.empty() && deltaNormals.size() != vertices.size())) {
    Log::Error("Mesh '" + name + "': blend shape '" + shapeName + "' has " + std::to_string(deltaPositions.size()) +
               " deltas for " + std::to_string(vertices.size()) + " vertices");
    return false;
  }
  BlendShape shape;
  shape.name = std::move(shapeName);
  const Vector3 zero{};
  for (std::size_t v = 0; v < deltaPositions.size(); ++v) {
    const Vector3 dn = deltaNormals.empty() ? zero : deltaNormals[v];
    // Dropped only when both deltas are zero: a vertex that stays in place but turns its normal is
    // still kept.
    if (deltaPositions[v] == zero && dn == zero) continue;
    shape.vertices.push_back(static_cast<std::uint32_t>(v));
    shape.deltaPositions.push_back(deltaPositions[v]);
    // Pushed even when no normals were given, so one index serves all three lists.
    shape.deltaNormals.push_back(dn);
  }
  blendShapes_.push_back(std::move(shape));
  return true;
}

bool Mesh::AddSparseBlendShape(BlendShape shape) {
  const bool sizesMatch = shape.vertices.size() == shape.deltaPositions.size() &&
                          (shape.deltaNormals.empty() || shape.deltaNormals.size() == shape.vertices.size());
  bool ordered = true;
  // Strictly ascending, so duplicates fail too: {2, 5, 5} is refused at the third entry because 5
  // > 5 is false. The range test matters because MeshDeformer::AddShape() writes through these
  // numbers without checking them.
  for (std::size_t i = 0; i < shape.vertices.size() && ordered; ++i)
    ordered = shape.vertices[i] < vertices.size() && (i == 0 || shape.vertices[i] > shape.vertices[i - 1]);
  if (!sizesMatch || !ordered) {
    Log::Error("Mesh '" + name + "': sparse blend shape '" + shape.name + "' is malformed");
    return false;
  }
  if (shape.deltaNormals.empty()) shape.deltaNormals.assign(shape.vertices.size(), Vector3{});
  blendShapes_.push_back(std::move(shape));
  return true;
}

// Adds each triangle's unnormalised cross product to its three corners, then normalises the sums.
// The product's length is twice the triangle's area, so an area of 3 counts three times as much as
// an area of 1. Corners are joined by index only: two vertices at the same position keep separate
// normals.
void Mesh::RecalculateNormals() {
  normals.assign(vertices.size(), Vector3{});
  // Leaves out an incomplete last triangle: with 7 indices, i takes 0 and 3. Comparing against
  // size() - 2 instead would wrap for an empty array.
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    const std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size()) continue;
    // Counter-clockwise front faces in a left-handed frame: the front normal is (c-a) x (b-a).
    const Vector3 n = Vector3::Cross(vertices[c] - vertices[a], vertices[b] - vertices[a]);
    normals[a] += n;
    normals[b] += n;
    normals[c] += n;
  }
  for (auto& n : normals) n = n.Normalized();
  MarkModified();
}

bool Mesh::Validate() const {
  const std::size_t n = vertices.size();
  auto fail = [&](const std::string& why) {
    Log::Error("Mesh '" + name + "': " + why);
    return false;
  };
  if (!normals.empty() && normals.size() != n) return fail("normal count differs from vertex count");
  if (!uv.empty() && uv.size() != n) return fail("uv count differs from vertex count");
  if (!boneWeights.empty() && boneWeights.size() != n) return fail("bone weight count differs from vertex count");
  // Each check first runs without a branch over the whole array (an imported avatar has
  // hundreds of thousands of indices); the failing entry is looked for only when one fails.
  std::uint32_t highest = 0;
  for (const std::uint32_t i : indices) highest = std::max(highest, i);
  if (!indices.empty() && highest >= n) {
    // highest >= n proves that such an index exists, so find_if cannot return end() and the
    // dereference is valid.
    const std::uint32_t i = *std::find_if(indices.begin(), indices.end(), [&](std::uint32_t x) { return x >= n; });
    return fail("index " + std::to_string(i) + " is outside " + std::to_string(n) + " vertices");
  }
  // Summed in 64 bits because 32 could wrap: start 4294967295 plus count 2 would come out as 1 and
  // pass.
  for (const auto& s : subMeshes)
    if (static_cast<std::uint64_t>(s.indexStart) + s.indexCount > indices.size()) return fail("sub-mesh outside the indices");
  bool boneOutside = false;
  // An influence of weight 0 may carry any bone number, since ApplySkin() skips it before looking
  // up a matrix.
  for (const auto& w : boneWeights)
    for (int k = 0; k < 4; ++k) boneOutside |= w.weight[k] != 0 && w.boneIndex[k] >= bindPoses.size();
  if (boneOutside) return fail("bone index outside the bind poses");
  return true;
}

std::vector<float> Mesh::InterleavedBase() const {
  std::vector<float> out(vertices.size() * 6);
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    float* o = &out[v * 6];
    o[0] = vertices[v].x;
    o[1] = vertices[v].y;
    o[2] = vertices[v].z;
    // Normals can be missing here, for example when Reset() runs before the first upload. Such a
    // vertex faces -z, as Quad() does.
    const Vector3 n = v < normals.size() ? normals[v] : Vector3{0, 0, -1};
    o[3] = n.x;
    o[4] = n.y;
    o[5] = n.z;
  }
  return out;
}

// Cheap to call before every draw, as an unchanged version returns before any buffer is touched. A
// failure leaves uploadedVersion_ alone, so the next call tries again.
bool Mesh::EnsureUploaded() {
  if (!LUMO_MAIN_THREAD()) return false;
  if (!GlContext::IsInitialized() || vertices.empty()) return false;
  // version_ starts at 1 and uploadedVersion_ at 0, so the first call always gets past this line.
  if (uploadedVersion_ == version_ && vao_) return true;
  if (normals.size() != vertices.size()) RecalculateNormals();
  if (!vao_) vao_ = GlVertexArray::Make();
  if (!vertexBuffer_) vertexBuffer_ = GlBuffer::Make();
  if (!uvBuffer_) uvBuffer_ = GlBuffer::Make();
  if (!indexBuffer_) indexBuffer_ = GlBuffer::Make();
  if (!vao_ || !vertexBuffer_ || !uvBuffer_ || !indexBuffer_) return false;

  const std::vector<float> interleaved = InterleavedBase();
  // A copy cut or padded to the vertex count, leaving the mesh's own uv alone. The attribute is
  // read once per vertex, so a shorter buffer would be read past its end.
  std::vector<Vector2> uvs = uv;
  uvs.resize(vertices.size());
  // The vertex array records the attribute setup and index buffer binding made while it is bound.
  // glVertexAttribPointer takes whichever buffer is on GL_ARRAY_BUFFER at that moment, so each
  // buffer is bound before its own pointer calls.
  glBindVertexArray(vao_.get());
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_.get());
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(interleaved.size() * sizeof(float)), interleaved.data(),
               GL_STATIC_DRAW);
  glEnableVertexAttribArray(ShaderNames::kPositionLocation);
  // The stride is six floats, 24 bytes: position at byte 0, normal at byte 12.
  glVertexAttribPointer(ShaderNames::kPositionLocation, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(ShaderNames::kNormalLocation);
  glVertexAttribPointer(ShaderNames::kNormalLocation, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                        reinterpret_cast<const void*>(3 * sizeof(float)));
  glBindBuffer(GL_ARRAY_BUFFER, uvBuffer_.get());
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uvs.size() * sizeof(Vector2)), uvs.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(ShaderNames::kUvLocation);
  glVertexAttribPointer(ShaderNames::kUvLocation, 2, GL_FLOAT, GL_FALSE, sizeof(Vector2), nullptr);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_.get());
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
               indices.data(), GL_STATIC_DRAW);
  // Released before any buffer is unbound. The index binding belongs to the vertex array, so
  // clearing GL_ELEMENT_ARRAY_BUFFER while it is bound would leave it without indices.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Read here rather than at the top, since RecalculateNormals() above may have raised it. An
  // earlier value would make the next call upload everything again.
  uploadedVersion_ = version_;
  return true;
}

std::shared_ptr<Mesh> Mesh::Quad() {
  auto m = std::make_shared<Mesh>();
  m->name = "Quad";
  m->vertices = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  m->normals.assign(4, Vector3{0, 0, -1});
  m->uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Counter-clockwise seen from -z. For the first triangle (c-a) x (b-a) is (1,1,0) x (1,0,0) =
  // (0,0,-1), which agrees with the normals set above.
  m->indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// Faces share no corners, because each needs its own normal and uv: 24 vertices and 36 indices in
// all.
std::shared_ptr<Mesh> Mesh::Cube() {
  auto m = std::make_shared<Mesh>();
  m->name = "Cube";
  // Each face: a quad seen from outside, counter-clockwise, built from its normal.
  const Vector3 dirs[6] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (const Vector3& n : dirs) {
    // up must not be parallel to n, or right would be zero and the face would collapse to a line.
    // The top and bottom faces therefore use z.
    const Vector3 up = std::abs(n.y) > 0.5f ? Vector3{0, 0, 1} : Vector3{0, 1, 0};
    // Seen from outside (looking along -n), screen right is up x (-n) = n x up in this frame,
    // so the winding below is counter-clockwise from outside.
    const Vector3 right = Vector3::Cross(n, up);
    // First vertex of this face: the third face starts at 8 and gets indices 8, 9, 10, 8, 10, 11.
    const auto base = static_cast<std::uint32_t>(m->vertices.size());
    const Vector3 c = n * 0.5f;
    m->vertices.push_back(c - right * 0.5f - up * 0.5f);
    m->vertices.push_back(c + right * 0.5f - up * 0.5f);
    m->vertices.push_back(c + right * 0.5f + up * 0.5f);
    m->vertices.push_back(c - right * 0.5f + up * 0.5f);
    for (int k = 0; k < 4; ++k) m->normals.push_back(n);
    m->uv.insert(m->uv.end(), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    m->indices.insert(m->indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  return m;
}

// ---- MeshDeformer ----

void MeshDeformer::Reset(const Mesh& mesh) {
  // A plain pointer, so the mesh has to outlive its use here. The arrays below are sized from its
  // present vertices and shapes; call Reset() again when either count changes, since the later
  // steps index them by the mesh's own shape list.
  mesh_ = &mesh;
  base_ = mesh.InterleavedBase();
  blended_ = base_;
  skinned_.assign(base_.size(), 0.0f);
  // All zero, to match blended_ being a plain copy of the base. ApplyBlendShapes() adds
  // differences from these values.
  applied_.assign(mesh.blendShapeCount(), 0.0f);
  updatesSinceRebuild_ = 0;
  packed_.assign(mesh.blendShapeCount(), {});
  for (int s = 0; s < mesh.blendShapeCount(); ++s) {
    const BlendShape& shape = mesh.GetBlendShape(s);
    auto& out = packed_[s];
    out.resize(shape.vertices.size());
    for (std::size_t i = 0; i < shape.vertices.size(); ++i) {
      const Vector3 p = shape.deltaPositions[i];
      const Vector3 n = i < shape.deltaNormals.size() ? shape.deltaNormals[i] : Vector3{};
      out[i] = PackedDelta{shape.vertices[i], {p.x, p.y, p.z, n.x, n.y, n.z}};
    }
  }
}

namespace {
// Four- and two-wide float vectors (SSE on x86, NEON on ARM) for the blend-shape loop: each
// entry updates its vertex's six floats with one 4-wide and one 2-wide read-modify-write.
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));

// An entry's deltas: position xyz and normal x, then normal yz.
inline void ReadDelta(const float* delta, Float4& d4, Float2& d2) {
  // memcpy because delta follows a 4-byte vertex number and so need not have the 16-byte alignment
  // that a direct Float4 read expects.
  std::memcpy(&d4, delta, sizeof(d4));
  std::memcpy(&d2, delta + 4, sizeof(d2));
}

// vertex[0..5] += (d4, d2) * factor
inline void AddDelta(float* vertex, Float4 d4, Float2 d2, Float4 f4, Float2 f2) {
  Float4 o4;
  Float2 o2;
  std::memcpy(&o4, vertex, sizeof(o4));
  std::memcpy(&o2, vertex + 4, sizeof(o2));
  o4 += d4 * f4;
  o2 += d2 * f2;
  // The two writes cover this vertex's 24 bytes and nothing beyond, so the last vertex needs no
  // padding after it.
  std::memcpy(vertex, &o4, sizeof(o4));
  std::memcpy(vertex + 4, &o2, sizeof(o2));
}
}  // namespace

// factor is a fraction, not a 0..100 weight: callers multiply by 0.01 first. A negative one takes
// part of a shape back out.
void MeshDeformer::AddShape(std::size_t shape, float factor) {
  float* out = blended_.data();
  const PackedDelta* e = packed_[shape].data();
  const std::size_t n = packed_[shape].size();
  const Float4 f4 = {factor, factor, factor, factor};
  const Float2 f2 = {factor, factor};
  // Entries go four at a time with their deltas read first: the vertex updates of a block then
  // overlap instead of each waiting for the one before. Updates stay in entry order, so a
  // vertex listed twice still gets both.
  constexpr std::size_t kBlock = 4;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    Float4 d4[kBlock];
    Float2 d2[kBlock];
    float* o[kBlock];
    for (std::size_t k = 0; k < kBlock; ++k) {
      o[k] = out + static_cast<std::size_t>(e[i + k].vertex) * 6;
      ReadDelta(e[i + k].delta, d4[k], d2[k]);
    }
    for (std::size_t k = 0; k < kBlock; ++k) AddDelta(o[k], d4[k], d2[k], f4, f2);
  }
  // The up to three entries left over: a shape with 10 runs two blocks, then entries 8 and 9 here.
  for (; i < n; ++i) {
    Float4 d4;
    Float2 d2;
    ReadDelta(e[i].delta, d4, d2);
    AddDelta(out + static_cast<std::size_t>(e[i].vertex) * 6, d4, d2, f4, f2);
  }
}

void MeshDeformer::Rebuild(std::span<const float> weights) {
  std::memcpy(blended_.data(), base_.data(), base_.size() * sizeof(float));
  const auto& shapes = mesh_->blendShapes();
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const float w = s < weights.size() ? weights[s] : 0.0f;
    // Recorded for zero weights too, so later differences start from what the array really holds.
    applied_[s] = w;
    if (w != 0.0f) AddShape(s, w * 0.01f);
  }
  updatesSinceRebuild_ = 0;
  ++rebuilds_;
}

// Counts the changed weights first, then chooses between a full rebuild and adding differences.
// Moving a weight from 30 to 80 adds 0.5 of the shape's deltas.
bool MeshDeformer::ApplyBlendShapes(std::span<const float> weights) {
  if (!mesh_) return false;
  const auto& shapes = mesh_->blendShapes();
  bool anyNonZero = false;
  int changed = 0;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const float w = s < weights.size() ? weights[s] : 0.0f;
    anyNonZero |= w != 0.0f;
    changed += w != applied_[s];
  }
  if (changed == 0) return false;
  // Back at rest, or enough small steps taken: start again from the base so no rounding
  // error survives.
  if (!anyNonZero || updatesSinceRebuild_ + changed > kRebuildAfterUpdates) {
    // The limit counts shape changes, not calls: with 10 shapes moving each time, 102 calls reach
    // 1020 and the next, at 1030, rebuilds.
    Rebuild(weights);
    return true;
  }
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const float w = s < weights.size() ? weights[s] : 0.0f;
    if (w == applied_[s]) continue;
    AddShape(s, (w - applied_[s]) * 0.01f);
    applied_[s] = w;
  }
  updatesSinceRebuild_ += changed;
  return true;
}

// Blends the bone matrices first, then transforms each vertex once. Weights 0.75 and 0.25 on two
// bones make m three quarters of the first matrix plus one quarter of the second.
void MeshDeformer::ApplySkin(std::span<const Matrix4x4> skinMatrices) {
  // Also stops for a mesh without bone weights; skinned_ then keeps what it held.
  if (!mesh_ || mesh_->boneWeights.size() * 6 != blended_.size()) return;
  const BoneWeight* bw = mesh_->boneWeights.data();
  const std::size_t count = mesh_->boneWeights.size();
  const std::size_t bones = skinMatrices.size();
  for (std::size_t v = 0; v < count; ++v) {
    float m[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 3x4, column-major rows 0..2
    float total = 0;
    for (int k = 0; k < 4; ++k) {
      const float w = bw[v].weight[k];
      if (w == 0.0f || bw[v].boneIndex[k] >= bones) continue;
      const float* s = skinMatrices[bw[v].boneIndex[k]].m;
      for (int c = 0; c < 4; ++c) {
        m[c * 3 + 0] += s[c * 4 + 0] * w;
        m[c * 3 + 1] += s[c * 4 + 1] * w;
        m[c * 3 + 2] += s[c * 4 + 2] * w;
      }
      // Tells only whether an influence counted. Nothing is divided by it, so weights are expected
      // to sum to 1.
      total += w;
    }
    const float* in = &blended_[v * 6];
    float* out = &skinned_[v * 6];
    // Without a usable bone m is all zero and would send the vertex to the origin, so the blended
    // values are copied instead.
    if (total <= 0.0f) {
      std::memcpy(out, in, 6 * sizeof(float));
      continue;
    }
    const float x = in[0], y = in[1], z = in[2];
    out[0] = m[0] * x + m[3] * y + m[6] * z + m[9];
    out[1] = m[1] * x + m[4] * y + m[7] * z + m[10];
    out[2] = m[2] * x + m[5] * y + m[8] * z + m[11];
    const float nx = in[3], ny = in[4], nz = in[5];
    // A normal is a direction, so the translation in m[9..11] is left out. Its length is not
    // restored here.
    out[3] = m[0] * nx + m[3] * ny + m[6] * nz;
    out[4] = m[1] * nx + m[4] * ny + m[7] * nz;
    out[5] = m[2] * nx + m[5] * ny + m[8] * nz;
  }
}

}  // namespace engine
