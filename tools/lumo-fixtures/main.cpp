// lumo-fixtures OUTDIR: writes the GLB fixtures of the render and asset tests.
//
//   skinned.glb          "Avatar" > {"Body" (skinned, 2 primitives, blend shapes "smile" and
//                        "blink", PNG checker texture, a translucent badge), "Root" > "Upper"}
//   skinned_meshopt.glb  the same model, quantized (KHR_mesh_quantization) and compressed
//                        with EXT_meshopt_compression (vertex, index-buffer and index-sequence
//                        streams; octahedral, exponential and quaternion filters)
//   webp.glb             a quad with an EXT_texture_webp texture
//   sparse.glb           a quad whose positions and morph target use sparse accessors
//   many_joints.glb      a strip skinned to a chain of 300 joints
//   jpeg.glb             a quad with a JPEG texture
//   ktx2.glb             a quad with a KHR_texture_basisu (KTX2) texture we cannot decode
//   broken_png.glb       a quad whose PNG has a corrupt body
//   zero_png.glb         a quad whose PNG claims 0x0 pixels
#include <meshoptimizer.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/render/ImageCodec.h"
#include "tools/lumo-fixtures/GltfWriter.h"

using fixtures::GltfWriter;
using Json = nlohmann::json;

namespace {

// glTF component type codes. The one given to AddAccessor must match the element width of the
// bytes in the view.
constexpr int kFloat = 5126, kByte = 5120, kUByte = 5121, kShort = 5122, kUShort = 5123;

// 8x8 checker, rows bottom first: the top half orange/white, the bottom half blue/white, so
// a flipped texture shows at once.
std::vector<std::uint8_t> CheckerPixels() {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool light = (x + y) % 2 == 0;
      const bool top = y >= 4;
      // Pixel (1, 0) has an odd sum and lies in the bottom half, so it is blue (40, 90, 220);
      // pixel (0, 5) is odd and in the top half, so it is orange (240, 140, 30).
      const std::uint8_t c[4] = {static_cast<std::uint8_t>(light ? 255 : (top ? 240 : 40)),
                                 static_cast<std::uint8_t>(light ? 255 : (top ? 140 : 90)),
                                 static_cast<std::uint8_t>(light ? 255 : (top ? 30 : 220)), 255};
      rgba.insert(rgba.end(), c, c + 4);
    }
  return rgba;
}

// Hands the rows over bottom first, without the flip that CheckerWebp does.
std::vector<std::uint8_t> CheckerPng() { return engine::ImageCodec::EncodePng(CheckerPixels(), 8, 8, 4); }

std::vector<std::uint8_t> CheckerWebp() {
  const auto px = CheckerPixels();
  // WebP wants the top row first.
  std::vector<std::uint8_t> top(px.size());
  // A row is 8 pixels of 4 bytes, so 32 bytes. Output row 0 comes from source row 7, which starts
  // at byte 224.
  for (int y = 0; y < 8; ++y) std::copy_n(&px[(7 - y) * 32], 32, &top[y * 32]);
  std::uint8_t* out = nullptr;
  // Lossless, so the decoded texels equal the checker's. The encoder allocates the output, which
  // is copied before WebPFree releases it.
  const std::size_t size = WebPEncodeLosslessRGBA(top.data(), 8, 8, 32, &out);
  std::vector<std::uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

std::vector<std::uint8_t> BrokenPng() {
  auto png = CheckerPng();
  // The signature takes 8 bytes, the IHDR chunk 25, and the length and type of the next chunk 8,
  // so its data starts at 41. The last 12 bytes are the IEND chunk and stay intact, as does the
  // header with its 8x8 size.
  for (std::size_t i = 41; i < png.size() - 12; ++i) png[i] ^= 0x5A;  // IDAT body and CRC garbage
  return png;
}

void PutU32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  // Most significant byte first, as PNG stores integers: 13 becomes 0, 0, 0, 13.
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

std::vector<std::uint8_t> ZeroSizePng() {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The chunk type is part of this buffer because a PNG checksum covers type and data but not the
  // length. The length of 13 written below therefore counts only the data: two 4-byte sizes and 5
  // more bytes.
  std::vector<std::uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  PutU32(ihdr, 0);
  PutU32(ihdr, 0);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  PutU32(png, 13);
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  PutU32(png, static_cast<std::uint32_t>(crc32(0, ihdr.data(), static_cast<uInt>(ihdr.size()))));
  // IEND carries no data, so its bytes, checksum included, are the same in any PNG. No IDAT chunk
  // comes before it.
  const std::uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  png.insert(png.end(), iend, iend + sizeof(iend));
  return png;
}

// ---- the skinned model ----

struct Geometry {
  // Flat arrays with a fixed run per vertex: 3 floats in pos and nrm, 2 in uv, 4 entries in joints
  // and weights. They must agree on the vertex count, since QuantizedPrimitive derives it from pos
  // alone. Each target is as long as pos.
  std::vector<float> pos, nrm, uv;
  std::vector<std::uint8_t> joints;
  std::vector<float> weights;
  std::vector<std::uint32_t> idx;
  std::vector<std::vector<float>> targets;  // position deltas per target
};

// These count cells, not vertices: the grid has 5 x 9 = 45 vertices and 4 x 8 x 2 = 64 triangles.
constexpr int kCols = 4, kRows = 8;

Geometry Body() {
  Geometry g;
  // Target 0 is "smile" and target 1 is "blink"; SkinnedModel lists the names and default weights
  // in this order.
  g.targets.resize(2);
  for (int j = 0; j <= kRows; ++j)
    for (int i = 0; i <= kCols; ++i) {
      // x runs from -0.5 to 0.5 and y from 0 to 2, both in steps of 0.25.
      const float x = -0.5f + static_cast<float>(i) / kCols, y = 2.0f * j / kRows;
      g.pos.insert(g.pos.end(), {x, y, 0});
      g.nrm.insert(g.nrm.end(), {0, 0, 1});
      // glTF puts v = 0 at the top of the image, so the bottom row j = 0 gets v = 1.
      g.uv.insert(g.uv.end(), {static_cast<float>(i) / kCols, 1.0f - static_cast<float>(j) / kRows});
      // Share of the second joint: 0 up to y = 0.75, 0.5 at y = 1 and 1 from y = 1.25. With rows
      // 0.25 apart, only the row at y = 1 is mixed, level with the Upper joint.
      const float upper = std::clamp((y - 0.75f) / 0.5f, 0.0f, 1.0f);
      g.joints.insert(g.joints.end(), {0, 1, 0, 0});
      g.weights.insert(g.weights.end(), {1 - upper, upper, 0, 0});
      // Grows from 0 at y = 1.5 to 0.15 at 1.75 and 0.3 at the top edge.
      const float smile = y >= 1.5f ? 0.6f * (y - 1.5f) : 0.0f;  // the top leans right
      // Only the bottom row moves, away from the centre by 0.25 a side, so the foot goes from 1 to
      // 1.5 wide. The centre column stays put.
      const float blink = j == 0 ? (x < 0 ? -0.25f : (x > 0 ? 0.25f : 0.0f)) : 0.0f;  // the foot widens
      g.targets[0].insert(g.targets[0].end(), {smile, 0, 0});
      g.targets[1].insert(g.targets[1].end(), {blink, 0, 0});
    }
  for (int j = 0; j < kRows; ++j)
    for (int i = 0; i < kCols; ++i) {
      // A row holds kCols + 1 = 5 vertices, so d lies straight above a and c above b. Cell 0 gives
      // the triangles 0, 1, 6 and 0, 6, 5.
      const std::uint32_t a = j * (kCols + 1) + i, b = a + 1, c = a + kCols + 2, d = a + kCols + 1;
      g.idx.insert(g.idx.end(), {a, b, c, a, c, d});  // counter-clockwise seen from +z
    }
  return g;
}

Geometry Badge() {
  Geometry g;
  g.targets.resize(2);
  const float xs[4] = {-0.2f, 0.2f, 0.2f, -0.2f}, ys[4] = {1.3f, 1.3f, 1.7f, 1.7f};
  for (int k = 0; k < 4; ++k) {
    // Sits 0.05 in front of the body, which lies at z = 0, so the two surfaces do not coincide.
    g.pos.insert(g.pos.end(), {xs[k], ys[k], 0.05f});
    g.nrm.insert(g.nrm.end(), {0, 0, 1});
    // One texel for all corners is enough, as the Badge material has no texture.
    g.uv.insert(g.uv.end(), {0, 0});
    // Bound fully to the second joint, so the badge moves rigidly with the upper part.
    g.joints.insert(g.joints.end(), {1, 0, 0, 0});
    g.weights.insert(g.weights.end(), {1, 0, 0, 0});
    g.targets[0].insert(g.targets[0].end(), {0, 0.2f, 0});
    // The badge does not react to "blink", but the zero target is still needed: glTF wants the
    // same number of targets in all primitives of a mesh.
    g.targets[1].insert(g.targets[1].end(), {0, 0, 0});
  }
  g.idx = {0, 1, 2, 0, 2, 3};
  return g;
}

Json Primitive(GltfWriter& w, const Geometry& g, int material) {
  Json attrs = {{"POSITION", w.AddFloats(g.pos, "VEC3", true)},
                {"NORMAL", w.AddFloats(g.nrm, "VEC3")},
                {"TEXCOORD_0", w.AddFloats(g.uv, "VEC2")}};
  const int jv = w.AddView(g.joints.data(), g.joints.size());
  // Four joint numbers per vertex, so the 180 bytes of the body give a count of 45.
  attrs["JOINTS_0"] = w.AddAccessor(jv, kUByte, g.joints.size() / 4, "VEC4");
  attrs["WEIGHTS_0"] = w.AddFloats(g.weights, "VEC4");
  Json targets = Json::array();
  for (const auto& t : g.targets) targets.push_back({{"POSITION", w.AddFloats(t, "VEC3", true)}});
  return {{"attributes", attrs}, {"indices", w.AddIndices(g.idx)}, {"material", material}, {"targets", targets}};
}

// Quantized positions: ushort, unnormalized, in the box [kMin, kMin + kRange].
constexpr float kMin[3] = {-0.5f, 0.0f, 0.0f};
// The box must hold both parts: the body spans its x and y, and the badge lies on its far z face.
// A point outside would not fit the 16-bit range.
constexpr float kRange[3] = {1.0f, 2.0f, 0.05f};

// Writes the same attributes as Primitive, but as compressed streams of small integers. The
// positions stay in stored units here; SkinnedModel puts the way back to model units into the bind
// matrices, so the two must use the same box.
Json QuantizedPrimitive(GltfWriter& w, const Geometry& g, int material, bool sequenceIndices) {
  const std::size_t n = g.pos.size() / 3;
  std::vector<std::uint16_t> qpos(n * 4, 0);  // padded to 8 bytes per vertex
  // Maps the box to 0..65535: x = -0.25 is a quarter of the way, 16383.75, and rounds to 16384.
  for (std::size_t v = 0; v < n; ++v)
    for (int c = 0; c < 3; ++c)
      qpos[v * 4 + c] = static_cast<std::uint16_t>(std::lround((g.pos[v * 3 + c] - kMin[c]) / kRange[c] * 65535.0f));
  // The octahedral filter reads four floats per vector, so the normals are widened. The accessor
  // below is VEC3 with a stride of 4, so readers skip the fourth byte.
  std::vector<float> n4(n * 4);
  for (std::size_t v = 0; v < n; ++v) {
    n4[v * 4] = g.nrm[v * 3];
    n4[v * 4 + 1] = g.nrm[v * 3 + 1];
    n4[v * 4 + 2] = g.nrm[v * 3 + 2];
    n4[v * 4 + 3] = 1.0f;
  }
  std::vector<std::int8_t> qnrm(n * 4);
  meshopt_encodeFilterOct(qnrm.data(), n, 4, 8, n4.data());
  std::vector<std::uint16_t> quv(n * 2);
  // Works for uv values within 0..1, where 0.5 is stored as 32768. The accessor is marked
  // normalized, so readers divide by 65535 again.
  for (std::size_t i = 0; i < quv.size(); ++i) quv[i] = static_cast<std::uint16_t>(std::lround(g.uv[i] * 65535.0f));
  std::vector<std::uint8_t> qw(n * 4);
  for (std::size_t v = 0; v < n; ++v) {
    // Rounded weights, the largest one corrected so that they sum to exactly 255.
    int sum = 0, largest = 0;
    for (int k = 0; k < 4; ++k) {
      sum += qw[v * 4 + k] = static_cast<std::uint8_t>(std::lround(g.weights[v * 4 + k] * 255.0f));
      // The strict comparison keeps the first of equal weights.
      if (g.weights[v * 4 + k] > g.weights[v * 4 + largest]) largest = k;
    }
    // Weights 0.5 and 0.5 both round to 128 and sum to 256; the first then becomes 128 + 255 - 256
    // = 127.
    qw[v * 4 + largest] = static_cast<std::uint8_t>(qw[v * 4 + largest] + 255 - sum);
  }
  Json attrs;
  // Not normalized, unlike the normals, uvs and weights below: the bind matrices expect plain
  // values of 0 to 65535. The stride of 8 steps over the padding.
  attrs["POSITION"] = w.AddAccessor(w.AddMeshoptView(qpos.data(), n, 8, "ATTRIBUTES", "NONE"), kUShort, n, "VEC3");
  // AddAccessor writes no bounds, so they are set here, in stored units. They span the whole box
  // rather than the tight extent of this primitive.
  w.json()["accessors"][attrs["POSITION"].get<int>()]["min"] = {0, 0, 0};
  w.json()["accessors"][attrs["POSITION"].get<int>()]["max"] = {65535, 65535, 65535};
  attrs["NORMAL"] = w.AddAccessor(w.AddMeshoptView(qnrm.data(), n, 4, "ATTRIBUTES", "OCTAHEDRAL"), kByte, n, "VEC3", true);
  attrs["TEXCOORD_0"] = w.AddAccessor(w.AddMeshoptView(quv.data(), n, 4, "ATTRIBUTES", "NONE"), kUShort, n, "VEC2", true);
  attrs["JOINTS_0"] = w.AddAccessor(w.AddMeshoptView(g.joints.data(), n, 4, "ATTRIBUTES", "NONE"), kUByte, n, "VEC4");
  attrs["WEIGHTS_0"] = w.AddAccessor(w.AddMeshoptView(qw.data(), n, 4, "ATTRIBUTES", "NONE"), kUByte, n, "VEC4", true);
  Json targets = Json::array();
  for (const auto& t : g.targets) {
    std::vector<float> scaled(t.size());
    // Deltas are scaled like positions but without subtracting kMin, because an offset cancels out
    // in a difference. A smile of 0.3 in x becomes 19660.5, and the badge's 0.2 in y becomes
    // 6553.5.
    for (std::size_t i = 0; i < t.size(); ++i) scaled[i] = t[i] / kRange[i % 3] * 65535.0f;
    std::vector<std::uint32_t> enc(t.size());
    // The filter packs each float into one 32-bit word, so three components make the stride of 12.
    // Decoding gives floats again, hence kFloat below.
    meshopt_encodeFilterExp(enc.data(), n, 12, 15, scaled.data());
    const int acc = w.AddAccessor(w.AddMeshoptView(enc.data(), n, 12, "ATTRIBUTES", "EXPONENTIAL"), kFloat, n, "VEC3");
    // Loose bounds, not measured ones; the largest scaled delta is below 20000.
    w.json()["accessors"][acc]["min"] = {-1e6, -1e6, -1e6};
    w.json()["accessors"][acc]["max"] = {1e6, 1e6, 1e6};
    targets.push_back({{"POSITION", acc}});
  }
  // 16 bits suffice, as the bigger part has 45 vertices. The stride of 2 below must match this
  // type.
  std::vector<std::uint16_t> idx(g.idx.begin(), g.idx.end());
  const int iv = w.AddMeshoptView(idx.data(), idx.size(), 2, sequenceIndices ? "INDICES" : "TRIANGLES", "NONE");
  return {{"attributes", attrs}, {"indices", w.AddAccessor(iv, kUShort, idx.size(), "SCALAR")},
          {"material", material}, {"targets", targets}};
}

// Column-major 4x4 helpers for the bind matrices.
std::vector<float> Translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
// Returns a * b, so a vector is transformed by b first and by a second. Both inputs need 16
// values; entry c * 4 + row is column c of that row.
std::vector<float> Multiply(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> r(16, 0);
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
  return r;
}

// Array order sets the material numbers the primitives use: 0 for the body, 1 for the badge. The
// badge's alpha of 0.7 takes effect through the BLEND mode.
void AddMaterials(GltfWriter& w, int texture) {
  w.json()["materials"] = Json::array(
      {{{"name", "Skin"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}, {"baseColorTexture", {{"index", texture}}}}}},
       {{"name", "Badge"},
        {"alphaMode", "BLEND"},
        {"doubleSided", true},
        {"pbrMetallicRoughness", {{"baseColorFactor", {0.9, 0.1, 0.1, 0.7}}}}}});
}

std::vector<std::uint8_t> SkinnedModel(bool quantized) {
  GltfWriter w;
  const int image = w.AddImage(CheckerPng(), "image/png");
  w.json()["samplers"] = Json::array({{{"magFilter", 9728}, {"minFilter", 9728}, {"wrapS", 33071}, {"wrapT", 33071}}});
  w.json()["textures"] = Json::array({{{"source", image}, {"sampler", 0}}});
  AddMaterials(w, 0);
  Json prims = Json::array();
  if (quantized) {
    // Required, because core glTF allows only float positions, and a loader without the extension
    // must reject the file.
    w.RequireExtension("KHR_mesh_quantization");
    // The last argument picks the index codec: triangles for the body, a sequence for the badge,
    // so one file exercises both.
    prims.push_back(QuantizedPrimitive(w, Body(), 0, false));
    prims.push_back(QuantizedPrimitive(w, Badge(), 1, true));
  } else {
    prims.push_back(Primitive(w, Body(), 0));
    prims.push_back(Primitive(w, Badge(), 1));
  }
  w.json()["meshes"] = Json::array({{{"name", "BodyMesh"}, {"primitives", prims}, {"weights", {0, 0}},
                                     {"extras", {{"targetNames", {"smile", "blink"}}}}}});
  // Inverse bind matrices: Root at the origin, Upper at (0, 1, 0). The quantized copy bakes
  // the dequantization (translate to kMin, scale by kRange / 65535) into them.
  std::vector<float> ibm = Translation(0, 0, 0);
  // Undoes the Upper node's translation of (0, 1, 0) below; change one and the other must follow,
  // or the rest pose is distorted.
  const auto upper = Translation(0, -1, 0);
  ibm.insert(ibm.end(), upper.begin(), upper.end());
  if (quantized) {
    std::vector<float> dq = {kRange[0] / 65535.0f, 0, 0, 0, 0, kRange[1] / 65535.0f, 0, 0,
                             0, 0, kRange[2] / 65535.0f, 0, kMin[0], kMin[1], kMin[2], 1};
    // Split into one matrix per joint, since Multiply takes 16 values at a time and ibm is
    // overwritten afterwards.
    std::vector<float> a(ibm.begin(), ibm.begin() + 16), b(ibm.begin() + 16, ibm.end());
    // dq is on the right, so stored units are turned into model units before the inverse bind
    // applies. The other order would shift by 1 in stored units. A stored x of 65535 gives 1 - 0.5
    // = 0.5.
    a = Multiply(a, dq);
    b = Multiply(b, dq);
    ibm = a;
    ibm.insert(ibm.end(), b.begin(), b.end());
    // A quaternion stream as animations carry them (decoded, not used by the model).
    const float quats[8] = {0, 0, 0, 1, 0, 0.7071068f, 0, 0.7071068f};
    std::vector<std::int16_t> q(8);
    meshopt_encodeFilterQuat(q.data(), 2, 8, 12, quats);
    // The returned index is dropped, because no node, mesh or animation refers to this accessor.
    w.AddAccessor(w.AddMeshoptView(q.data(), 2, 8, "ATTRIBUTES", "QUATERNION"), kShort, 2, "VEC4", true);
  }
  // 32 floats make two matrices, in the same order as the skin's joint list.
  const int ibmAcc = w.AddFloats(ibm, "MAT4");
  // These are node indices, while JOINTS_0 holds positions in this list: 0 means node 2 (Root), 1
  // means node 3 (Upper).
  w.json()["skins"] = Json::array({{{"joints", {2, 3}}, {"inverseBindMatrices", ibmAcc}, {"skeleton", 2}}});
  // Positions in this array are the node numbers used by children, the skin and the scene, so
  // inserting a node means renumbering them.
  w.json()["nodes"] = Json::array({{{"name", "Avatar"}, {"children", {1, 2}}},
                                   {{"name", "Body"}, {"mesh", 0}, {"skin", 0}},
                                   {{"name", "Root"}, {"children", {3}}},
                                   {{"name", "Upper"}, {"translation", {0, 1, 0}}}});
  const std::string name = quantized ? "skinned_meshopt" : "skinned";
  w.json()["scenes"] = Json::array({{{"name", name}, {"nodes", {0}}}});
  w.json()["scene"] = 0;
  return w.Finish();
}

// ---- single quads ----

Json QuadPrimitive(GltfWriter& w, int material) {
  const std::vector<float> pos = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
  // Pairs with the corners above, which go counter-clockwise from the lower left: the bottom
  // corners get v = 1, the top ones v = 0.
  const std::vector<float> uv = {0, 1, 1, 1, 1, 0, 0, 0};
  return {{"attributes", {{"POSITION", w.AddFloats(pos, "VEC3", true)}, {"TEXCOORD_0", w.AddFloats(uv, "VEC2")}}},
          {"indices", w.AddIndices({0, 1, 2, 0, 2, 3})},
          {"material", material}};
}

std::vector<std::uint8_t> TexturedQuad(const std::string& name, const std::vector<std::uint8_t>& image,
                                       const std::string& mime, const std::string& textureExtension,
                                       std::vector<double> baseColor) {
  GltfWriter w;
  const int img = w.AddImage(image, mime);
  Json texture = Json::object();
  // With an extension, the image is named only inside it and the texture has no core source, so a
  // loader that ignores the extension finds a texture without an image.
  if (textureExtension.empty()) texture["source"] = img;
  else {
    texture["extensions"] = {{textureExtension, {{"source", img}}}};
    // Only WebP is marked as required. Any other extension is merely listed as used, which lets a
    // loader without support still open the file.
    w.RequireExtension(textureExtension, textureExtension == "EXT_texture_webp");
  }
  w.json()["textures"] = Json::array({texture});
  // glTF multiplies the texture by this factor, so {1, 1, 1, 1} shows the image unchanged.
  w.json()["materials"] = Json::array(
      {{{"name", name}, {"pbrMetallicRoughness", {{"baseColorFactor", baseColor}, {"baseColorTexture", {{"index", 0}}}}}}});
  w.json()["meshes"] = Json::array({{{"name", name}, {"primitives", {QuadPrimitive(w, 0)}}}});
  w.json()["nodes"] = Json::array({{{"name", "Quad"}, {"mesh", 0}}});
  w.json()["scenes"] = Json::array({{{"name", name}, {"nodes", {0}}}});
  return w.Finish();
}

std::vector<std::uint8_t> SparseQuad() {
  GltfWriter w;
  const std::vector<float> pos = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
  const int posAcc = w.AddFloats(pos, "VEC3", true);
  // Vertex 0 is replaced through a sparse substitution on top of the dense data.
  const std::uint8_t baseIndex[4] = {0, 0, 0, 0};
  const float baseValue[3] = {-0.7f, -0.5f, 0};
  // Only vertex 0 changes, from x = -0.5 to -0.7. The index view holds one byte, since the count
  // is 1 and the type is unsigned byte.
  w.json()["accessors"][posAcc]["sparse"] = {
      {"count", 1},
      {"indices", {{"bufferView", w.AddView(baseIndex, 1)}, {"componentType", kUByte}}},
      {"values", {{"bufferView", w.AddView(baseValue, sizeof(baseValue))}}}};
  // AddFloats took its bounds from the dense data, so the minimum is widened to the substituted x.
  // The maximum still holds.
  w.json()["accessors"][posAcc]["min"] = {-0.7, -0.5, 0};
  // The morph target has no dense data at all: vertex 2 moves up by 0.5.
  const std::uint16_t targetIndex[2] = {2, 0};
  const float targetValue[3] = {0, 0.5f, 0};
  // View -1 gives four zero deltas as the base, which the sparse block then overrides for one
  // vertex.
  const int target = w.AddAccessor(-1, kFloat, 4, "VEC3");
  // The bounds include the zeros of the three untouched vertices as well as the 0.5 of the moved
  // one.
  w.json()["accessors"][target]["min"] = {0, 0, 0};
  w.json()["accessors"][target]["max"] = {0, 0.5, 0};
  w.json()["accessors"][target]["sparse"] = {
      {"count", 1},
      {"indices", {{"bufferView", w.AddView(targetIndex, 2)}, {"componentType", kUShort}}},
      {"values", {{"bufferView", w.AddView(targetValue, sizeof(targetValue))}}}};
  w.json()["meshes"] = Json::array(
      {{{"name", "SparseQuad"},
        {"primitives", {{{"attributes", {{"POSITION", posAcc}}}, {"indices", w.AddIndices({0, 1, 2, 0, 2, 3})},
                         {"targets", {{{"POSITION", target}}}}}}},
        {"extras", {{"targetNames", {"raise"}}}}}});
  w.json()["nodes"] = Json::array({{{"name", "Quad"}, {"mesh", 0}}});
  w.json()["scenes"] = Json::array({{{"name", "sparse"}, {"nodes", {0}}}});
  return w.Finish();
}

// A strip of 300 segments, each skinned to its own joint of a 300-joint chain (JOINTS_0 as
// unsigned shorts), as big avatar rigs are.
std::vector<std::uint8_t> ManyJoints() {
  // More than 256 joints, so their numbers do not fit in unsigned bytes.
  constexpr int kJoints = 300;
  GltfWriter w;
  std::vector<float> pos, weights, ibm;
  std::vector<std::uint16_t> joints;
  std::vector<std::uint32_t> idx;
  // Runs one past the joints: 300 segments need 301 rows, which makes 602 vertices.
  for (int j = 0; j <= kJoints; ++j) {
    const float y = j * 0.01f;
    for (float x : {-0.05f, 0.05f}) {
      pos.insert(pos.end(), {x, y, 0});
      // The last row has no joint of its own and shares joint 299 with the row below.
      const std::uint16_t joint = static_cast<std::uint16_t>(std::min(j, kJoints - 1));
      joints.insert(joints.end(), {joint, 0, 0, 0});
      weights.insert(weights.end(), {1, 0, 0, 0});
    }
    if (j < kJoints) {
      // Row j holds vertices 2j (left) and 2j + 1 (right). Segment 0 gives the triangles 0, 1, 3
      // and 0, 3, 2, counter-clockwise from +z.
      const std::uint32_t a = j * 2;
      idx.insert(idx.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
    }
  }
  Json nodes = Json::array();
  // The mesh takes node 0, so joint j is node j + 1 and its child is node j + 2.
  nodes.push_back({{"name", "Strip"}, {"mesh", 0}, {"skin", 0}});
  Json jointList = Json::array();
  for (int j = 0; j < kJoints; ++j) {
    // Offsets are relative to the parent and add up along the chain, so joint 3 rests at y = 0.03,
    // level with vertex row 3.
    Json n = {{"name", "J" + std::to_string(j)}, {"translation", {0, j == 0 ? 0.0 : 0.01, 0}}};
    if (j + 1 < kJoints) n["children"] = {j + 2};
    nodes.push_back(n);
    jointList.push_back(j + 1);
    // The inverse of the joint's rest position in the model, not of its local step: -0.03 for
    // joint 3.
    const auto t = Translation(0, -0.01f * j, 0);
    ibm.insert(ibm.end(), t.begin(), t.end());
  }
  const int jv = w.AddView(joints.data(), joints.size() * 2);
  Json attrs = {{"POSITION", w.AddFloats(pos, "VEC3", true)},
                {"JOINTS_0", w.AddAccessor(jv, kUShort, joints.size() / 4, "VEC4")},
                {"WEIGHTS_0", w.AddFloats(weights, "VEC4")}};
  // Written as 32-bit indices directly, because AddIndices would store 16-bit ones. The component
  // type given below must match.
  std::vector<std::uint32_t> big(idx.begin(), idx.end());
  const int iv = w.AddView(big.data(), big.size() * 4, 0, 34963);
  w.json()["meshes"] = Json::array({{{"name", "Strip"},
                                     {"primitives", {{{"attributes", attrs},
                                                      {"indices", w.AddAccessor(iv, 5125, big.size(), "SCALAR")}}}}}});
  w.json()["skins"] = Json::array({{{"joints", jointList}, {"inverseBindMatrices", w.AddFloats(ibm, "MAT4")}}});
  w.json()["nodes"] = nodes;
  // The strip and the first joint are both scene roots; the other joints are reached through
  // children.
  w.json()["scenes"] = Json::array({{{"name", "many_joints"}, {"nodes", {0, 1}}}});
  return w.Finish();
}

bool Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One test after the write also covers a failed open, since such a stream stays in its failed
  // state.
  if (!out) std::fprintf(stderr, "lumo-fixtures: cannot write %s\n", path.string().c_str());
  return static_cast<bool>(out);
}

}  // namespace

// Returns 0 when the files were written or help was asked for, 1 when a write failed and 2 for
// wrong arguments.
int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: lumo-fixtures OUTDIR\n"
      "  writes the GLB fixtures of the render and asset tests into OUTDIR\n"
      "  -h, --help   this text\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option-looking argument is never taken for the folder.
  if (argc != 2 || argv[1][0] == '-') {
    // With any other argument count there is no single option to name, so only the usage is
    // printed.
    if (argc == 2) std::fprintf(stderr, "lumo-fixtures: unknown option %s\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // Creates parent folders too and accepts a folder that already exists. It must come before the
  // writes, because opening a file does not create its folder.
  std::filesystem::create_directories(dir);
  // Just the 12-byte KTX2 identifier; the bytes after it, up to 96, are zeros, so there is no
  // image inside.
  std::vector<std::uint8_t> ktx2 = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
  ktx2.resize(96, 0);
  bool ok = Write(dir / "skinned.glb", SkinnedModel(false));
  // &= does not short-circuit, so a failed write does not stop the later files from being tried;
  // the failure still shows in the exit status.
  ok &= Write(dir / "skinned_meshopt.glb", SkinnedModel(true));
  ok &= Write(dir / "webp.glb", TexturedQuad("webp", CheckerWebp(), "image/webp", "EXT_texture_webp", {1, 1, 1, 1}));
  ok &= Write(dir / "sparse.glb", SparseQuad());
  ok &= Write(dir / "many_joints.glb", ManyJoints());
  ok &= Write(dir / "jpeg.glb",
              TexturedQuad("jpeg", engine::ImageCodec::EncodeJpeg(CheckerPixels(), 8, 8, 4, 95), "image/jpeg", "",
                           {1, 1, 1, 1}));
  // Here the factor is plain green; the two PNG cases below use blue and magenta, so the three
  // quads can be told apart by factor alone.
  ok &= Write(dir / "ktx2.glb", TexturedQuad("ktx2", ktx2, "image/ktx2", "KHR_texture_basisu", {0, 1, 0, 1}));
  ok &= Write(dir / "broken_png.glb", TexturedQuad("broken_png", BrokenPng(), "image/png", "", {0, 0, 1, 1}));
  ok &= Write(dir / "zero_png.glb", TexturedQuad("zero_png", ZeroSizePng(), "image/png", "", {1, 0, 1, 1}));
  return ok ? 0 : 1;
}
