// Morph targets as blend shapes: every vertex a target moves (by its position or its normal)
// and only those, wherever it lies among the vertices that stay put, for dense float deltas
// read where they lie, quantized and sparse ones read through a copy, and targets without
// normals; two primitives merge into one shape. The face of a real avatar has more delta
// bytes than the importer scans on one thread, so one file here has too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/assets/BundleContent.h"
#include "engine/assets/GlbContainer.h"

namespace engine {
namespace {

using nlohmann::json;

// A vertex count that is a multiple of 3 (the primitives draw their vertices in order) and
// leaves a few vertices past the last whole block of 16.
constexpr std::size_t kVertices = 20007;

// Dense deltas for each vertex, xyz, in glTF space.
using Deltas = std::vector<float>;

enum class Storage { Float, NormalizedShort, Sparse };

struct Target {
  Deltas positions;
  Deltas normals;  // empty: the target has no NORMAL
  Storage storage = Storage::Float;
};

// Builds the file: one mesh of two primitives over the same vertices, every target on both.
class MorphFile {
 public:
  std::vector<std::uint8_t> Build(const std::vector<Target>& targets) {
    std::vector<float> positions(kVertices * 3);
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<float>(i % 97) * 0.01f;
    const int position = Floats(positions, "VEC3");
    json morphs = json::array();
    for (const Target& t : targets) {
      json target = {{"POSITION", Accessor(t.positions, t.storage)}};
      if (!t.normals.empty()) target["NORMAL"] = Accessor(t.normals, t.storage);
      morphs.push_back(target);
    }
    json primitive = {{"attributes", {{"POSITION", position}}}, {"targets", morphs}};
    json root = {{"asset", {{"version", "2.0"}}},
                 {"scene", 0},
                 {"scenes", {{{"nodes", {0}}}}},
                 {"nodes", {{{"mesh", 0}}}},
                 {"meshes", {{{"name", "face"}, {"primitives", {primitive, primitive}}}}},
                 {"accessors", accessors_},
                 {"bufferViews", views_},
                 {"buffers", {{{"byteLength", bin_.size()}}}}};
    return glb::Build(root.dump(), bin_);
  }

  // A VEC2 accessor, for a target that names one where a VEC3 belongs.
  int Vec2s(std::size_t count) { return Floats(std::vector<float>(count * 2, 0.5f), "VEC2"); }

 private:
  int View(const void* data, std::size_t bytes) {
    while (bin_.size() % 4) bin_.push_back(0);
    const std::size_t offset = bin_.size();
    bin_.resize(offset + bytes);
    std::memcpy(bin_.data() + offset, data, bytes);
    views_.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}});
    return static_cast<int>(views_.size()) - 1;
  }
  int Add(json accessor) {
    accessors_.push_back(std::move(accessor));
    return static_cast<int>(accessors_.size()) - 1;
  }
  int Floats(const std::vector<float>& values, const char* type) {
    const std::size_t comps = std::string(type) == "VEC2" ? 2 : 3;
    return Add({{"bufferView", View(values.data(), values.size() * sizeof(float))},
                {"componentType", 5126},
                {"count", values.size() / comps},
                {"type", type}});
  }
  int Accessor(const Deltas& d, Storage storage) {
    if (storage == Storage::Float) return Floats(d, "VEC3");
    if (storage == Storage::NormalizedShort) {
      std::vector<std::int16_t> q(d.size());
      for (std::size_t i = 0; i < d.size(); ++i) q[i] = static_cast<std::int16_t>(std::lround(d[i] * 32767.0f));
      return Add({{"bufferView", View(q.data(), q.size() * sizeof(std::int16_t))},
                  {"componentType", 5122},
                  {"normalized", true},
                  {"count", kVertices},
                  {"type", "VEC3"}});
    }
    std::vector<std::uint32_t> indices;
    std::vector<float> values;
    for (std::size_t v = 0; v < kVertices; ++v)
      if (d[v * 3] != 0 || d[v * 3 + 1] != 0 || d[v * 3 + 2] != 0) {
        indices.push_back(static_cast<std::uint32_t>(v));
        values.insert(values.end(), &d[v * 3], &d[v * 3 + 3]);
      }
    return Add({{"componentType", 5126},
                {"count", kVertices},
                {"type", "VEC3"},
                {"sparse",
                 {{"count", indices.size()},
                  {"indices", {{"bufferView", View(indices.data(), indices.size() * 4)}, {"componentType", 5125}}},
                  {"values", {{"bufferView", View(values.data(), values.size() * sizeof(float))}}}}}});
  }

  std::vector<std::uint8_t> bin_;
  json accessors_ = json::array();
  json views_ = json::array();
};

Deltas Zeros() { return Deltas(kVertices * 3, 0.0f); }

// A delta a normalized short holds exactly: the importer reads 4096 back as 4096 / 32767.
constexpr float kShortExact = 4096.0f / 32767.0f;

// Deltas of `value` on component `axis` of each listed vertex.
Deltas MovedAt(std::initializer_list<std::size_t> vertices, int axis = 1, float value = 0.125f) {
  Deltas d = Zeros();
  for (std::size_t v : vertices) d[v * 3 + axis] = value;
  return d;
}

// Runs of moved vertices with gaps between them, as a face shape moves a region.
Deltas Regions(std::mt19937& rng) {
  Deltas d = Zeros();
  std::uniform_int_distribution<std::size_t> start(0, kVertices - 1), length(1, 300);
  for (int r = 0; r < 6; ++r) {
    const std::size_t first = start(rng), last = std::min(kVertices, first + length(rng));
    for (std::size_t v = first; v < last; ++v) d[v * 3 + v % 3] = static_cast<float>(v % 7 + 1) / 64.0f;
  }
  return d;
}

// Vertex v of a shape, as the importer keeps it: moved past `base`, z negated.
struct Expected {
  std::vector<std::uint32_t> vertices;
  std::vector<Vector3> positions, normals;
};

Expected Reference(const Target& t) {
  Expected e;
  for (std::uint32_t base : {0u, static_cast<std::uint32_t>(kVertices)})
    for (std::size_t v = 0; v < kVertices; ++v) {
      const float* p = &t.positions[v * 3];
      const float* n = t.normals.empty() ? nullptr : &t.normals[v * 3];
      const bool moved = p[0] != 0 || p[1] != 0 || p[2] != 0 || (n && (n[0] != 0 || n[1] != 0 || n[2] != 0));
      if (!moved) continue;
      e.vertices.push_back(base + static_cast<std::uint32_t>(v));
      e.positions.push_back({p[0], p[1], -p[2]});
      e.normals.push_back(n ? Vector3{n[0], n[1], -n[2]} : Vector3{});
    }
  return e;
}

std::shared_ptr<BundleContent> Parse(const std::vector<std::uint8_t>& bytes, std::string* error) {
  std::vector<std::string> warnings, imageErrors;
  return ParseGlb(bytes, error, &warnings, &imageErrors);
}

TEST(MorphTargetImportTest, EveryMovedVertexBecomesPartOfItsBlendShape) {
  std::mt19937 rng(11);
  std::vector<Target> targets = {
      // Block edges, the last whole block's end, and vertices past it.
      {MovedAt({0, 15, 16, 31, 20000, 20006}), Zeros()},
      // One vertex moved by its normal alone; one whose deltas are negative zeros (it stays).
      {MovedAt({40}), MovedAt({5000}, 2)},
      {Zeros(), Zeros()},
      {MovedAt({7, 19999}), {}},  // no NORMAL
      {MovedAt({3, 17, 20005}, 0, kShortExact), MovedAt({18}, 2, -kShortExact), Storage::NormalizedShort},
      {MovedAt({1, 2, 20004}), {}, Storage::Sparse},
  };
  for (float& x : targets[2].positions) x = -0.0f;
  targets[1].normals[77 * 3] = -0.0f;
  // Enough dense targets that their deltas are scanned side by side.
  while (targets.size() < 16) targets.push_back({Regions(rng), Regions(rng)});

  std::string error;
  auto content = Parse(MorphFile().Build(targets), &error);
  ASSERT_NE(content, nullptr) << error;
  ASSERT_EQ(content->meshes.size(), 1u);
  const Mesh& mesh = *content->meshes[0].mesh;
  ASSERT_EQ(mesh.blendShapeCount(), static_cast<int>(targets.size()));
  for (std::size_t t = 0; t < targets.size(); ++t) {
    SCOPED_TRACE("target " + std::to_string(t));
    const BlendShape& shape = mesh.GetBlendShape(static_cast<int>(t));
    const Expected e = Reference(targets[t]);
    EXPECT_EQ(shape.vertices, e.vertices);
    EXPECT_EQ(shape.deltaPositions, e.positions);
    EXPECT_EQ(shape.deltaNormals, e.normals);
  }
}

TEST(MorphTargetImportTest, ABadTargetAfterManySoundOnesRefusesTheFile) {
  std::mt19937 rng(5);
  std::vector<Target> targets;
  while (targets.size() < 12) targets.push_back({Regions(rng), Regions(rng)});
  MorphFile file;
  const int vec2 = file.Vec2s(kVertices);
  auto bytes = file.Build(targets);
  // The last target's NORMAL names the VEC2 accessor.
  glb::Container c;
  std::string why;
  ASSERT_TRUE(glb::Parse(bytes, &c, &why)) << why;
  json root = json::parse(c.json);
  for (auto& primitive : root["meshes"][0]["primitives"]) primitive["targets"].back()["NORMAL"] = vec2;

  std::string error;
  EXPECT_EQ(Parse(glb::Build(root.dump(), c.bin), &error), nullptr);
  EXPECT_EQ(error, "mesh 'face' primitive 0: bad morph target 11: accessor " + std::to_string(vec2) +
                       " has 2 components, expected 3");
}

}  // namespace
}  // namespace engine
