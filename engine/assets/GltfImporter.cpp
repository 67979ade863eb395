// glTF 2.0 (GLB) to engine data. See AssetBundle.h for the coordinate conversion.
#include <tiny_gltf.h>

#include <algorithm>
#include <thread>
#include <functional>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <set>

#include "engine/assets/BundleContent.h"
#include "engine/assets/GlbContainer.h"
#include "engine/assets/GltfAccessors.h"
#include "engine/assets/ImportLimits.h"
#include "engine/assets/ImportThreads.h"
#include "engine/assets/MeshoptDecode.h"
#include "engine/core/Log.h"
#include "engine/render/GlContext.h"
#include "engine/render/Shader.h"

namespace engine {
namespace {

using tinygltf::Model;

// ---- accessors ----

using gltf::ReadFloats;
using gltf::ReadUInts;

bool ReadFloatsExact(const Model& model, int index, int wanted, std::vector<float>* out, std::string* error) {
  int comps = 0;
  if (!ReadFloats(model, index, out, &comps, error)) return false;
  if (comps != wanted)
    return *error = "accessor " + std::to_string(index) + " has " + std::to_string(comps) + " components, expected " +
                    std::to_string(wanted), false;
  return true;
}

// ---- conversion helpers ----

Vector3 FlipZ(const float* p) { return {p[0], p[1], -p[2]}; }

Matrix4x4 MirrorZ(const Matrix4x4& m) {
  Matrix4x4 r = m;
  const float s[4] = {1, 1, -1, 1};
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) r.at(row, col) = m.at(row, col) * s[row] * s[col];
  return r;
}

Quaternion FromRotationMatrix(const float r[3][3]) {  // r[row][col]
  Quaternion q;
  const float trace = r[0][0] + r[1][1] + r[2][2];
  if (trace > 0) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q.w = 0.25f * s;
    q.x = (r[2][1] - r[1][2]) / s;
    q.y = (r[0][2] - r[2][0]) / s;
    q.z = (r[1][0] - r[0][1]) / s;
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const float s = std::sqrt(1.0f + r[0][0] - r[1][1] - r[2][2]) * 2.0f;
    q.w = (r[2][1] - r[1][2]) / s;
    q.x = 0.25f * s;
    q.y = (r[0][1] + r[1][0]) / s;
    q.z = (r[0][2] + r[2][0]) / s;
  } else if (r[1][1] > r[2][2]) {
    const float s = std::sqrt(1.0f + r[1][1] - r[0][0] - r[2][2]) * 2.0f;
    q.w = (r[0][2] - r[2][0]) / s;
    q.x = (r[0][1] + r[1][0]) / s;
    q.y = 0.25f * s;
    q.z = (r[1][2] + r[2][1]) / s;
  } else {
    const float s = std::sqrt(1.0f + r[2][2] - r[0][0] - r[1][1]) * 2.0f;
    q.w = (r[1][0] - r[0][1]) / s;
    q.x = (r[0][2] + r[2][0]) / s;
    q.y = (r[1][2] + r[2][1]) / s;
    q.z = 0.25f * s;
  }
  return q;
}

// Splits an (engine-space) affine matrix without shear into translation, rotation, scale.
void Decompose(const Matrix4x4& m, NodeDesc* n) {
  n->position = {m.at(0, 3), m.at(1, 3), m.at(2, 3)};
  Vector3 cols[3];
  for (int c = 0; c < 3; ++c) cols[c] = {m.at(0, c), m.at(1, c), m.at(2, c)};
  Vector3 s{cols[0].Magnitude(), cols[1].Magnitude(), cols[2].Magnitude()};
  if (Vector3::Dot(Vector3::Cross(cols[0], cols[1]), cols[2]) < 0) s.x = -s.x;
  float r[3][3];
  for (int c = 0; c < 3; ++c) {
    const float len = c == 0 ? s.x : (c == 1 ? s.y : s.z);
    for (int row = 0; row < 3; ++row) r[row][c] = std::abs(len) > 1e-12f ? cols[c][row] / len : (row == c ? 1.0f : 0.0f);
  }
  n->scale = s;
  n->rotation = FromRotationMatrix(r);
}

std::vector<std::string> TargetNames(const tinygltf::Mesh& mesh) {
  std::vector<std::string> names;
  auto collect = [&](const tinygltf::Value& extras) {
    if (!extras.IsObject() || !extras.Has("targetNames")) return false;
    const auto& list = extras.Get("targetNames");
    if (!list.IsArray()) return false;
    for (std::size_t i = 0; i < list.ArrayLen(); ++i)
      names.push_back(list.Get(static_cast<int>(i)).IsString() ? list.Get(static_cast<int>(i)).Get<std::string>() : "");
    return true;
  };
  if (!collect(mesh.extras) && !mesh.primitives.empty()) collect(mesh.primitives[0].extras);
  return names;
}

// UV transform of KHR_texture_transform (in glTF's top-left UV space).
struct UvTransform {
  float offset[2] = {0, 0};
  float scale[2] = {1, 1};
  float rotation = 0;
  bool identity = true;
  Vector2 Apply(float u, float v) const {
    if (identity) return {u, v};
    const float su = u * scale[0], sv = v * scale[1];
    const float c = std::cos(rotation), s = std::sin(rotation);
    return {c * su + s * sv + offset[0], -s * su + c * sv + offset[1]};
  }
};

UvTransform TextureTransform(const Model& model, int materialIndex) {
  UvTransform t;
  if (materialIndex < 0 || materialIndex >= static_cast<int>(model.materials.size())) return t;
  const auto& info = model.materials[materialIndex].pbrMetallicRoughness.baseColorTexture;
  auto it = info.extensions.find("KHR_texture_transform");
  if (it == info.extensions.end() || !it->second.IsObject()) return t;
  const auto& ext = it->second;
  auto pair = [&](const char* key, float* out) {
    if (!ext.Has(key)) return;
    const auto& a = ext.Get(key);
    if (a.IsArray() && a.ArrayLen() == 2) {
      out[0] = static_cast<float>(a.Get(0).GetNumberAsDouble());
      out[1] = static_cast<float>(a.Get(1).GetNumberAsDouble());
    }
  };
  pair("offset", t.offset);
  pair("scale", t.scale);
  if (ext.Has("rotation")) t.rotation = static_cast<float>(ext.Get("rotation").GetNumberAsDouble());
  t.identity = false;
  return t;
}

// ---- meshes ----

std::size_t CountOf(const Model& model, int accessor) {
  return accessor >= 0 && accessor < static_cast<int>(model.accessors.size()) ? model.accessors[accessor].count : 0;
}

// Room for what the mesh's drawable primitives hold, from the accessors' counts (already held
// to the file's caps), so the arrays grow once.
void ReserveFor(const Model& model, const tinygltf::Mesh& gm, Mesh& mesh) {
  std::size_t vertices = 0, indices = 0;
  for (const auto& prim : gm.primitives) {
    if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) continue;
    const auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end()) continue;
    const std::size_t count = CountOf(model, pos->second);
    vertices += count;
    indices += prim.indices >= 0 ? CountOf(model, prim.indices) : count;
  }
  vertices = std::min(vertices, import::kMaxMeshVertices);
  mesh.vertices.reserve(vertices);
  mesh.normals.reserve(vertices);
  mesh.uv.reserve(vertices);
  mesh.boneWeights.reserve(vertices);
  mesh.indices.reserve(std::min(indices, import::kMaxMeshIndices));
}

// Accessor `index` as `wanted` floats per element in *out (*count elements): where they lie
// in the buffer when it holds them so, else read into `scratch`. The bytes need not be
// aligned. False, with the error ReadFloatsExact gives, when the accessor cannot be read so.
bool FloatsOf(const Model& model, int index, int wanted, std::vector<float>& scratch, const std::uint8_t** out,
              std::size_t* count, std::string* error) {
  if (const std::uint8_t* p = gltf::PackedFloats(model, index, wanted, count)) return *out = p, true;
  if (!ReadFloatsExact(model, index, wanted, &scratch, error)) return false;
  *out = reinterpret_cast<const std::uint8_t*>(scratch.data());
  *count = scratch.size() / static_cast<std::size_t>(wanted);
  return true;
}

// Appends `count` glTF vec3s at `xyz` (not necessarily aligned) to `out` in engine space.
void AppendFlippedZ(const std::uint8_t* xyz, std::size_t count, std::vector<Vector3>& out) {
  const std::size_t start = out.size();
  out.resize(start + count);
  Vector3* o = out.data() + start;
  for (std::size_t v = 0; v < count; ++v) {
    float f[3];
    std::memcpy(f, xyz + v * sizeof f, sizeof f);
    o[v] = FlipZ(f);
  }
}

// Appends a primitive's indices, moved past the `base` vertices before it, to `out`; false
// (and `out` as it was) when one lies outside the primitive's `count` vertices. The check
// rides along with the copy as a running maximum, so the loop has no branch.
bool AppendIndices(const std::vector<std::uint32_t>& idx, std::size_t count, std::uint32_t base,
                   std::vector<std::uint32_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + idx.size());
  std::uint32_t* o = out.data() + start;
  std::uint32_t highest = 0;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    highest = std::max(highest, idx[k]);
    // Order kept: negating z while moving to a left-handed frame leaves the on-screen
    // order of the corners as it was (counter-clockwise front faces on both sides).
    o[k] = base + idx[k];
  }
  if (idx.empty() || highest < count) return true;
  out.resize(start);
  return false;
}

// The float at `p` as its bits, with the sign left out: zero for 0 and -0 alone.
std::uint32_t MagnitudeBits(const std::uint8_t* p) {
  std::uint32_t bits;
  std::memcpy(&bits, p, sizeof bits);
  return bits & 0x7fffffffu;
}

Vector3 FlippedZAt(const std::uint8_t* p) {
  float xyz[3];
  std::memcpy(xyz, p, sizeof xyz);
  return FlipZ(xyz);
}

// Whether the `Bytes` bytes at `p` (whole floats, not necessarily aligned) hold zeros of
// either sign alone. Read 8 bytes at a time, so the compiler keeps it in vector registers.
template <std::size_t Bytes>
bool AllZeroFloats(const std::uint8_t* p) {
  static_assert(Bytes % 8 == 0);
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < Bytes; i += 8) {
    std::uint64_t two;
    std::memcpy(&two, p + i, sizeof two);
    any |= two;
  }
  return (any & 0x7fffffff7fffffffull) == 0;
}

// The vertices a morph target moves, with their deltas in engine space: the first `count`
// entries of each array. The arrays grow with the most vertices a target moves, not with
// its vertex count, and are reused from target to target.
struct MovedVertices {
  std::vector<std::uint32_t> vertices;
  std::vector<Vector3> deltaPositions, deltaNormals;
  std::size_t count = 0;

  // Looks at each vertex in [first, last) and keeps those whose deltas are not all zero.
  // No branch: each vertex is written at `count`, and `count` moves on past the kept ones.
  void Scan(const std::uint8_t* dp, const std::uint8_t* dn, std::size_t first, std::size_t last) {
    constexpr std::size_t kVec3 = 3 * sizeof(float);
    MakeRoom(last - first);
    for (std::size_t v = first; v < last; ++v) {
      const std::uint8_t* d = dp + v * kVec3;
      const std::uint8_t* e = dn + v * kVec3;
      const std::uint32_t any = MagnitudeBits(d) | MagnitudeBits(d + 4) | MagnitudeBits(d + 8) | MagnitudeBits(e) |
                                MagnitudeBits(e + 4) | MagnitudeBits(e + 8);
      vertices[count] = static_cast<std::uint32_t>(v);
      deltaPositions[count] = FlippedZAt(d);
      deltaNormals[count] = FlippedZAt(e);
      count += any != 0;
    }
  }

 private:
  void MakeRoom(std::size_t more) {
    if (vertices.size() >= count + more) return;
    const std::size_t size = std::max(count + more, 2 * vertices.size());
    vertices.resize(size);
    deltaPositions.resize(size);
    deltaNormals.resize(size);
  }
};

// Appends the vertices a morph target moves (sparse, in vertex order) to `shape`. `dp` and
// `dn` are the target's dense deltas, count * 3 floats each (zeros for a missing one), in
// bytes that need not be aligned. Most vertices of a face shape stay put, in runs, and the
// deltas of a large face are more than the caches hold, so the target is read once: a block
// of vertices that all stay put is passed over with a few wide reads, and the vertices of
// the other blocks are taken, deltas and all, while their bytes are at hand.
void AppendMorphTarget(const std::uint8_t* dp, const std::uint8_t* dn, std::size_t count, std::uint32_t base,
                       MovedVertices& moved, BlendShape& shape) {
  constexpr std::size_t kVec3 = 3 * sizeof(float);
  constexpr std::size_t kBlock = 16;  // vertices
  moved.count = 0;
  std::size_t block = 0;
  for (; block + kBlock <= count; block += kBlock) {
    const std::size_t at = block * kVec3;
    if (AllZeroFloats<kBlock * kVec3>(dp + at) && AllZeroFloats<kBlock * kVec3>(dn + at)) continue;
    moved.Scan(dp, dn, block, block + kBlock);
  }
  moved.Scan(dp, dn, block, count);
  const std::size_t n = moved.count;
  shape.vertices.reserve(shape.vertices.size() + n);
  for (std::size_t k = 0; k < n; ++k) shape.vertices.push_back(base + moved.vertices[k]);
  shape.deltaPositions.reserve(shape.deltaPositions.size() + n);
  shape.deltaPositions.insert(shape.deltaPositions.end(), moved.deltaPositions.begin(), moved.deltaPositions.begin() + n);
  shape.deltaNormals.reserve(shape.deltaNormals.size() + n);
  shape.deltaNormals.insert(shape.deltaNormals.end(), moved.deltaNormals.begin(), moved.deltaNormals.begin() + n);
}

struct MeshBuild {
  const Model& model;
  std::vector<std::string>* warnings;
  std::string error;
  // Accessor reads go through these, so a file's meshes allocate them once.
  std::vector<float> positions, normals, uvs, colors, weights, deltaPositions, deltaNormals, zeroDeltas;
  std::vector<std::uint32_t> joints, indices;
  std::vector<MovedVertices> moved = std::vector<MovedVertices>(1);  // one a thread
};

// Why an attribute does not fit its primitive: it has another number of elements.
std::string CountMismatch(const char* elements, std::size_t got, std::size_t vertices) {
  return std::to_string(got) + " " + elements + " for " + std::to_string(vertices) + " vertices";
}

// A morph target's deltas (POSITION or NORMAL) in *out: where they lie in the buffer when it
// holds them as tight floats (*inScratch false), else read into `scratch` (*inScratch true);
// `zeros` (count * 3 of them) when the target has none. False (with *error set) when they
// cannot be read or are not `count` vectors.
bool MorphDeltas(const Model& model, const std::map<std::string, int>& target, const char* name, std::size_t count,
                 std::vector<float>& zeros, std::vector<float>& scratch, const std::uint8_t** out,
                 bool* inScratch, std::string* error) {
  const auto a = target.find(name);
  std::size_t packed = 0;
  *inScratch = false;
  if (a == target.end()) {
    if (zeros.size() != count * 3) zeros.assign(count * 3, 0.0f);  // kept for the primitive's other targets
    return *out = reinterpret_cast<const std::uint8_t*>(zeros.data()), true;
  }
  if (const std::uint8_t* p = gltf::PackedFloats(model, a->second, 3, &packed); p && packed == count)
    return *out = p, true;
  if (!ReadFloatsExact(model, a->second, 3, &scratch, error)) return false;
  if (scratch.size() != count * 3)
    return *error = std::string(name) + ": " + CountMismatch("deltas", scratch.size() / 3, count), false;
  *out = reinterpret_cast<const std::uint8_t*>(scratch.data());
  *inScratch = true;
  return true;
}

// A morph target whose deltas are read where they lie (or are the shared zeros).
struct TargetInPlace {
  std::size_t target;
  const std::uint8_t *dp, *dn;
};

// Helpers for finding the moved vertices of `targets` targets of `count` vertices. The scan
// is bound by how fast memory is read, which more threads do side by side; a helper is worth
// waking for each kBytesPerHelper of deltas.
unsigned MorphHelpers(std::size_t targets, std::size_t count) {
  constexpr std::size_t kBytesPerHelper = std::size_t{4} << 20;
  const std::size_t bytes = targets * count * 6 * sizeof(float);
  if (bytes < kBytesPerHelper || targets < 2 || std::thread::hardware_concurrency() < 2) return 0;
  return static_cast<unsigned>(std::min({bytes / kBytesPerHelper, std::size_t{import::ImportThreadCount()}, targets - 1}));
}

// Runs AppendMorphTarget for each of `targets` into shapes[target], on this thread and its
// MorphHelpers: each target has a blend shape of its own. `scratch` holds one
// MovedVertices a thread.
void AppendMorphTargets(const std::vector<TargetInPlace>& targets, std::size_t count, std::uint32_t base,
                        std::vector<MovedVertices>& scratch, std::vector<BlendShape>& shapes) {
  const unsigned helpers = MorphHelpers(targets.size(), count);
  if (scratch.size() < helpers + 1) scratch.resize(helpers + 1);
  std::atomic<std::size_t> next{0};
  auto appendSome = [&](MovedVertices& moved) {
    for (std::size_t k; (k = next.fetch_add(1)) < targets.size();) {
      const TargetInPlace& t = targets[k];
      AppendMorphTarget(t.dp, t.dn, count, base, moved, shapes[t.target]);
    }
  };
  import::RunSideBySide(
      helpers,
      [&](unsigned h) {
        try {
          appendSome(scratch[h + 1]);
        } catch (...) {
          next = targets.size();  // the others stop at their next target
          throw;
        }
      },
      [&] {
        try {
          appendSome(scratch[0]);
        } catch (...) {
          next = targets.size();
          throw;
        }
      });
}

// Builds one engine mesh from glTF mesh `meshIndex` (all its primitives as sub-meshes, each
// primitive's morph targets merged by index into the mesh's blend shapes), with the bind
// poses of `skinIndex` when >= 0.
bool BuildMesh(MeshBuild& b, int meshIndex, int skinIndex, MeshDesc* out) {
  const Model& model = b.model;
  const auto& gm = model.meshes[meshIndex];
  auto mesh = std::make_shared<Mesh>();
  mesh->name = gm.name.empty() ? "mesh" + std::to_string(meshIndex) : gm.name;
  std::size_t targetCount = 0;
  for (const auto& p : gm.primitives) targetCount = std::max(targetCount, p.targets.size());
  std::vector<BlendShape> shapes(targetCount);
  bool anyMissingNormals = false, anyColors = false, anySkin = false;
  std::string& err = b.error;
  ReserveFor(model, gm, *mesh);

  for (std::size_t pi = 0; pi < gm.primitives.size(); ++pi) {
    const auto& prim = gm.primitives[pi];
    const std::string where = "mesh '" + mesh->name + "' primitive " + std::to_string(pi) + ": ";
    if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) {
      b.warnings->push_back(where + "mode " + std::to_string(prim.mode) + " is not triangles; skipped");
      continue;
    }
    auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end()) {
      b.warnings->push_back(where + "no POSITION; skipped");
      continue;
    }
    const std::uint8_t* p = nullptr;
    std::size_t count = 0;
    if (!FloatsOf(model, pos->second, 3, b.positions, &p, &count, &err)) return err = where + err, false;
    const auto base = static_cast<std::uint32_t>(mesh->vertices.size());
    if (base + count > import::kMaxMeshVertices) return err = where + "too many vertices", false;
    AppendFlippedZ(p, count, mesh->vertices);

    if (auto a = prim.attributes.find("NORMAL"); a != prim.attributes.end()) {
      const std::uint8_t* n = nullptr;
      std::size_t normalCount = 0;
      if (!FloatsOf(model, a->second, 3, b.normals, &n, &normalCount, &err)) return err = where + "bad NORMAL: " + err, false;
      if (normalCount != count) return err = where + "bad NORMAL: " + CountMismatch("normals", normalCount, count), false;
      AppendFlippedZ(n, count, mesh->normals);
    } else {
      anyMissingNormals = true;
      mesh->normals.resize(mesh->vertices.size());
    }
    const UvTransform uvt = TextureTransform(model, prim.material);
    if (auto a = prim.attributes.find("TEXCOORD_0"); a != prim.attributes.end()) {
      std::vector<float>& t = b.uvs;
      if (!ReadFloatsExact(model, a->second, 2, &t, &err)) return err = where + "bad TEXCOORD_0: " + err, false;
      if (t.size() != count * 2) return err = where + "bad TEXCOORD_0: " + CountMismatch("coordinates", t.size() / 2, count), false;
      mesh->uv.resize(base + count);
      Vector2* o = mesh->uv.data() + base;
      for (std::size_t v = 0; v < count; ++v) {
        const Vector2 uv = uvt.Apply(t[v * 2], t[v * 2 + 1]);
        o[v] = {uv.x, 1.0f - uv.y};
      }
    } else {
      mesh->uv.resize(mesh->vertices.size());
    }
    if (auto a = prim.attributes.find("COLOR_0"); a != prim.attributes.end()) {
      int comps = 0;
      std::vector<float>& col = b.colors;
      if (ReadFloats(model, a->second, &col, &comps, &err) && (comps == 3 || comps == 4) && col.size() == count * comps) {
        mesh->colors.resize(base, Color::white());
        for (std::size_t v = 0; v < count; ++v)
          mesh->colors.push_back({col[v * comps], col[v * comps + 1], col[v * comps + 2], comps == 4 ? col[v * comps + 3] : 1.0f});
        anyColors = true;
      } else {
        // Vertex colours are optional: the primitive draws white, and the reason must not
        // become part of a later attribute's refusal.
        b.warnings->push_back(where + "COLOR_0 cannot be read" + (err.empty() ? "" : " (" + err + ")") + "; drawn white");
        err.clear();
      }
    }
    if (anyColors) mesh->colors.resize(mesh->vertices.size(), Color::white());

    auto ja = prim.attributes.find("JOINTS_0");
    auto wa = prim.attributes.find("WEIGHTS_0");
    mesh->boneWeights.resize(base);
    if (ja != prim.attributes.end() && wa != prim.attributes.end()) {
      int jc = 0;
      std::vector<std::uint32_t>& joints = b.joints;
      std::vector<float>& w = b.weights;
      if (!ReadUInts(model, ja->second, &joints, &jc, &err) || !ReadFloatsExact(model, wa->second, 4, &w, &err))
        return err = where + "bad JOINTS_0/WEIGHTS_0: " + err, false;
      if (jc != 4) return err = where + "bad JOINTS_0: " + std::to_string(jc) + " components, not 4", false;
      if (joints.size() != count * 4) return err = where + "bad JOINTS_0: " + CountMismatch("joint sets", joints.size() / 4, count), false;
      if (w.size() != count * 4) return err = where + "bad WEIGHTS_0: " + CountMismatch("weight sets", w.size() / 4, count), false;
      mesh->boneWeights.resize(base + count);
      BoneWeight* o = mesh->boneWeights.data() + base;
      for (std::size_t v = 0; v < count; ++v) {
        BoneWeight& bw = o[v];
        float sum = 0;
        for (int k = 0; k < 4; ++k) {
          bw.boneIndex[k] = joints[v * 4 + k];
          bw.weight[k] = std::max(w[v * 4 + k], 0.0f);
          sum += bw.weight[k];
        }
        if (sum > 0)
          for (float& x : bw.weight) x /= sum;
      }
      anySkin = true;
    } else {
      mesh->boneWeights.resize(mesh->vertices.size());
    }

    std::vector<std::uint32_t>& idx = b.indices;
    if (prim.indices >= 0) {
      int ic = 0;
      if (!ReadUInts(model, prim.indices, &idx, &ic, &err)) return err = where + "bad indices: " + err, false;
      if (ic != 1) return err = where + "bad indices: " + std::to_string(ic) + " components, not 1", false;
    } else {
      idx.resize(count);
      for (std::size_t v = 0; v < count; ++v) idx[v] = static_cast<std::uint32_t>(v);
    }
    if (idx.size() % 3 != 0) return err = where + "index count is not a multiple of 3", false;
    if (mesh->indices.size() + idx.size() > import::kMaxMeshIndices) return err = where + "too many indices", false;
    SubMesh sub{static_cast<std::uint32_t>(mesh->indices.size()), static_cast<std::uint32_t>(idx.size())};
    if (!AppendIndices(idx, count, base, mesh->indices)) {
      const auto outside = std::find_if(idx.begin(), idx.end(), [&](std::uint32_t i) { return i >= count; });
      return err = where + "index " + std::to_string(*outside) + " is outside the primitive", false;
    }
    mesh->subMeshes.push_back(sub);
    out->materials.push_back(prim.material);

    // Deltas read into scratch are taken at once (the next target reuses it); those read in
    // place once every target is known to be sound.
    std::vector<TargetInPlace> inPlace;
    for (std::size_t ti = 0; ti < prim.targets.size(); ++ti) {
      const auto& target = prim.targets[ti];
      const std::uint8_t *dp = nullptr, *dn = nullptr;
      bool dpCopied = false, dnCopied = false;
      if (!MorphDeltas(model, target, "POSITION", count, b.zeroDeltas, b.deltaPositions, &dp, &dpCopied, &err) ||
          !MorphDeltas(model, target, "NORMAL", count, b.zeroDeltas, b.deltaNormals, &dn, &dnCopied, &err))
        return err = where + "bad morph target " + std::to_string(ti) + ": " + err, false;
      if (dpCopied || dnCopied) AppendMorphTarget(dp, dn, count, base, b.moved.front(), shapes[ti]);
      else inPlace.push_back({ti, dp, dn});
    }
    AppendMorphTargets(inPlace, count, base, b.moved, shapes);
  }
  if (mesh->vertices.empty()) return err = "mesh '" + mesh->name + "' has no drawable primitive", false;
  if (!anyColors) mesh->colors.clear();
  if (anyMissingNormals) mesh->RecalculateNormals();

  const std::vector<std::string> names = TargetNames(gm);
  for (std::size_t ti = 0; ti < shapes.size(); ++ti) {
    shapes[ti].name = ti < names.size() && !names[ti].empty() ? names[ti] : "target" + std::to_string(ti);
    mesh->AddSparseBlendShape(std::move(shapes[ti]));
  }
  for (std::size_t ti = 0; ti < targetCount; ++ti)
    out->weights.push_back(ti < gm.weights.size() ? static_cast<float>(gm.weights[ti] * 100.0) : 0.0f);

  if (skinIndex >= 0 && anySkin) {
    const auto& skin = model.skins[skinIndex];
    std::vector<float> ibm;
    if (skin.inverseBindMatrices >= 0) {
      if (!ReadFloatsExact(model, skin.inverseBindMatrices, 16, &ibm, &err)) return err = "skin: " + err, false;
      if (ibm.size() / 16 < skin.joints.size()) return err = "skin: fewer bind matrices than joints", false;
    }
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
      Matrix4x4 m;
      if (!ibm.empty()) std::memcpy(m.m, &ibm[j * 16], sizeof(m.m));
      mesh->bindPoses.push_back(MirrorZ(m));
    }
  } else {
    mesh->boneWeights.clear();
  }
  if (!mesh->Validate()) return err = "mesh '" + mesh->name + "' is inconsistent (see the log)", false;
  out->skinned = mesh->hasSkin();
  out->mesh = std::move(mesh);
  return true;
}

// ---- images ----

// An image as the glTF parser handed it over, decoded once the parse is through.
struct PendingImage {
  std::span<const std::uint8_t> view;  // a buffer view's bytes, inside the model's buffers
  std::vector<std::uint8_t> copy;      // a data: URI's bytes (the parser frees its own)
  bool fromView = false;
  std::string mimeType;
  std::span<const std::uint8_t> bytes() const { return fromView ? view : std::span<const std::uint8_t>(copy); }
  bool ktx2() const { return DetectImageFileType(bytes()) == ImageFileType::Ktx2; }
};

struct ImageSink {
  std::vector<DecodedImage> images;
  import::ImportBudget& budget;
  std::string error;  // an image that does not fit the budget refuses the file
  std::vector<std::shared_ptr<const ktx2::CompressedTexture>> compressed;
  ktx2::UploadFormats uploadFormats;
  std::vector<PendingImage> pending;  // by image index, in the order the parser met them
  std::vector<int> order;
};

// Decodes into `out` within what is left of the file's budget; false (with sink.error set)
// when the image's size does not fit what is left.
bool DecodeWithinBudget(std::span<const std::uint8_t> data, int index, ImageSink& sink, DecodedImage* out) {
  const std::string what = "image " + std::to_string(index);
  const auto pixelsLeft = static_cast<long long>(sink.budget.bytesLeft() / 4);
  *out = ImageCodec::Decode(data, {}, pixelsLeft);
  if (out->overPixelLimit && pixelsLeft < ImageCodec::kMaxPixels) return sink.error = sink.budget.TooLarge(what), false;
  return !out->ok() || sink.budget.Charge(out->rgba.size(), what, &sink.error);  // fits: held to pixelsLeft
}

// Image views were checked against their buffers (glb::CheckBuffers) before the parser got
// here, so `bytes` and `size` lie inside the file.

// KHR_texture_basisu: a KTX2 image decodes here too (on the loading thread), to compressed
// blocks the context can sample or to RGBA. One that cannot be read stays a warning, like a
// format we do not decode at all.
// Its decoded size draws on the file's budget like any other image's.
bool CaptureKtx2(ImageSink& sink, int index, const std::string& mimeType, std::span<const std::uint8_t> data) {
  ktx2::Ktx2Decoded decoded = ktx2::DecodeKtx2ForUpload(data, sink.uploadFormats);
  sink.images[index] = std::move(decoded.rgba);
  if (sink.compressed.size() < sink.images.size()) sink.compressed.resize(sink.images.size());
  sink.compressed[index] = std::move(decoded.compressed);
  DecodedImage& out = sink.images[index];
  if (!out.ok()) out.error = "unsupported image format (" + (mimeType.empty() ? std::string("KTX2") : mimeType) + "): " + out.error;
  std::size_t bytes = out.rgba.size();
  if (const auto& c = sink.compressed[index]) bytes += c->byteSize();
  return sink.budget.Charge(bytes, "image " + std::to_string(index), &sink.error);
}

bool CaptureImage(tinygltf::Image* image, const int index, std::string*, std::string*, int, int,
                  const unsigned char* bytes, int size, void* user) {
  auto* sink = static_cast<ImageSink*>(user);
  if (index < 0) return true;
  if (sink->pending.size() <= static_cast<std::size_t>(index)) sink->pending.resize(index + 1);
  PendingImage& p = sink->pending[index];
  const std::span<const std::uint8_t> data(bytes, size > 0 ? static_cast<std::size_t>(size) : 0);
  p.fromView = image->bufferView >= 0;
  if (p.fromView) p.view = data;
  else p.copy.assign(data.begin(), data.end());
  p.mimeType = image->mimeType;
  sink->order.push_back(index);
  return true;
}

// Decodes and charges image `index` as it comes in the file: `early` is its decode made
// ahead (under a smaller pixel cap), taken when it is what this decode would give. False
// when the budget refuses the file.
bool AccountImage(ImageSink& sink, int index, DecodedImage* early) {
  if (sink.images.size() <= static_cast<std::size_t>(index)) sink.images.resize(index + 1);
  const PendingImage& p = sink.pending[index];
  const std::span<const std::uint8_t> data = p.bytes();
  if (p.ktx2()) return CaptureKtx2(sink, index, p.mimeType, data);
  DecodedImage& out = sink.images[index];
  const auto pixelsLeft = static_cast<long long>(sink.budget.bytesLeft() / 4);
  const bool same = early && !early->overPixelLimit &&
                    (!early->ok() || static_cast<long long>(early->width) * early->height <= pixelsLeft);
  if (same) {
    out = std::move(*early);
    if (out.ok() && !sink.budget.Charge(out.rgba.size(), "image " + std::to_string(index), &sink.error)) return false;
  } else if (!DecodeWithinBudget(data, index, sink, &out)) {
    return false;  // the file is refused
  }
  if (!out.ok() && DetectImageFileType(data) == ImageFileType::Unknown)
    out.error = "unsupported image format" + (p.mimeType.empty() ? std::string() : " (" + p.mimeType + ")");
  return true;  // a bad image leaves its materials untextured; the model still loads
}

// Every image the parser met, in its order; false at the first one the budget refuses.
bool AccountImages(ImageSink& sink, std::vector<DecodedImage>* early) {
  for (const int index : sink.order) {
    DecodedImage* made = early && static_cast<std::size_t>(index) < early->size() ? &(*early)[index] : nullptr;
    if (!AccountImage(sink, index, made)) return false;
  }
  return true;
}

// Helpers for decoding `images` images of `bytes` compressed bytes in all while the meshes
// are built. Small images decode faster than a helper wakes, and the loading thread takes the
// images left once its meshes are built, so a helper is woken for each share of the bytes
// that is worth one, not for each image.
unsigned DecodeThreads(std::size_t images, std::size_t bytes) {
  constexpr std::size_t kBytesPerThread = 32 * 1024;
  if (bytes < kBytesPerThread) return 0;
  const std::size_t wanted = (bytes + kBytesPerThread - 1) / kBytesPerThread;
  return static_cast<unsigned>(std::min({wanted, images, std::size_t{import::ImportThreadCount()}}));
}

// Decodes the PNG, JPEG and WebP images ahead, side by side, each held to `maxPixels` (so
// that together they stay within what the file's budget leaves them); KTX2 images are left
// to AccountImage. `work` runs on this thread meanwhile, which then helps with the images
// still undone. A decode that fails for want of
// memory is left undone (AccountImage decodes it again, where such a failure is reported).
std::vector<DecodedImage> DecodeAhead(const ImageSink& sink, long long maxPixels, const std::function<void()>& work) {
  std::vector<DecodedImage> out(sink.pending.size());
  std::vector<int> todo;
  std::size_t bytes = 0;
  for (const int index : sink.order)
    if (!sink.pending[index].ktx2()) todo.push_back(index), bytes += sink.pending[index].bytes().size();
  std::atomic<std::size_t> next{0};
  auto decodeSome = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < todo.size();) {
      try {
        DecodedImage made = ImageCodec::Decode(sink.pending[todo[k]].bytes(), {}, maxPixels);
        out[todo[k]] = std::move(made);
      } catch (const std::exception&) {
        out[todo[k]] = DecodedImage{0, 0, {}, "", true};  // decoded again in AccountImage
      }
    }
  };
  const unsigned threads = DecodeThreads(todo.size(), bytes);
  if (threads == 0) decodeSome();
  import::RunSideBySide(threads, [&](unsigned) { decodeSome(); }, [&] {
    try {
      work();
    } catch (...) {
      next = todo.size();  // the helpers stop at their next image
      throw;
    }
    decodeSome();  // what the helpers have not taken yet
  });
  return out;
}

int TextureSource(const tinygltf::Texture& t) {
  if (t.source >= 0) return t.source;
  for (const char* ext : {"EXT_texture_webp", "KHR_texture_basisu", "MSFT_texture_dds"}) {
    auto it = t.extensions.find(ext);
    if (it == t.extensions.end() || !it->second.IsObject() || !it->second.Has("source")) continue;
    // Read as a double: tinygltf's int conversion of a number like 1e300 is undefined.
    const tinygltf::Value& source = it->second.Get("source");
    const double index = source.IsNumber() ? source.GetNumberAsDouble() : -1.0;
    return index >= 0 && index < 1e9 ? static_cast<int>(index) : -1;
  }
  return -1;
}

TextureWrapMode Wrap(int mode) {
  if (mode == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE) return TextureWrapMode::Clamp;
  if (mode == TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT) return TextureWrapMode::Mirror;
  return TextureWrapMode::Repeat;
}

// ---- the whole-file budget ----

std::size_t AccessorCount(const Model& model, int index) {
  return index >= 0 && index < static_cast<int>(model.accessors.size()) ? model.accessors[index].count : 0;
}

// What reading the accessor makes: 4 bytes a component, zeros included.
std::size_t AccessorBytes(const Model& model, int index) {
  if (index < 0 || index >= static_cast<int>(model.accessors.size())) return 0;
  const auto& acc = model.accessors[index];
  const int comps = std::max(tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(acc.type)), 0);
  return import::SaturatingMul(import::SaturatingMul(acc.count, static_cast<std::size_t>(comps)), 4);
}

// What BuildMesh will read and make for every (mesh, skin) pair the nodes use, summed over
// the file from the accessors' counts alone, before any of it is built. Vertices count once
// per node that shows them: each instance's renderer keeps its own deformed copy.
struct BuildCost {
  std::size_t vertices = 0, indices = 0, morphDeltas = 0, bytes = 0;

  void AddPrimitive(const Model& model, const tinygltf::Primitive& prim) {
    using import::SaturatingAdd, import::SaturatingMul;
    if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) return;  // skipped by BuildMesh
    const auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end()) return;
    const std::size_t count = AccessorCount(model, pos->second);
    vertices = SaturatingAdd(vertices, count);  // of this primitive's mesh
    const std::size_t indexCount = prim.indices >= 0 ? AccessorCount(model, prim.indices) : count;
    indices = SaturatingAdd(indices, indexCount);
    bytes = SaturatingAdd(bytes, SaturatingMul(indexCount, 4));
    morphDeltas = SaturatingAdd(morphDeltas, SaturatingMul(prim.targets.size(), count));
    for (const char* name : {"POSITION", "NORMAL", "TEXCOORD_0", "COLOR_0", "JOINTS_0", "WEIGHTS_0"})
      if (auto a = prim.attributes.find(name); a != prim.attributes.end())
        bytes = SaturatingAdd(bytes, AccessorBytes(model, a->second));
    for (const auto& target : prim.targets)
      for (const char* name : {"POSITION", "NORMAL"})
        if (auto a = target.find(name); a != target.end()) bytes = SaturatingAdd(bytes, AccessorBytes(model, a->second));
  }
};

bool CheckBuildCost(const Model& model, import::ImportBudget& budget, std::string* error) {
  BuildCost cost;
  std::size_t shownVertices = 0;
  std::vector<std::size_t> meshVertices(model.meshes.size(), 0);
  std::set<std::pair<int, int>> built;
  for (const auto& node : model.nodes) {
    if (node.mesh < 0 || node.mesh >= static_cast<int>(model.meshes.size())) continue;
    const int skin = node.skin >= 0 && node.skin < static_cast<int>(model.skins.size()) ? node.skin : -1;
    if (built.emplace(node.mesh, skin).second) {
      BuildCost mesh;
      for (const auto& prim : model.meshes[node.mesh].primitives) mesh.AddPrimitive(model, prim);
      if (skin >= 0) mesh.bytes = import::SaturatingAdd(mesh.bytes, AccessorBytes(model, model.skins[skin].inverseBindMatrices));
      meshVertices[node.mesh] = mesh.vertices;
      cost.indices = import::SaturatingAdd(cost.indices, mesh.indices);
      cost.morphDeltas = import::SaturatingAdd(cost.morphDeltas, mesh.morphDeltas);
      cost.bytes = import::SaturatingAdd(cost.bytes, mesh.bytes);
    }
    shownVertices = import::SaturatingAdd(shownVertices, meshVertices[node.mesh]);
  }
  auto over = [&](std::size_t have, std::size_t cap, const char* what) {
    if (have <= cap) return false;
    *error = "the bundle is too large: " + std::string(what) + " " + std::to_string(have) + ", more than the " +
             std::to_string(cap) + " a bundle may hold";
    return true;
  };
  if (over(shownVertices, import::kMaxBundleVertices, "its nodes show vertices:") ||
      over(cost.indices, import::kMaxBundleIndices, "its meshes hold indices:") ||
      over(cost.morphDeltas, import::kMaxBundleMorphDeltas, "its morph targets move vertices:"))
    return false;
  return budget.Charge(cost.bytes, "reading its meshes (" + std::to_string(cost.bytes) + " bytes)", error);
}

FilterMode Filter(int minFilter, int magFilter) {
  if (magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST && minFilter == TINYGLTF_TEXTURE_FILTER_NEAREST) return FilterMode::Point;
  if (minFilter == TINYGLTF_TEXTURE_FILTER_LINEAR || minFilter == TINYGLTF_TEXTURE_FILTER_NEAREST) return FilterMode::Bilinear;
  return FilterMode::Trilinear;
}

// The file as the glTF parser gets it, checked: the bytes themselves when they need no
// rewriting (packed bundles), else `*rebuilt` with the meshopt streams decoded. Empty (with
// *error set) when the file is refused.
std::span<const std::uint8_t> GltfBytes(std::span<const std::uint8_t> bytes, import::ImportBudget& budget,
                                        std::vector<std::uint8_t>* rebuilt, std::string* error) {
  glb::Chunks chunks;
  if (!glb::Split(bytes, &chunks, error)) return {};
  glb::JsonFacts facts = glb::ReadJsonFacts(chunks.json);
  if (facts.usesMeshopt) {
    glb::Container container{std::string(chunks.json), {chunks.bin.begin(), chunks.bin.end()}, chunks.hasBin};
    if (!glb::DecodeMeshopt(container, error, &budget)) return {};
    facts = glb::ReadJsonFacts(container.json);
    if (!glb::CheckSelfContained(facts, error) || !glb::CheckBuffers(facts, budget, error)) return {};
    *rebuilt = glb::Build(container.json, container.bin);
    return *rebuilt;
  }
  if (!glb::CheckSelfContained(facts, error) || !glb::CheckBuffers(facts, budget, error)) return {};
  if (chunks.canonical) return bytes;
  *rebuilt = glb::Build(chunks.json, chunks.bin);
  return *rebuilt;
}

int SkinOf(const Model& model, const tinygltf::Node& node) {
  return node.skin >= 0 && node.skin < static_cast<int>(model.skins.size()) ? node.skin : -1;
}

// One engine mesh per (glTF mesh, skin) pair the nodes use, in the order the nodes first use
// them; (*meshOfNode)[i] is node i's (-1 for none). False at the first mesh that cannot be
// built (b.error says why).
bool BuildMeshes(MeshBuild& b, std::vector<MeshDesc>* meshes, std::vector<int>* meshOfNode) {
  const Model& model = b.model;
  std::map<std::pair<int, int>, int> meshFor;
  meshOfNode->assign(model.nodes.size(), -1);
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    const auto& gn = model.nodes[i];
    if (gn.mesh < 0 || gn.mesh >= static_cast<int>(model.meshes.size())) continue;
    const auto key = std::make_pair(gn.mesh, SkinOf(model, gn));
    auto found = meshFor.find(key);
    if (found == meshFor.end()) {
      MeshDesc desc;
      if (!BuildMesh(b, key.first, key.second, &desc)) return false;
      found = meshFor.emplace(key, static_cast<int>(meshes->size())).first;
      meshes->push_back(std::move(desc));
    }
    (*meshOfNode)[i] = found->second;
  }
  return true;
}

void CheckRequiredExtensions(const Model& model, std::vector<std::string>* warnings, std::string* error) {
  for (const auto& ext : model.extensionsRequired) {
    // Geometry we cannot decode would come out as zeros: refuse the file instead.
    if (ext == "KHR_draco_mesh_compression") {
      *error = "unsupported required extension " + ext;
      return;
    }
    static const std::set<std::string> known = {"KHR_mesh_quantization", "KHR_texture_transform",
                                                "KHR_materials_unlit", "EXT_texture_webp", "KHR_texture_basisu"};
    if (!known.count(ext)) warnings->push_back("required extension " + ext + " is not supported; loading without it");
  }
}

}  // namespace

std::shared_ptr<BundleContent> ParseGlb(std::span<const std::uint8_t> bytes, std::string* error,
                                        std::vector<std::string>* warnings, std::vector<std::string>* imageErrors,
                                        std::size_t decodedBytes) {
  import::ImportBudget budget(decodedBytes);
  std::vector<std::uint8_t> rebuilt;
  const std::span<const std::uint8_t> gltf = GltfBytes(bytes, budget, &rebuilt, error);
  if (gltf.empty()) return nullptr;

  Model model;
  tinygltf::TinyGLTF loader;
  ImageSink sink{{}, budget, {}, {}, {}, {}, {}};
  // Every GLES 3 context samples ETC2; without a context textures stay CPU pixels.
  sink.uploadFormats.etc2 = GlContext::IsInitialized();
  sink.uploadFormats.astc = GlContext::supportsAstcLdr();
  loader.SetImageLoader(&CaptureImage, &sink);
  std::string err, warn;
  const bool ok = loader.LoadBinaryFromMemory(&model, &err, &warn, gltf.data(), static_cast<unsigned int>(gltf.size()), "");
  if (!warn.empty()) warnings->push_back("glTF: " + warn);
  if (!ok) {
    // The parser met these images before it stopped: one the budget refuses is the reason.
    if (!AccountImages(sink, nullptr)) return *error = sink.error, nullptr;
    *error = "invalid glTF: " + (err.empty() ? std::string("tinygltf refused the file") : err);
    while (!error->empty() && (error->back() == '\n' || error->back() == '\r')) error->pop_back();
    return nullptr;
  }

  std::vector<std::string> extensionWarnings;
  std::string extensionError;
  CheckRequiredExtensions(model, &extensionWarnings, &extensionError);

  // The meshes are built while the images decode, when the budget holds the meshes even
  // before the images: the images then decode held to what the meshes leave them. The
  // checks below still run in the order the file states its parts (images, then the
  // extensions, then the meshes), so a refused file gives the reason it always gave.
  std::vector<std::string> meshWarnings;
  MeshBuild build{model, &meshWarnings, {}};
  std::vector<MeshDesc> meshes;
  std::vector<int> meshOfNode;
  bool built = false, buildFailed = false;
  std::vector<DecodedImage> early;
  import::ImportBudget trial = budget;
  std::string ignored;
  if (extensionError.empty() && CheckBuildCost(model, trial, &ignored)) {
    const std::size_t images = std::max<std::size_t>(sink.order.size(), 1);
    const auto maxPixels = static_cast<long long>(trial.bytesLeft() / 4 / images);
    early = DecodeAhead(sink, maxPixels, [&] { buildFailed = !BuildMeshes(build, &meshes, &meshOfNode); });
    built = true;
  }
  if (!AccountImages(sink, built ? &early : nullptr)) return *error = sink.error, nullptr;
  early.clear();
  warnings->insert(warnings->end(), extensionWarnings.begin(), extensionWarnings.end());
  if (!extensionError.empty()) return *error = extensionError, nullptr;
  if (!CheckBuildCost(model, budget, error)) return nullptr;
  if (!built) buildFailed = !BuildMeshes(build, &meshes, &meshOfNode);  // not reached: the trial held less
  warnings->insert(warnings->end(), meshWarnings.begin(), meshWarnings.end());
  if (buildFailed) return *error = build.error, nullptr;

  auto content = std::make_shared<BundleContent>();
  sink.images.resize(model.images.size());
  for (std::size_t i = 0; i < model.images.size(); ++i) {
    if (!sink.images[i].ok() || sink.images[i].width == 0) {
      std::string why = sink.images[i].error.empty() ? "no image data" : sink.images[i].error;
      imageErrors->push_back("image " + std::to_string(i) + (model.images[i].name.empty() ? "" : " '" + model.images[i].name + "'") +
                             ": " + why);
      sink.images[i] = DecodedImage{0, 0, {}, why};
    }
  }
  content->images = std::move(sink.images);
  sink.compressed.resize(content->images.size());
  content->compressedImages = std::move(sink.compressed);

  for (const auto& t : model.textures) {
    TextureDesc d;
    d.image = TextureSource(t);
    if (d.image >= static_cast<int>(content->images.size())) d.image = -1;
    if (t.sampler >= 0 && t.sampler < static_cast<int>(model.samplers.size())) {
      const auto& s = model.samplers[t.sampler];
      d.wrap = Wrap(s.wrapS);
      d.filter = Filter(s.minFilter, s.magFilter);
    }
    content->textureDescs.push_back(d);
  }

  for (const auto& m : model.materials) {
    MaterialDesc d;
    d.name = m.name;
    const auto& f = m.pbrMetallicRoughness.baseColorFactor;
    if (f.size() == 4) d.baseColor = Color{float(f[0]), float(f[1]), float(f[2]), float(f[3])};
    d.texture = m.pbrMetallicRoughness.baseColorTexture.index;
    if (d.texture >= static_cast<int>(content->textureDescs.size())) d.texture = -1;
    d.blend = m.alphaMode == "BLEND";
    d.mask = m.alphaMode == "MASK";
    d.cutoff = static_cast<float>(m.alphaCutoff);
    d.doubleSided = m.doubleSided;
    d.unlit = m.extensions.count("KHR_materials_unlit") > 0;
    content->materialDescs.push_back(d);
  }

  content->meshes = std::move(meshes);
  content->nodes.resize(model.nodes.size());
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    const auto& gn = model.nodes[i];
    NodeDesc& n = content->nodes[i];
    n.name = gn.name.empty() ? "Node" + std::to_string(i) : gn.name;
    if (gn.matrix.size() == 16) {
      Matrix4x4 m;
      for (int k = 0; k < 16; ++k) m.m[k] = static_cast<float>(gn.matrix[k]);
      Decompose(MirrorZ(m), &n);
    } else {
      if (gn.translation.size() == 3)
        n.position = {float(gn.translation[0]), float(gn.translation[1]), -float(gn.translation[2])};
      if (gn.rotation.size() == 4)
        n.rotation = Quaternion{-float(gn.rotation[0]), -float(gn.rotation[1]), float(gn.rotation[2]), float(gn.rotation[3])};
      if (gn.scale.size() == 3) n.scale = {float(gn.scale[0]), float(gn.scale[1]), float(gn.scale[2])};
    }
    for (int c : gn.children)
      if (c >= 0 && c < static_cast<int>(model.nodes.size()) && c != static_cast<int>(i)) n.children.push_back(c);
    n.skin = SkinOf(model, gn);
    for (double w : gn.weights) n.weights.push_back(static_cast<float>(w * 100.0));
    n.mesh = meshOfNode[i];
  }
  for (const auto& s : model.skins) {
    SkinDesc d;
    for (int j : s.joints) d.joints.push_back(j >= 0 && j < static_cast<int>(model.nodes.size()) ? j : -1);
    d.skeleton = s.skeleton;
    content->skins.push_back(std::move(d));
  }
  for (const auto& s : model.scenes) {
    SceneDesc d;
    d.name = s.name;
    for (int r : s.nodes)
      if (r >= 0 && r < static_cast<int>(model.nodes.size())) d.roots.push_back(r);
    content->scenes.push_back(std::move(d));
  }
  if (content->scenes.empty() && !model.nodes.empty()) {
    std::vector<bool> isChild(model.nodes.size(), false);
    for (const auto& n : content->nodes)
      for (int c : n.children) isChild[c] = true;
    SceneDesc d;
    for (std::size_t i = 0; i < model.nodes.size(); ++i)
      if (!isChild[i]) d.roots.push_back(static_cast<int>(i));
    content->scenes.push_back(std::move(d));
  }
  return content;
}

namespace {
bool UploadCompressed(Texture2D& texture, const ktx2::CompressedTexture& packed) {
  std::vector<CompressedMip> mips;
  for (const auto& level : packed.levels)
    mips.push_back({static_cast<int>(level.width), static_cast<int>(level.height), level.data});
  const RenderStatus status = texture.LoadCompressed(mips, packed.glInternalFormat);
  if (!status) Log::Warning("AssetBundle: compressed texture upload failed; its materials keep the base colour: " + status.message());
  return status.ok();
}
}  // namespace

void CreateGpuAssets(BundleContent& content) {
  const bool gl = GlContext::IsInitialized();
  content.textures.assign(content.textureDescs.size(), nullptr);
  // The images go once the textures are made: the last texture made from an image takes its
  // pixels, the ones before it copy them.
  std::vector<std::size_t> lastUse(content.images.size(), content.textureDescs.size());
  for (std::size_t i = 0; i < content.textureDescs.size(); ++i)
    if (content.textureDescs[i].image >= 0) lastUse[content.textureDescs[i].image] = i;
  for (std::size_t i = 0; i < content.textureDescs.size(); ++i) {
    const TextureDesc& d = content.textureDescs[i];
    if (d.image < 0 || !content.images[d.image].ok()) continue;
    DecodedImage& img = content.images[d.image];
    auto texture = std::make_shared<Texture2D>(img.width, img.height, TextureFormat::RGBA32, true);
    texture->SetWrapMode(d.wrap);
    texture->SetFilterMode(d.filter);
    if (const auto& packed = content.compressedImages[d.image]) {
      if (!UploadCompressed(*texture, *packed)) continue;
    } else {
      const bool loaded = lastUse[d.image] == i ? texture->LoadRawTextureData(std::move(img.rgba))
                                                : texture->LoadRawTextureData(img.rgba);
      if (!loaded) continue;
      if (gl) texture->Apply(true);
    }
    content.textures[i] = std::move(texture);
  }
  content.images.clear();
  content.images.shrink_to_fit();
  content.compressedImages.clear();

  auto lit = Shader::Find("Lumo/Lit");
  auto unlit = Shader::Find("Lumo/Unlit");
  for (const MaterialDesc& d : content.materialDescs) {
    auto m = std::make_shared<Material>(d.unlit ? unlit : lit);
    m->SetName(d.name);
    m->SetColor(d.baseColor);
    if (d.texture >= 0 && content.textures[d.texture]) m->SetMainTexture(content.textures[d.texture]);
    if (d.mask) m->SetFloat(ShaderNames::kCutoff, d.cutoff);
    if (d.blend) {
      m->renderState().blend = BlendMode::AlphaBlend;
      m->renderState().depthWrite = false;
      m->SetRenderQueue(3000);
    }
    if (d.doubleSided) m->renderState().cull = CullMode::Off;
    content.materials.push_back(std::move(m));
  }
  content.defaultMaterial = std::make_shared<Material>(lit);
  content.defaultMaterial->SetName("Default");
}

}  // namespace engine
