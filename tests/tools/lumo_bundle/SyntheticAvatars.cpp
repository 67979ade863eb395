/*
 * Builds small synthetic avatar models in memory as GLB bytes, for tests that need a scan, a
 * skinned body, an anime face, a bone-named rig or a VRM file. Sphere and Box make geometry,
 * MoveWhere and MoveOne make morph deltas for it, and a Builder appends all of it to one tinygltf
 * model whose Glb() call serialises the result. Builder methods hand back indices, so parents,
 * views and materials must be added before whatever refers to them. Features the Builder does not
 * write, such as meshopt compression and VRM extensions, are added afterwards by parsing the GLB,
 * editing its JSON and rebuilding the container.
 */
#include "tests/tools/lumo_bundle/SyntheticAvatars.h"

#include <meshoptimizer.h>
#include <tiny_gltf.h>
#include <webp/encode.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "engine/assets/GlbContainer.h"
#include "engine/render/ImageCodec.h"
#include "tools/lumo-bundle/ShapeNames.h"

namespace lumo::bundle::testing {
namespace {

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Parallel arrays: vertex i owns pos[i], nrm[i] and uv[2i], uv[2i + 1]. Triangles in idx count
// from zero within this geometry, which is why Merge has to shift them.
struct Geometry {
  std::vector<V3> pos, nrm;
  std::vector<float> uv;
  std::vector<std::uint32_t> idx;
};

// Lays out (rings + 1) * (segs + 1) vertices row by row from the +y pole to the -y pole. The
// defaults give 9 * 13 = 117 vertices, and 12 by 16 gives 13 * 17 = 221; the seeds passed to
// MoveOne count along these rows.
Geometry Sphere(V3 c, float r, int rings = 8, int segs = 12) {
  Geometry g;
  for (int i = 0; i <= rings; ++i) {
    const float th = float(M_PI) * i / rings;
    // The loop runs to segs inclusive, so the first and last vertex of a row share a position but
    // carry u = 0 and u = 1. Without the repeated column the texture would run backwards across
    // the last segment.
    for (int j = 0; j <= segs; ++j) {
      const float ph = 2 * float(M_PI) * j / segs;
      const V3 n{std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
      g.nrm.push_back(n);
      g.pos.push_back({c.x + r * n.x, c.y + r * n.y, c.z + r * n.z});
      g.uv.push_back(float(j) / segs);
      g.uv.push_back(float(i) / rings);
    }
  }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segs; ++j) {
      // Here b is the vertex right below a, one full row of segs + 1 further on. With 12 segments,
      // cell i = 1, j = 2 has a = 15 and b = 28. Both triangles wind counter-clockwise seen from
      // outside.
      const std::uint32_t a = i * (segs + 1) + j, b = a + segs + 1;
      g.idx.insert(g.idx.end(), {a, a + 1, b, b, a + 1, b + 1});
    }
  return g;
}

// Axis-aligned box with centre c and half extents h. Its 8 corners are shared by all faces, so
// each normal points along the corner's diagonal instead of along a face.
Geometry Box(V3 c, V3 h) {
  Geometry g;
  for (int k = 0; k < 8; ++k) {
    // Bits 0, 1 and 2 of k choose the sign of x, y and z. Corner 5 is binary 101, so it sits at
    // +x, -y, +z.
    const V3 s{k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f};
    g.pos.push_back({c.x + s.x * h.x, c.y + s.y * h.y, c.z + s.z * h.z});
    const float l = std::sqrt(3.0f);
    g.nrm.push_back({s.x / l, s.y / l, s.z / l});
    g.uv.push_back(k & 1 ? 1.0f : 0.0f);
    g.uv.push_back(k & 2 ? 1.0f : 0.0f);
  }
  // Two triangles a face, in the order -z, +z, -y, +y, -x, +x, all wound to face outwards. The
  // table depends on the bit numbering of the corners above.
  g.idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return g;
}

// Takes a by value and returns it extended, with the vertices of b after those of a. Callers rely
// on that order to tell the parts apart by vertex index. An empty a works and yields a copy of b.
Geometry Merge(Geometry a, const Geometry& b) {
  // Must be read before the insert below, because it is the amount by which the indices of b
  // shift. Merging two boxes turns index 3 of the second into 11.
  const auto base = static_cast<std::uint32_t>(a.pos.size());
  a.pos.insert(a.pos.end(), b.pos.begin(), b.pos.end());
  a.nrm.insert(a.nrm.end(), b.nrm.begin(), b.nrm.end());
  a.uv.insert(a.uv.end(), b.uv.begin(), b.uv.end());
  for (auto i : b.idx) a.idx.push_back(base + i);
  return a;
}

// Per-target position deltas: `pick` decides which vertices move and how.
using Deltas = std::vector<V3>;
// Returns one delta per vertex, and vertices that pick rejects keep the zero default. The size has
// to equal the vertex count, since a morph target is a full parallel attribute.
Deltas MoveWhere(const Geometry& g, const std::function<bool(V3)>& pick, V3 by) {
  Deltas d(g.pos.size());
  for (std::size_t i = 0; i < g.pos.size(); ++i)
    if (pick(g.pos[i])) d[i] = by;
  return d;
}
// Moves a single vertex along y, enough to make a target non-empty and distinguishable. The seed
// wraps round the vertex count, so 120 on a 117-vertex sphere moves vertex 3. The geometry must
// have at least one vertex.
Deltas MoveOne(const Geometry& g, std::size_t seed, float by = 0.002f) {
  Deltas d(g.pos.size());
  d[seed % g.pos.size()] = {0, by, 0};
  return d;
}

// Accumulates a glTF model whose binary data all lives in buffer 0. Set quantized and range before
// adding any geometry or mesh node: they are read at each call, so a later change would leave
// stored positions and node scales in disagreement.
class Builder {
 public:
  tinygltf::Model model;
  bool quantized = false;  // SHORT/BYTE normalized attributes (positions stored divided by range)
  float range = 2;         // quantized positions cover [-range, range]; mesh nodes scale them back

  Builder() {
    model.asset.version = "2.0";
    model.asset.generator = "synthetic test avatar";
    model.buffers.resize(1);
  }

  // An image reached only through a texture extension (no core fallback), its texture and a
  // material showing it; the material's index.
  int ExtensionTexturedMaterial(const std::string& name, const std::string& mimeType,
                                const std::vector<std::uint8_t>& bytes, const std::string& extension) {
    tinygltf::Image image;
    image.name = name;
    image.mimeType = mimeType;
    // Stride 0 and target 0 leave the view without a vertex or index target. CompressMeshopt
    // relies on that to recognise an image and copy it unencoded.
    image.bufferView = View(bytes.data(), bytes.size(), 0, 0);
    model.images.push_back(image);
    tinygltf::Texture texture;
    tinygltf::Value::Object source;
    // The image index goes into the extension object only. The texture's own source stays at its
    // unset default, so a reader that ignores the extension finds no image.
    source["source"] = tinygltf::Value(static_cast<int>(model.images.size()) - 1);
    texture.extensions[extension] = tinygltf::Value(source);
    model.textures.push_back(texture);
    tinygltf::Material material;
    material.name = name;
    material.pbrMetallicRoughness.baseColorTexture.index = static_cast<int>(model.textures.size()) - 1;
    model.materials.push_back(material);
    return static_cast<int>(model.materials.size()) - 1;
  }

  // Appends the bytes to buffer 0 and returns the index of a view covering them. The data is
  // copied, so callers may pass temporaries. A stride of 0 means tightly packed, and a target of 0
  // means no declared use.
  int View(const void* data, std::size_t size, int stride, int target) {
    auto& bin = model.buffers[0].data;
    // Rounds the buffer up to a multiple of 4 so that float and 32-bit data start aligned. A
    // buffer of 13 bytes grows to 16. The offset below must be taken after this step.
    bin.resize((bin.size() + 3) & ~std::size_t{3});
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = bin.size();
    v.byteLength = size;
    v.byteStride = stride;
    v.target = target;
    const auto* p = static_cast<const std::uint8_t*>(data);
    bin.insert(bin.end(), p, p + size);
    model.bufferViews.push_back(v);
    return int(model.bufferViews.size()) - 1;
  }

  // Describes count elements starting at the beginning of the view. Each caller here makes a fresh
  // view per accessor, and CompressMeshopt depends on that when it records a component size for
  // each view.
  int Accessor(int view, int component, std::size_t count, int type, bool normalized = false,
               std::vector<double> min = {}, std::vector<double> max = {}) {
    tinygltf::Accessor a;
    a.bufferView = view;
    a.componentType = component;
    a.count = count;
    a.type = type;
    a.normalized = normalized;
    a.minValues = std::move(min);
    a.maxValues = std::move(max);
    model.accessors.push_back(a);
    return int(model.accessors.size()) - 1;
  }

  // Positions (with bounds) or deltas; halved into normalized shorts when quantized.
  int Vec3(const std::vector<V3>& v, bool bounds) {
    std::vector<double> mn(3, 1e30), mx(3, -1e30);
    for (const V3& p : v)
      for (int c = 0; c < 3; ++c) {
        const float f = c == 0 ? p.x : c == 1 ? p.y : p.z;
        // Bounds are taken from the rounded integers that get stored, so min and max match the
        // accessor's own data and not the original floats.
        const double q = quantized ? std::round(f / range * 32767) : f;
        mn[c] = std::min(mn[c], q);
        mx[c] = std::max(mx[c], q);
      }
    // Empty vectors leave min and max out of the accessor. Positions and morph deltas ask for
    // bounds, unquantized normals do not.
    if (!bounds) mn.clear(), mx.clear();
    if (!quantized)
      return Accessor(View(v.data(), v.size() * 12, 12, TINYGLTF_TARGET_ARRAY_BUFFER), TINYGLTF_COMPONENT_TYPE_FLOAT,
                      v.size(), TINYGLTF_TYPE_VEC3, false, mn, mx);
    // Each vertex takes four shorts, x, y, z and a zero. With range 16, a coordinate of 11.5 is
    // stored as round(11.5 / 16 * 32767) = 23551, and the node scale of 16 brings it back to about
    // 11.5. Input must lie within [-range, range] or the cast to 16 bits overflows.
    std::vector<std::int16_t> q(v.size() * 4, 0);  // padded to 8 bytes (meshopt wants multiples of 4)
    for (std::size_t i = 0; i < v.size(); ++i) {
      q[i * 4] = static_cast<std::int16_t>(std::round(v[i].x / range * 32767));
      q[i * 4 + 1] = static_cast<std::int16_t>(std::round(v[i].y / range * 32767));
      q[i * 4 + 2] = static_cast<std::int16_t>(std::round(v[i].z / range * 32767));
    }
    return Accessor(View(q.data(), q.size() * 2, 8, TINYGLTF_TARGET_ARRAY_BUFFER), TINYGLTF_COMPONENT_TYPE_SHORT,
                    v.size(), TINYGLTF_TYPE_VEC3, true, mn, mx);
  }

  // Normals are unit vectors, so the quantized form scales by 127 and ignores range. The scale on
  // a mesh node is uniform and leaves their direction alone.
  int Normals(const std::vector<V3>& n) {
    if (!quantized) return Vec3(n, false);
    // Three signed bytes plus one zero byte of padding, which makes the stride 4 as the vertex
    // codec needs.
    std::vector<std::int8_t> q(n.size() * 4, 0);
    for (std::size_t i = 0; i < n.size(); ++i) {
      q[i * 4] = static_cast<std::int8_t>(std::round(n[i].x * 127));
      q[i * 4 + 1] = static_cast<std::int8_t>(std::round(n[i].y * 127));
      q[i * 4 + 2] = static_cast<std::int8_t>(std::round(n[i].z * 127));
    }
    return Accessor(View(q.data(), q.size(), 4, TINYGLTF_TARGET_ARRAY_BUFFER), TINYGLTF_COMPONENT_TYPE_BYTE, n.size(),
                    TINYGLTF_TYPE_VEC3, true);
  }

  // Takes a flat u, v list, hence the element count of half its size. The quantized form maps 0..1
  // onto 0..65535, so coordinates outside that interval would not survive the cast.
  int Uvs(const std::vector<float>& uv) {
    if (!quantized)
      return Accessor(View(uv.data(), uv.size() * 4, 8, TINYGLTF_TARGET_ARRAY_BUFFER), TINYGLTF_COMPONENT_TYPE_FLOAT,
                      uv.size() / 2, TINYGLTF_TYPE_VEC2);
    std::vector<std::uint16_t> q(uv.size());
    for (std::size_t i = 0; i < uv.size(); ++i) q[i] = static_cast<std::uint16_t>(std::round(uv[i] * 65535));
    return Accessor(View(q.data(), q.size() * 2, 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                    TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, uv.size() / 2, TINYGLTF_TYPE_VEC2, true);
  }

  int Indices(const std::vector<std::uint32_t>& idx) {
    if (quantized) {
      // Narrowing to 16 bits holds only while a quantized geometry has at most 65536 vertices. The
      // largest quantized mesh here is the 221-vertex scan head.
      std::vector<std::uint16_t> s(idx.begin(), idx.end());
      return Accessor(View(s.data(), s.size() * 2, 0, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, s.size(), TINYGLTF_TYPE_SCALAR);
    }
    return Accessor(View(idx.data(), idx.size() * 4, 0, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                    TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, idx.size(), TINYGLTF_TYPE_SCALAR);
  }

  // One primitive with its morph targets and (optionally) a skin bound to single joints.
  tinygltf::Primitive Primitive(const Geometry& g, const std::vector<Deltas>& targets, int material = -1,
                                const std::vector<int>& jointOfVertex = {}) {
    tinygltf::Primitive p;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    // Positions go in first with bounds, and the morph deltas at the end use the same Vec3 path.
    // Deltas are therefore divided by range as well, and the node scale restores both alike.
    p.attributes["POSITION"] = Vec3(g.pos, true);
    p.attributes["NORMAL"] = Normals(g.nrm);
    // Texture coordinates are written only for a primitive with a material; a negative index
    // leaves both out.
    if (material >= 0) {
      p.attributes["TEXCOORD_0"] = Uvs(g.uv);
      p.material = material;
    }
    // jointOfVertex holds one entry per vertex, an index into the skin's joint list and not a node
    // index. It is stored in a byte, so it must stay below 256.
    if (!jointOfVertex.empty()) {
      std::vector<std::uint8_t> joints(g.pos.size() * 4, 0);
      std::vector<float> weights(g.pos.size() * 4, 0);
      for (std::size_t i = 0; i < g.pos.size(); ++i) {
        // Only the first of the four influences is used, at full weight. The other three keep
        // joint 0 with weight 0 and contribute nothing.
        joints[i * 4] = static_cast<std::uint8_t>(jointOfVertex[i]);
        weights[i * 4] = 1;
      }
      p.attributes["JOINTS_0"] = Accessor(View(joints.data(), joints.size(), 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                                          TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, g.pos.size(), TINYGLTF_TYPE_VEC4);
      p.attributes["WEIGHTS_0"] = Accessor(View(weights.data(), weights.size() * 4, 16, TINYGLTF_TARGET_ARRAY_BUFFER),
                                           TINYGLTF_COMPONENT_TYPE_FLOAT, g.pos.size(), TINYGLTF_TYPE_VEC4);
    }
    p.indices = Indices(g.idx);
    for (const Deltas& d : targets) p.targets.push_back({{"POSITION", Vec3(d, true)}});
    return p;
  }

  // Registers the primitives as one mesh and stores the shape names in extras.targetNames. Names
  // pair with targets by position, so each primitive needs exactly names.size() targets in the
  // same order.
  int Mesh(const std::string& name, std::vector<tinygltf::Primitive> primitives, const std::vector<std::string>& names) {
    tinygltf::Mesh m;
    m.name = name;
    m.primitives = std::move(primitives);
    m.weights.assign(names.size(), 0.0);
    tinygltf::Value::Array list;
    for (const auto& n : names) list.emplace_back(n);
    tinygltf::Value::Object extras;
    extras["targetNames"] = tinygltf::Value(list);
    m.extras = tinygltf::Value(extras);
    model.meshes.push_back(m);
    return int(model.meshes.size()) - 1;
  }

  // Appends a node and links it under parent, which must already exist, or makes it a scene root
  // when parent is negative. Returns an index, because references into the node vector would not
  // survive its growth.
  int Node(const std::string& name, int parent, V3 t = {}, int mesh = -1, int skin = -1) {
    tinygltf::Node n;
    n.name = name;
    if (t.x != 0 || t.y != 0 || t.z != 0) n.translation = {t.x, t.y, t.z};
    n.mesh = mesh;
    n.skin = skin;
    // Undoes the division by range in Vec3. Only mesh nodes get it; a scaled joint or parent node
    // would pass the factor on to its children.
    if (quantized && mesh >= 0) n.scale = {range, range, range};
    model.nodes.push_back(n);
    const int index = int(model.nodes.size()) - 1;
    if (parent >= 0) model.nodes[parent].children.push_back(index);
    else roots.push_back(index);
    return index;
  }

  // Serialises the model as it stands, so anything added later is absent from the returned bytes.
  // The scene list is replaced and not appended to, which keeps exactly one scene holding the
  // collected roots.
  std::vector<std::uint8_t> Glb() {
    tinygltf::Scene scene;
    scene.name = "Scene";
    scene.nodes = roots;
    model.scenes = {scene};
    model.defaultScene = 0;
    tinygltf::TinyGLTF writer;
    std::ostringstream out;
    // The two flags ask for compact JSON and for binary GLB output.
    writer.WriteGltfSceneToStream(&model, out, false, true);
    const std::string s = out.str();
    return {s.begin(), s.end()};
  }

  // Nodes added without a parent, in order; they become the node list of the scene in Glb().
  std::vector<int> roots;
};

// Re-encodes every vertex and index view of a GLB with meshoptimizer's codecs
// (EXT_meshopt_compression, with the usual fallback buffer that has no bytes).
std::vector<std::uint8_t> CompressMeshopt(const std::vector<std::uint8_t>& glb) {
  engine::glb::Container c;
  std::string error;
  // An unparsable input gives an empty vector, the failure value shared by the GLB-rewriting
  // helpers here.
  if (!engine::glb::Parse(glb, &c, &error)) return {};
  nlohmann::json root = nlohmann::json::parse(c.json);
  // Which accessor component size each index view holds.
  std::map<std::size_t, std::size_t> indexSize;
  std::set<std::size_t> matrixViews;  // inverse bind matrices: compressed as 64-byte attributes
  for (const auto& a : root["accessors"]) {
    if (!a.contains("bufferView")) continue;
    // Filled for every accessor's view but read only for index views, where the choice between 2
    // and 4 bytes is complete because Indices writes nothing else.
    indexSize[a["bufferView"].get<std::size_t>()] = a["componentType"].get<int>() == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2 : 4;
    // The matrix view carries no target, so without this set it would be taken for an image below
    // and copied raw.
    if (a["type"] == "MAT4") matrixViews.insert(a["bufferView"].get<std::size_t>());
  }
  std::vector<std::uint8_t> bin;
  std::size_t fallbackSize = 0;
  for (std::size_t v = 0; v < root["bufferViews"].size(); ++v) {
    auto& view = root["bufferViews"][v];
    const std::size_t offset = view.value("byteOffset", std::size_t{0});
    const std::size_t length = view["byteLength"].get<std::size_t>();
    const std::uint8_t* raw = c.bin.data() + offset;
    // Keeps each piece in the new binary chunk on a 4-byte boundary. It runs before either branch
    // records an offset from bin.size().
    bin.resize((bin.size() + 3) & ~std::size_t{3});
    const bool matrices = matrixViews.count(v) > 0;
    const int target = view.value("target", 0);
    if (!matrices && target != TINYGLTF_TARGET_ARRAY_BUFFER && target != TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER) {
      view["byteOffset"] = bin.size();  // images stay as they are, in buffer 0
      bin.insert(bin.end(), raw, raw + length);
      continue;
    }
    std::vector<std::uint8_t> encoded;
    nlohmann::json ext;
    if (target == TINYGLTF_TARGET_ARRAY_BUFFER || matrices) {
      // A 4x4 float matrix is 16 * 4 = 64 bytes, and its view declares no stride. Vertex views
      // must declare one, since there is no default to fall back on here.
      const std::size_t stride = matrices ? 64 : view["byteStride"].get<std::size_t>();
      const std::size_t count = length / stride;
      // Sized first to the worst case so the encoder has room, then cut to the length it reports.
      encoded.resize(meshopt_encodeVertexBufferBound(count, stride));
      encoded.resize(meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), raw, count, stride));
      ext = {{"byteStride", stride}, {"count", count}, {"mode", "ATTRIBUTES"}};
    } else {
      const std::size_t size = indexSize[v];
      const std::size_t count = length / size;
      // The encoder is fed 32-bit indices, so 16-bit ones are widened. The original element size
      // still goes into byteStride, which tells a decoder what width to write back.
      std::vector<unsigned int> idx(count);
      for (std::size_t i = 0; i < count; ++i) {
        if (size == 2) {
          std::uint16_t s;
          std::memcpy(&s, raw + i * 2, 2);
          idx[i] = s;
        } else {
          std::memcpy(&idx[i], raw + i * 4, 4);
        }
      }
      std::size_t vertices = 0;
      // The largest index plus one gives the vertex count that the size bound needs: indices up to
      // 220 give 221.
      for (auto i : idx) vertices = std::max<std::size_t>(vertices, i + 1);
      encoded.resize(meshopt_encodeIndexBufferBound(count, vertices));
      encoded.resize(meshopt_encodeIndexBuffer(encoded.data(), encoded.size(), idx.data(), count));
      ext = {{"byteStride", size}, {"count", count}, {"mode", "TRIANGLES"}};
    }
    ext["buffer"] = 0;
    ext["byteOffset"] = bin.size();
    ext["byteLength"] = encoded.size();
    bin.insert(bin.end(), encoded.begin(), encoded.end());
    // Places views in the fallback buffer at 16-byte steps. The 221 scan head positions take 221 *
    // 8 = 1768 bytes, so the view after them starts at 1776.
    fallbackSize = (fallbackSize + 15) & ~std::size_t{15};
    // The view itself now describes the uncompressed layout in buffer 1, while the extension
    // object points at the encoded bytes in buffer 0. The view keeps its index, so accessors need
    // no change.
    view["buffer"] = 1;
    view["byteOffset"] = fallbackSize;
    fallbackSize += length;
    view["extensions"]["EXT_meshopt_compression"] = ext;
  }
  // Replaces the single buffer by two. Buffer 0 is the rebuilt binary chunk; buffer 1 declares
  // only a length and is marked as fallback, so no bytes are stored for it.
  root["buffers"] = nlohmann::json::array(
      {{{"byteLength", bin.size()}},
       {{"byteLength", fallbackSize}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}}});
  // Pushing onto a missing key creates the array, so this works whether or not the model already
  // listed extensions.
  root["extensionsUsed"].push_back("EXT_meshopt_compression");
  root["extensionsRequired"].push_back("EXT_meshopt_compression");
  return engine::glb::Build(root.dump(), bin);
}

// "eyeBlink_L" -> "eyeBlinkLeft", the spelling most exporters use.
std::string CamelCase(const std::string& received) {
  // Compares just the last two characters and requires something before them. Names without a side
  // suffix, such as jawOpen, come back unchanged.
  auto ends = [&](const char* e) { return received.size() > 2 && received.compare(received.size() - 2, 2, e) == 0; };
  if (ends("_L")) return received.substr(0, received.size() - 2) + "Left";
  if (ends("_R")) return received.substr(0, received.size() - 2) + "Right";
  return received;
}

// Filters ReceivedNames() by prefix, dropping the names that start with teeth_ or tongue_ and
// keeping the order of the rest.
std::vector<std::string> StandardCoefficients() {
  std::vector<std::string> out;
  for (const auto& r : ReceivedNames())
    if (r.rfind("teeth_", 0) != 0 && r.rfind("tongue_", 0) != 0) out.push_back(r);
  return out;  // the 52
}

}  // namespace

std::vector<std::uint8_t> MeshoptCompressed(const std::vector<std::uint8_t>& glb) { return CompressMeshopt(glb); }

// The path is a macro that the build must define. If the file cannot be opened the result is an
// empty vector, not an error.
std::vector<std::uint8_t> HeadScanSkinKtx2() {
  std::ifstream in(LUMO_HEADSCAN_SKIN_KTX2, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a textured head with two eyes and teeth, all quantized, then compresses the finished GLB.
// Only the head's node takes headNodeName; the other nodes and all meshes are unnamed.
std::vector<std::uint8_t> HeadScanGlb(const std::string& headNodeName) {
  // Centimetres, centred on the origin as scanners leave them, under two unnamed parents whose
  // scales (10, then 0.1) cancel: the world is in centimetres too.
  Builder b;
  b.quantized = true;
  // Must exceed the largest coordinate: the head radius is 11.5 and the eyes reach 9.4 + 1.4 =
  // 10.8. Mesh nodes added below receive a scale of 16.
  b.range = 16;
  b.model.extensionsUsed = {"KHR_mesh_quantization", "KHR_texture_basisu"};
  b.model.extensionsRequired = {"KHR_mesh_quantization", "KHR_texture_basisu"};
  // The skin as scans ship it: KTX2 with BasisLZ (ETC1S) supercompression and no PNG fallback.
  b.ExtensionTexturedMaterial("ScanSkin", "image/ktx2", HeadScanSkinKtx2(), "KHR_texture_basisu");
  const int outer = b.Node("", -1);
  b.model.nodes[outer].scale = {10, 10, 10};
  const int root = b.Node("", outer);
  b.model.nodes[root].scale = {0.1, 0.1, 0.1};
  const Geometry head = Sphere({0, 0, 0}, 11.5f, 12, 16);
  const std::vector<std::string> headShapes = {"eyeBlink_L", "eyeBlink_R", "jawOpen", "mouthClose", "browDown_L",
                                               "cheekPuff", "mouthSmile_L", "Expression_Happy"};
  // Same order as headShapes, one entry per name. The predicates work in the sphere's own
  // centimetres: +x is the left side, +y is up and +z is the front of the face.
  std::vector<Deltas> headTargets = {
      MoveWhere(head, [](V3 p) { return p.x > 2 && p.y > 0 && p.z > 5; }, {0, -0.5f, 0}),
      MoveWhere(head, [](V3 p) { return p.x < -2 && p.y > 0 && p.z > 5; }, {0, -0.5f, 0}),
      MoveWhere(head, [](V3 p) { return p.y < -4 && p.z > 0; }, {0, -1, 0}),
      MoveWhere(head, [](V3 p) { return p.y < -4 && p.z > 0; }, {0, 0.4f, 0}),
      MoveOne(head, 40, 0.2f),
      Deltas(head.pos.size()),  // cheekPuff: present, moves nothing
      MoveOne(head, 70, 0.2f),
      MoveOne(head, 90, 0.2f)};
  b.Node(headNodeName, root, {}, b.Mesh("", {b.Primitive(head, headTargets, 0)}, headShapes));
  for (float side : {1.0f, -1.0f}) {
    const Geometry eye = Sphere({side * 3.7f, 3.0f, 9.4f}, 1.4f);
    b.Node("", root, {}, b.Mesh("", {b.Primitive(eye, {})}, {}));
  }
  const Geometry teeth = Box({0, -5.0f, 8.0f}, {2.5f, 0.6f, 1.2f});
  // The box spans y from -5.6 to -4.4, so the test picks its four lower corners and the upper four
  // stay put.
  b.Node("", root, {}, b.Mesh("", {b.Primitive(teeth, {MoveWhere(teeth, [](V3 p) { return p.y < -5; }, {0, -0.8f, 0})})}, {"jawOpen"}));
  return CompressMeshopt(b.Glb());
}

// Builds a skinned body of 67 joints with separate head, eye, teeth and body meshes. Joints are
// first collected in a plain list, then turned into nodes, world positions and inverse bind
// matrices that all share the list's order.
std::vector<std::uint8_t> FullBodyGlb() {
  Builder b;
  struct Joint {
    std::string name;
    int parent;
    V3 t;
  };
  std::vector<Joint> joints;
  // Returns the position in the list, which serves as the parent reference for later joints and as
  // the joint index for skinning. Parents therefore come before their children.
  auto add = [&](const std::string& n, int parent, V3 t) {
    joints.push_back({n, parent, t});
    return int(joints.size()) - 1;
  };
  const int hips = add("Hips", -1, {0, 1.0f, 0});
  const int spine = add("Spine", hips, {0, 0.1f, 0});
  const int spine1 = add("Spine1", spine, {0, 0.12f, 0});
  const int spine2 = add("Spine2", spine1, {0, 0.12f, 0});
  const int neck = add("Neck", spine2, {0, 0.16f, 0});
  const int headJ = add("Head", neck, {0, 0.1f, 0});
  add("HeadTop_End", headJ, {0, 0.2f, 0});
  const int leftEye = add("LeftEye", headJ, {0.032f, 0.08f, 0.082f});
  const int rightEye = add("RightEye", headJ, {-0.032f, 0.08f, 0.082f});
  for (const char* side : {"Left", "Right"}) {
    // Mirrors the x offsets, so the left limbs lie towards +x and the right ones towards -x.
    const float s = std::string(side) == "Left" ? 1.0f : -1.0f;
    const std::string p(side);
    int j = add(p + "Shoulder", spine2, {s * 0.05f, 0.12f, 0});
    j = add(p + "Arm", j, {s * 0.1f, 0, 0});
    j = add(p + "ForeArm", j, {s * 0.25f, 0, 0});
    const int hand = add(p + "Hand", j, {s * 0.25f, 0, 0});
    for (const char* finger : {"Thumb", "Index", "Middle", "Ring", "Pinky"}) {
      // Each finger is a chain of four joints. The variable f moves on to the joint just added, so
      // joint 2 hangs from joint 1 and only the first hangs from the hand.
      int f = hand;
      for (int k = 1; k <= 4; ++k) f = add(p + "Hand" + finger + std::to_string(k), f, {s * 0.02f, 0, 0});
    }
    j = add(p + "UpLeg", hips, {s * 0.1f, -0.05f, 0});
    j = add(p + "Leg", j, {0, -0.45f, 0});
    j = add(p + "Foot", j, {0, -0.45f, 0});
    j = add(p + "ToeBase", j, {0, -0.05f, 0.1f});
    add(p + "Toe_End", j, {0, 0, 0.05f});
  }
  const int armature = b.Node("Armature", -1);
  std::vector<int> nodeOf(joints.size());
  std::vector<V3> world(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const Joint& j = joints[i];
    nodeOf[i] = b.Node(j.name, j.parent >= 0 ? nodeOf[j.parent] : armature, j.t);
    // No joint is rotated or scaled, so world positions are plain sums of offsets. The head lands
    // at 1.0 + 0.1 + 0.12 + 0.12 + 0.16 + 0.1 = 1.6.
    world[i] = j.parent >= 0 ? world[j.parent] + j.t : j.t;
  }
  std::vector<float> ibm;
  // Matrices are column-major, so the translation sits in the last four numbers. With joints that
  // only translate, the inverse is the negated world position, and the rest pose leaves vertices
  // where they were built.
  for (const V3& w : world) ibm.insert(ibm.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -w.x, -w.y, -w.z, 1});
  tinygltf::Skin skin;
  skin.name = "Armature";
  // The vertex joint numbers index this list. It works because nodeOf follows the order of joints;
  // reordering one without the other would bind meshes to the wrong bones.
  skin.joints = nodeOf;
  skin.skeleton = nodeOf[hips];
  skin.inverseBindMatrices =
      b.Accessor(b.View(ibm.data(), ibm.size() * 4, 0, 0), TINYGLTF_COMPONENT_TYPE_FLOAT, joints.size(), TINYGLTF_TYPE_MAT4);
  b.model.skins.push_back(skin);

  auto boundTo = [](const Geometry& g, int joint) { return std::vector<int>(g.pos.size(), joint); };
  const V3 headAt = world[headJ] + V3{0, 0.05f, 0};
  const Geometry head = Sphere(headAt, 0.1f, 12, 16);
  std::vector<std::string> faceNames;
  std::vector<Deltas> faceTargets;
  std::size_t k = 0;
  for (const auto& r : StandardCoefficients()) {
    faceNames.push_back(CamelCase(r));
    // The counter advances only for shapes that move something, stepping three vertices each time:
    // 0, 3, 6 and so on through the 221. cheekPuff gets a full-sized target of zeros.
    faceTargets.push_back(r == "cheekPuff" ? Deltas(head.pos.size()) : MoveOne(head, k++ * 3));
  }
  b.Node("Wolf3D_Head", armature, {}, b.Mesh("Wolf3D_Head", {b.Primitive(head, faceTargets, -1, boundTo(head, headJ))}, faceNames), 0);
  // Each eye is modelled round its joint's world position and bound to that joint, so turning the
  // joint spins the eye in place. Mesh nodes stay at the origin because the vertices are already
  // in world coordinates.
  for (int eyeJ : {leftEye, rightEye}) {
    const Geometry eye = Sphere(world[eyeJ], 0.012f);
    std::vector<std::string> names;
    std::vector<Deltas> targets;
    for (const char* n : {"eyeLookInLeft", "eyeLookOutLeft", "eyeLookUpLeft", "eyeLookDownLeft", "eyeLookInRight",
                          "eyeLookOutRight", "eyeLookUpRight", "eyeLookDownRight", "eyeBlinkLeft", "eyeBlinkRight"}) {
      names.push_back(n);
      // The name has just been pushed, so the seeds run from 1 to 10 and each target moves a
      // different vertex.
      targets.push_back(MoveOne(eye, names.size()));
    }
    const std::string name = eyeJ == leftEye ? "EyeLeft" : "EyeRight";
    b.Node(name, armature, {}, b.Mesh(name, {b.Primitive(eye, targets, -1, boundTo(eye, eyeJ))}, names), 0);
  }
  const Geometry teeth = Merge(Box(world[headJ] + V3{0, 0, 0.07f}, {0.025f, 0.006f, 0.012f}),
                               Box(world[headJ] + V3{0, -0.004f, 0.06f}, {0.012f, 0.003f, 0.02f}));  // + tongue
  std::vector<std::string> teethNames = {"jawOpen", "jawForward", "jawLeft", "jawRight", "tongueOut", "mouthClose"};
  std::vector<Deltas> teethTargets;
  for (std::size_t t = 0; t < teethNames.size(); ++t) teethTargets.push_back(MoveOne(teeth, t));
  b.Node("Wolf3D_Teeth", armature, {}, b.Mesh("Wolf3D_Teeth", {b.Primitive(teeth, teethTargets, -1, boundTo(teeth, headJ))}, teethNames), 0);
  const Geometry body = Box(world[spine1], {0.15f, 0.3f, 0.1f});
  b.Node("Wolf3D_Body", armature, {}, b.Mesh("Wolf3D_Body", {b.Primitive(body, {}, -1, boundTo(body, spine1))}, {}), 0);
  return b.Glb();
}

// Encodes an 8 by 8 opaque image whose green channel changes from pixel to pixel, and returns the
// WebP bytes.
std::vector<std::uint8_t> AnimeWebp() {
  std::vector<std::uint8_t> rgba(8 * 8 * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 250;
    // The index i is a byte offset rising in fours, so green runs 0, 4, 8 up to 252 and fits in a
    // byte.
    rgba[i + 1] = static_cast<std::uint8_t>(i);
    rgba[i + 2] = 200;
    rgba[i + 3] = 255;
  }
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), 8, 8, 8 * 4, &out);
  // The encoder allocated out, so its bytes are copied before WebPFree releases it. A failed
  // encode reports size 0 and leaves an empty result.
  std::vector<std::uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

// Builds an unskinned avatar: a bone hierarchy with one face mesh parented to the head joint,
// textured through a WebP extension with no core fallback.
std::vector<std::uint8_t> AnimeGlb() {
  Builder b;
  b.model.extensionsUsed = {"EXT_texture_webp"};
  b.model.extensionsRequired = {"EXT_texture_webp"};
  // The face's material keeps the name anime exporters give it.
  const int face = b.ExtensionTexturedMaterial("FaceSkin", "image/webp", AnimeWebp(), "EXT_texture_webp");
  // Renames the material alone; the image keeps the name FaceSkin.
  b.model.materials[face].name = "Face";

  const int hips = b.Node("J_Bip_C_Hips", -1, {0, 0.9f, 0});
  const int spine = b.Node("J_Bip_C_Spine", hips, {0, 0.1f, 0});
  const int chest = b.Node("J_Bip_C_Chest", spine, {0, 0.1f, 0});
  const int upper = b.Node("J_Bip_C_UpperChest", chest, {0, 0.1f, 0});
  const int neck = b.Node("J_Bip_C_Neck", upper, {0, 0.1f, 0});
  const int head = b.Node("J_Bip_C_Head", neck, {0, 0.1f, 0});  // world y 1.4
  b.Node("J_Bip_L_UpperArm", upper, {0.1f, 0.05f, 0});
  b.Node("J_Bip_R_UpperArm", upper, {-0.1f, 0.05f, 0});
  // The face hangs rigidly under the head joint; its eyes are primitives of the face mesh.
  const Geometry skin = Sphere({0, 0, 0}, 0.09f, 12, 16);
  const Geometry eyeL = Sphere({0.03f, 0.02f, 0.075f}, 0.011f);
  const Geometry eyeR = Sphere({-0.03f, 0.02f, 0.075f}, 0.011f);
  const std::vector<std::string> names = {"EyeBlinkLeft", "EyeBlinkRight", "JawOpen", "MouthClose", "TongueOut", "Fcl_ALL_Joy"};
  std::vector<Deltas> skinTargets, eyeTargets;
  for (std::size_t t = 0; t < names.size(); ++t) {
    skinTargets.push_back(MoveOne(skin, t * 5));
    // A zero target for each name, since all primitives of a mesh need the same number of targets.
    // The size is taken from the left eye and fits the right one too, as both are 117-vertex
    // spheres.
    eyeTargets.push_back(Deltas(eyeL.pos.size()));
  }
  const int faceMesh = b.Mesh("Face", {b.Primitive(skin, skinTargets, 0), b.Primitive(eyeL, eyeTargets, 0),
                                        b.Primitive(eyeR, eyeTargets, 0)}, names);
  // The sphere is built round the origin, so this offset puts the centre of the face at world y
  // 1.4 + 0.1 = 1.5.
  b.Node("Face", head, {0, 0.1f, 0}, faceMesh);
  return b.Glb();
}

// Builds a bone hierarchy with separate eye nodes and one unskinned sphere mesh. The mesh node is
// a second root beside the hips, so it does not follow the bones and its vertices hold world
// coordinates.
std::vector<std::uint8_t> MixamoGlb() {
  Builder b;
  const int hips = b.Node("mixamorig:Hips", -1, {0, 1, 0});
  const int spine = b.Node("mixamorig:Spine", hips, {0, 0.1f, 0});
  const int spine1 = b.Node("mixamorig:Spine1", spine, {0, 0.1f, 0});
  const int spine2 = b.Node("mixamorig:Spine2", spine1, {0, 0.1f, 0});
  const int neck = b.Node("mixamorig:Neck", spine2, {0, 0.15f, 0});
  const int head = b.Node("mixamorig:Head", neck, {0, 0.1f, 0});
  b.Node("eye.L", head, {0.03f, 0.07f, 0.08f});
  b.Node("eye.R", head, {-0.03f, 0.07f, 0.08f});
  b.Node("mixamorig:HeadTop_End", head, {0, 0.2f, 0});
  const Geometry g = Sphere({0, 1.5f, 0}, 0.1f);
  b.Node("Body", -1, {}, b.Mesh("Body", {b.Primitive(g, {MoveOne(g, 3)})}, {"EyeBlink_L"}));
  return b.Glb();
}

bool WriteMixamoGltf(const std::string& gltfPath) {
  // The same model as a .gltf with its buffer in a .bin file beside it.
  std::string err;
  const std::vector<std::uint8_t> glb = MixamoGlb();
  engine::glb::Container c;
  if (!engine::glb::Parse(glb, &c, &err)) return false;
  nlohmann::json root = nlohmann::json::parse(c.json);
  const std::string binName = "mixamo_buffer.bin";
  // A relative URI, resolved against the folder of the .gltf file, so the two files have to stay
  // together.
  root["buffers"][0]["uri"] = binName;
  // Keeps everything up to the last slash: out/a.gltf gives out/. With no slash, npos + 1 wraps to
  // 0 and the folder is empty, so both files land in the working directory.
  const std::string dir = gltfPath.substr(0, gltfPath.find_last_of('/') + 1);
  const std::string text = root.dump();
  // The buffer is written first, and the JSON that refers to it is written only if that succeeded.
  return WriteFile(dir + binName, c.bin) && WriteFile(gltfPath, std::vector<std::uint8_t>(text.begin(), text.end()));
}

namespace {

// A 4x4 image of one colour, as PNG.
std::vector<std::uint8_t> SolidPng(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 16; ++i) px.insert(px.end(), {r, g, b, 255});
  return engine::ImageCodec::EncodePng(px, 4, 4, 4);
}

}  // namespace

// Builds a skinned face and body, then writes the VRM metadata into the GLB's JSON. Version 0
// selects the 0.x layout and any other value the 1.0 layout. Geometry, joints and shapes are
// worked out in one orientation and turned only when stored, so both versions share the same
// measurements.
std::vector<std::uint8_t> VrmGlb(int version) {
  // Built facing +z; VRM 0.x avatars face -z, so that one is turned half round about y.
  const bool v0 = version == 0;
  // A half turn is a rotation and not a mirror, so triangle winding and left and right are
  // preserved. It is also linear, which lets local offsets, world positions, normals and deltas
  // all go through it.
  auto turn = [&](V3 p) { return v0 ? V3{-p.x, p.y, -p.z} : p; };
  Builder b;
  const std::vector<std::uint8_t> skinPng = SolidPng(255, 214, 190);
  tinygltf::Image image;
  image.mimeType = "image/png";
  image.bufferView = b.View(skinPng.data(), skinPng.size(), 0, 0);
  b.model.images.push_back(image);
  tinygltf::Texture texture;
  texture.source = 0;
  b.model.textures.push_back(texture);
  // The order fixes the material indices used further down: Skin is 0, EyeDark 1 and Cloth 2. The
  // 0.x materialProperties list follows the same order.
  for (const char* name : {"Skin", "EyeDark", "Cloth"}) {
    tinygltf::Material m;
    m.name = name;
    if (!v0) {  // VRM 1.0 keeps the colours in the glTF material itself
      const std::string n(name);
      m.pbrMetallicRoughness.baseColorFactor = n == "Skin" ? std::vector<double>{1, 1, 1, 1}
                                               : n == "EyeDark" ? std::vector<double>{0.05, 0.04, 0.08, 1}
                                                                : std::vector<double>{0.3, 0.4, 0.8, 1};
      if (n == "Skin") m.pbrMetallicRoughness.baseColorTexture.index = 0;
      if (n == "EyeDark") m.alphaMode = "MASK";
    }
    b.model.materials.push_back(m);
  }

  struct Joint {
    const char* bone;
    int parent;
    V3 at;  // relative to the parent, facing +z
  };
  std::vector<Joint> joints = {{"hips", -1, {0, 0.9f, 0}},    {"spine", 0, {0, 0.1f, 0}},   {"chest", 1, {0, 0.12f, 0}},
                               {"upperChest", 2, {0, 0.12f, 0}}, {"neck", 3, {0, 0.12f, 0}}, {"head", 4, {0, 0.08f, 0}},
                               {"leftEye", 5, {0.035f, 0.08f, 0.07f}}, {"rightEye", 5, {-0.035f, 0.08f, 0.07f}}};
  if (v0) {  // no upper chest: neck hangs from the chest
    joints.erase(joints.begin() + 3);
    // Parents past the removed joint move down by one: the neck goes from 3 to 2, the head from 4
    // to 3 and the eyes from 5 to 4. Parents below 3 are untouched.
    for (std::size_t i = 3; i < joints.size(); ++i) joints[i].parent -= joints[i].parent >= 3 ? 1 : 0;
    // The neck takes over the lost offset, 0.12 + 0.12 = 0.24, so the head stays at y 1.44 in both
    // versions.
    joints[3].at = {0, 0.24f, 0};
  }
  const int armature = b.Node("Armature", -1);
  std::vector<int> nodeOf(joints.size());
  std::vector<V3> world(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    // Kept unturned on purpose of the geometry below, which is placed from these positions. Since
    // the turn is linear, the turned local offsets still add up to the turned world position.
    world[i] = joints[i].parent >= 0 ? world[joints[i].parent] + joints[i].at : joints[i].at;
    const V3 local = joints[i].parent >= 0 ? turn(joints[i].at) : turn(joints[i].at);
    std::string name = std::string("J_") + joints[i].bone;
    nodeOf[i] = b.Node(name, joints[i].parent >= 0 ? nodeOf[joints[i].parent] : armature, local);
  }
  std::vector<float> ibm;
  for (const V3& w : world) {
    // The bind matrices must use the turned position, because that is where the nodes really
    // stand.
    const V3 t = turn(w);
    ibm.insert(ibm.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -t.x, -t.y, -t.z, 1});
  }
  tinygltf::Skin skin;
  skin.joints = nodeOf;
  skin.inverseBindMatrices =
      b.Accessor(b.View(ibm.data(), ibm.size() * 4, 0, 0), TINYGLTF_COMPONENT_TYPE_FLOAT, joints.size(), TINYGLTF_TYPE_MAT4);
  b.model.skins.push_back(skin);
  // Looks joints up by bone name because removing the upper chest shifts the indices. An unknown
  // name falls back to 0, the hips.
  auto jointIndex = [&](const char* bone) {
    for (std::size_t i = 0; i < joints.size(); ++i)
      if (std::string(joints[i].bone) == bone) return int(i);
    return 0;
  };
  const int headJ = jointIndex("head"), chestJ = jointIndex("chest");
  auto turned = [&](Geometry g) {
    for (V3& p : g.pos) p = turn(p);
    for (V3& n : g.nrm) n = turn(n);
    return g;
  };

  // Face: the skin and, as a second primitive, two dark eyes; the lids "close" by folding
  // each eye flat onto its middle line.
  const V3 headAt = world[headJ] + V3{0, 0.08f, 0};
  const Geometry skinG = Sphere(headAt, 0.1f, 14, 18);
  Geometry eyes;
  std::vector<V3> eyeCentre;
  for (float side : {1.0f, -1.0f}) {
    const V3 c = headAt + V3{side * 0.035f, 0.01f, 0.094f};
    Geometry e = Sphere(c, 0.018f, 8, 12);
    // Flattens the eye to 30 percent of its depth about its own centre, so a radius of 0.018
    // reaches only 0.0054 forward.
    for (V3& p : e.pos) p.z = c.z + (p.z - c.z) * 0.3f;
    // The left eye is merged first. closeEyes depends on this: the first half of the vertices is
    // the left eye and the second half the right.
    eyes = Merge(eyes, e);
    eyeCentre.push_back(c);
  }
  const std::size_t perEye = eyes.pos.size() / 2;
  auto closeEyes = [&](bool left, bool right) {
    Deltas d(eyes.pos.size());
    for (std::size_t i = 0; i < eyes.pos.size(); ++i) {
      const bool isLeft = i < perEye;
      // Covers 97 percent of the height to the centre line. A vertex 0.018 above it moves down by
      // 0.01746 and ends 0.00054 above, so the closed eye is nearly flat but keeps a little
      // height.
      if ((isLeft && left) || (!isLeft && right)) d[i] = {0, (eyeCentre[isLeft ? 0 : 1].y - eyes.pos[i].y) * 0.97f, 0};
    }
    return d;
  };
  const Deltas none(skinG.pos.size());
  const Deltas jaw = MoveWhere(skinG, [&](V3 p) { return p.y < headAt.y - 0.04f && p.z > headAt.z; }, {0, -0.02f, 0});
  const Deltas pucker = MoveWhere(skinG, [&](V3 p) { return p.y < headAt.y - 0.03f && p.z > headAt.z + 0.05f; }, {0, 0, 0.01f});
  const Deltas joy = MoveOne(skinG, 30, 0.005f);
  // Deltas are directions in model space, so they need the same turn as the positions they are
  // added to.
  auto turnDeltas = [&](Deltas d) {
    for (V3& p : d) p = turn(p);
    return d;
  };
  // Slots 0 to 2 are the blinks, which move only the eyes, and slots 3 to 5 move only the skin.
  // Both lists are padded with zero targets to six, and the VRM binds below refer to these slot
  // numbers.
  const std::vector<Deltas> skinTargets = {none, none, none, turnDeltas(jaw), turnDeltas(pucker), turnDeltas(joy)};
  const std::vector<Deltas> eyeTargets = {turnDeltas(closeEyes(true, true)), turnDeltas(closeEyes(true, false)),
                                          turnDeltas(closeEyes(false, true)), Deltas(eyes.pos.size()),
                                          Deltas(eyes.pos.size()), Deltas(eyes.pos.size())};
  const std::vector<std::string> names = {"Fcl_EYE_Close", "Fcl_EYE_Close_L", "Fcl_EYE_Close_R",
                                          "Fcl_MTH_A", "Fcl_MTH_U", "Fcl_ALL_Joy"};
  auto bound = [](const Geometry& g, int joint) { return std::vector<int>(g.pos.size(), joint); };
  // The first mesh added, so its index is 0, which the 0.x binds hard-code. Adding another mesh
  // before it would break them.
  const int faceMesh = b.Mesh("Face", {b.Primitive(turned(skinG), skinTargets, 0, bound(skinG, headJ)),
                                        b.Primitive(turned(eyes), eyeTargets, 1, bound(eyes, headJ))}, names);
  const int faceNode = b.Node("Face", -1, {}, faceMesh, 0);
  const Geometry body = Merge(Box(world[chestJ] + V3{0, 0.02f, 0}, {0.17f, 0.16f, 0.1f}),
                              Box(world[headJ] + V3{0, -0.04f, 0}, {0.035f, 0.05f, 0.035f}));  // + neck
  const int bodyMesh = b.Mesh("Body", {b.Primitive(turned(body), {}, 2, bound(body, chestJ))}, {});
  b.Node("Body", -1, {}, bodyMesh, 0);

  std::vector<std::uint8_t> glb = b.Glb();
  engine::glb::Container c;
  std::string error;
  if (!engine::glb::Parse(glb, &c, &error)) return {};
  // Only the JSON is edited from here on. The binary chunk goes back unchanged, so all view
  // offsets stay valid.
  nlohmann::json root = nlohmann::json::parse(c.json);
  using J = nlohmann::json;
  if (v0) {
    J bones = J::array();
    for (std::size_t i = 0; i < joints.size(); ++i) bones.push_back({{"bone", joints[i].bone}, {"node", nodeOf[i]}});
    // A 0.x bind names the mesh and gives its weight in percent, so the 60 used for U matches the
    // 0.6 used for ou in the 1.0 branch.
    auto group = [](const char* name, const char* preset, int index, double weight) {
      return J{{"name", name}, {"presetName", preset}, {"binds", J::array({{{"mesh", 0}, {"index", index}, {"weight", weight}}})},
               {"materialValues", J::array()}};
    };
    J groups = J::array({group("Blink", "blink", 0, 100), group("Blink_L", "blink_l", 1, 100), group("Blink_R", "blink_r", 2, 100),
                         group("A", "a", 3, 100), group("U", "u", 4, 60), group("Joy", "joy", 5, 100)});
    groups[5]["materialValues"].push_back({{"materialName", "Skin"}, {"propertyName", "_Color"}, {"targetValue", {1, 0.8, 0.8, 1}}});
    // Carries the colours that the 0.x branch leaves out of the glTF materials. A negative
    // textureIndex writes no _MainTex entry, and EyeDark alone gets blend mode 1, as it alone gets
    // MASK in the 1.0 branch.
    auto mtoon = [](const char* name, J colour, int blend, int textureIndex) {
      J p = {{"name", name}, {"shader", "VRM/MToon"}, {"floatProperties", {{"_BlendMode", blend}, {"_Cutoff", 0.5}}},
             {"vectorProperties", {{"_Color", colour}}}, {"textureProperties", J::object()}};
      if (textureIndex >= 0) p["textureProperties"]["_MainTex"] = textureIndex;
      return p;
    };
    root["extensions"]["VRM"] = {
        {"specVersion", "0.0"},
        {"meta", {{"title", "synthetic VRM 0.x avatar"}}},
        {"humanoid", {{"humanBones", bones}}},
        {"blendShapeMaster", {{"blendShapeGroups", groups}}},
        {"materialProperties", J::array({mtoon("Skin", {1, 1, 1, 1}, 0, 0), mtoon("EyeDark", {0.05, 0.04, 0.08, 1}, 1, -1),
                                          mtoon("Cloth", {0.3, 0.4, 0.8, 1}, 0, -1)})}};
    root["extensionsUsed"].push_back("VRM");
  } else {
    // Here the bones form an object keyed by bone name, where 0.x uses an array of bone and node
    // pairs.
    J bones = J::object();
    for (std::size_t i = 0; i < joints.size(); ++i) bones[joints[i].bone] = {{"node", nodeOf[i]}};
    // A 1.0 bind points at the node carrying the mesh, not at the mesh, and its weight runs from 0
    // to 1.
    auto expression = [&](int index, double weight) {
      return J{{"morphTargetBinds", J::array({{{"node", faceNode}, {"index", index}, {"weight", weight}}})}};
    };
    // surprised has no morph bind at all, only a texture offset on material 0, while happy
    // receives a colour bind below in addition to its morph bind.
    J preset = {{"blink", expression(0, 1)}, {"blinkLeft", expression(1, 1)}, {"blinkRight", expression(2, 1)},
                {"aa", expression(3, 1)},    {"ou", expression(4, 0.6)},       {"happy", expression(5, 1)},
                {"surprised", {{"textureTransformBinds", J::array({{{"material", 0}, {"scale", {1, 1}}, {"offset", {0, 0.1}}}})}}}};
    preset["happy"]["materialColorBinds"] = J::array({{{"material", 0}, {"type", "color"}, {"targetValue", {1, 0.8, 0.8, 1}}}});
    root["extensions"]["VRMC_vrm"] = {{"specVersion", "1.0"},
                                      {"meta", {{"name", "synthetic VRM 1.0 avatar"}, {"licenseUrl", "https://vrm.dev/licenses/1.0/"}}},
                                      {"humanoid", {{"humanBones", bones}}},
                                      {"expressions", {{"preset", preset}}}};
    for (auto& m : root["materials"]) m["extensions"]["VRMC_materials_mtoon"] = {{"specVersion", "1.0"}};
    root["extensionsUsed"].push_back("VRMC_vrm");
    root["extensionsUsed"].push_back("VRMC_materials_mtoon");
  }
  return engine::glb::Build(root.dump(), c.bin);
}

// Lists the extension as used and required without adding any data for it; nodes, meshes and
// binary chunk stay the same. Returns an empty vector if the input does not parse.
std::vector<std::uint8_t> RequiringExtension(const std::vector<std::uint8_t>& glb, const std::string& extension) {
  engine::glb::Container c;
  std::string error;
  if (!engine::glb::Parse(glb, &c, &error)) return {};
  nlohmann::json root = nlohmann::json::parse(c.json);
  root["extensionsUsed"].push_back(extension);
  root["extensionsRequired"].push_back(extension);
  return engine::glb::Build(root.dump(), c.bin);
}

// Adds parent to the children of child, which closes a loop only if child already lies below
// parent. Both must be valid node indices. The parent keeps its place in the scene, so a walk from
// the roots still reaches the loop.
std::vector<std::uint8_t> WithNodeCycle(const std::vector<std::uint8_t>& glb, int parent, int child) {
  engine::glb::Container c;
  std::string error;
  if (!engine::glb::Parse(glb, &c, &error)) return {};
  nlohmann::json root = nlohmann::json::parse(c.json);
  root["nodes"][child]["children"].push_back(parent);
  return engine::glb::Build(root.dump(), c.bin);
}

// Replaces any existing file. It does not create folders, so a path into a missing one returns
// false: the stream fails to open and the write does nothing.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace lumo::bundle::testing
