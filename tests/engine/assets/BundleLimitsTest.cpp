// Hostile bundles: buffer views outside their buffers, files past the whole-file budget,
// lying image headers and out-of-range indices are refused with one clear error, having
// allocated little. The inputs found so far are kept in fuzz/regressions/gltf_import/.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/BundleContent.h"
#include "engine/assets/GlbContainer.h"
#include "engine/assets/ImportLimits.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/assets/AllocationMeter.h"
#include "tests/engine/render/SceneTestUtil.h"

namespace engine {
namespace {

using lumo::assettest::AllocationMeter;
using lumo::rendertest::LogCapture;
using nlohmann::json;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> Glb(json root, std::span<const std::uint8_t> bin = {}) {
  root["asset"] = {{"version", "2.0"}};
  return glb::Build(root.dump(), bin);
}

// An accessor without a buffer view: `count` elements of zeros, as glTF allows.
json ZeroAccessor(std::size_t count, const char* type, int componentType = 5126) {
  return {{"componentType", componentType}, {"count", count}, {"type", type}};
}

std::vector<std::uint8_t> SolidPng(int width, int height) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4, 0x80);
  return ImageCodec::EncodePng(px, width, height, 4);
}

class BundleLimitsTest : public lumo::rendertest::SceneGlTest {
 protected:
  // Loads `bytes` and expects no bundle and one error line holding `reason`; returns the
  // most bytes the load had live at once.
  std::size_t ExpectRefused(const std::vector<std::uint8_t>& bytes, const std::string& reason) {
    LogCapture log;
    AllocationMeter meter;
    EXPECT_EQ(AssetBundle::LoadFromMemory(bytes, "hostile.bundle"), nullptr);
    const std::size_t peak = meter.peakAboveStart();
    EXPECT_EQ(log.errors.size(), 1u) << log.errorText();
    if (!log.errors.empty()) {
      EXPECT_NE(log.errors[0].find(reason), std::string::npos) << log.errors[0];
    }
    return peak;
  }
};

// Every regression input of the importer, by path (a fuzz target replays the same files).
TEST_F(BundleLimitsTest, RegressionInputsAreRefusedCleanly) {
  struct Case {
    const char* file;
    const char* reason;
    bool bundleLoads;  // only its images are refused (the model keeps its base colours)
  };
  const Case cases[] = {
      {"image_view_past_buffer.glb", "buffer view 0 (bytes 8 + 4096) lies outside its buffer of 16 bytes", false},
      {"image_view_offset_1e9.glb", "buffer view 0 (bytes 1000000000 + 16) lies outside its buffer", false},
      {"zero_accessor_meshes.glb", "its nodes show vertices: 11184810, more than the 2097152", false},
      {"index_0xffffffff.glb", "index 4294967295 is outside the primitive", false},
      {"ten_png_headers.glb", "10 texture image(s) are corrupt", true},
  };
  const std::filesystem::path dir = std::filesystem::path(LUMO_SOURCE_DIR) / "fuzz/regressions/gltf_import";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) seen += entry.is_regular_file();
  EXPECT_EQ(seen, std::size(cases)) << "every file in " << dir << " has a case here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = ReadBytes(dir / c.file);
    ASSERT_FALSE(bytes.empty());
    if (!c.bundleLoads) {
      EXPECT_LT(ExpectRefused(bytes, c.reason), 4 * kMiB);
      continue;
    }
    LogCapture log;
    AllocationMeter meter;
    auto bundle = AssetBundle::LoadFromMemory(bytes, "hostile.bundle");
    EXPECT_LT(meter.peakAboveStart(), 4 * kMiB);  // ten 256 MiB claims, nothing allocated for them
    ASSERT_NE(bundle, nullptr);
    ASSERT_EQ(log.errors.size(), 1u) << log.errorText();
    EXPECT_NE(log.errors[0].find(c.reason), std::string::npos) << log.errors[0];
    EXPECT_NE(log.errors[0].find("cannot hold 8192x8192 pixels"), std::string::npos) << log.errors[0];
    bundle->Unload(true);
  }
}

// Each glTF mesh stays under the per-mesh caps; the file as a whole does not.
TEST_F(BundleLimitsTest, WholeFileBudgetRefusesBeforeAllocating) {
  const json triangle = {{"attributes", {{"POSITION", 0}}}};
  // Two meshes of 1.2M vertices each (zeros).
  const auto vertices = Glb({{"accessors", {ZeroAccessor(1200000, "VEC3")}},
                             {"meshes", {{{"primitives", {triangle}}}, {{"primitives", {triangle}}}}},
                             {"nodes", {{{"mesh", 0}}, {{"mesh", 1}}}}});
  // A mesh used with two skins is built twice.
  const auto skins = Glb({{"accessors", {ZeroAccessor(1200000, "VEC3")}},
                          {"meshes", {{{"primitives", {triangle}}}}},
                          {"skins", {{{"joints", {0}}}, {{"joints", {1}}}}},
                          {"nodes", {{{"mesh", 0}, {"skin", 0}}, {{"mesh", 0}, {"skin", 1}}}}});
  // One mesh of 100k vertices shown by 30 nodes: each instance deforms its own copy.
  json thirty = json::array();
  for (int i = 0; i < 30; ++i) thirty.push_back({{"mesh", 0}});
  const auto instances = Glb({{"accessors", {ZeroAccessor(100000, "VEC3")}},
                              {"meshes", {{{"primitives", {triangle}}}}},
                              {"nodes", thirty}});
  // One million vertices with seventeen morph targets.
  json targets = json::array();
  for (int i = 0; i < 17; ++i) targets.push_back({{"POSITION", 0}});
  const auto morphs = Glb({{"accessors", {ZeroAccessor(1000000, "VEC3")}},
                           {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"targets", targets}}}}}}},
                           {"nodes", {{{"mesh", 0}}}}});
  // Three vertices and nine million indices (their view is far too short, but the count is
  // refused first).
  const std::vector<std::uint8_t> twelve(12, 0);
  const auto indices = Glb({{"buffers", {{{"byteLength", 12}}}},
                            {"bufferViews", {{{"buffer", 0}, {"byteLength", 12}}}},
                            {"accessors", {ZeroAccessor(3, "VEC3"),
                                           {{"bufferView", 0}, {"componentType", 5125}, {"count", 9000000}, {"type", "SCALAR"}}}},
                            {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
                            {"nodes", {{{"mesh", 0}}}}},
                           twelve);
  // Five skins, each with two million bind matrices of zeros (128 MB apiece to read).
  json skinList = json::array(), nodes = json::array();
  json accessors = {ZeroAccessor(3, "VEC3"), ZeroAccessor(3, "VEC4", 5121), ZeroAccessor(3, "VEC4")};
  for (int i = 0; i < 5; ++i) {
    accessors.push_back(ZeroAccessor(2000000, "MAT4"));
    skinList.push_back({{"joints", {0}}, {"inverseBindMatrices", 3 + i}});
    nodes.push_back({{"mesh", 0}, {"skin", i}});
  }
  const auto bindMatrices =
      Glb({{"accessors", accessors},
           {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}, {"JOINTS_0", 1}, {"WEIGHTS_0", 2}}}}}}}}},
           {"skins", skinList},
           {"nodes", nodes}});
  // 600 buffers, each a copy of the 1 MiB BIN chunk.
  const std::vector<std::uint8_t> mib(kMiB, 7);
  json buffers = json::array();
  for (int i = 0; i < 600; ++i) buffers.push_back({{"byteLength", kMiB}});
  const auto bufferCopies = Glb({{"buffers", buffers}}, mib);

  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"vertices", vertices, "its nodes show vertices: 2400000, more than the 2097152 a bundle may hold"},
      {"skins", skins, "its nodes show vertices: 2400000"},
      {"instances", instances, "its nodes show vertices: 3000000"},
      {"morph targets", morphs, "its morph targets move vertices: 17000000, more than the 16777216"},
      {"indices", indices, "its meshes hold indices: 9000000, more than the 8388608"},
      {"bind matrices", bindMatrices, "reading its meshes (640000"},
      {"buffer copies", bufferCopies, "buffer 512 would take its decoded data past 512 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(ExpectRefused(c.bytes, c.reason), 4 * kMiB + 2 * c.bytes.size());
  }

  // The images share the budget: a 1024x1024 image does not fit in 2 MiB, and refuses the file.
  const auto png = SolidPng(1024, 1024);
  const auto image = Glb({{"buffers", {{{"byteLength", png.size()}}}},
                          {"bufferViews", {{{"buffer", 0}, {"byteLength", png.size()}}}},
                          {"images", {{{"bufferView", 0}, {"mimeType", "image/png"}}}}},
                         png);
  std::string error;
  std::vector<std::string> warnings, imageErrors;
  EXPECT_EQ(ParseGlb(image, &error, &warnings, &imageErrors, 2 * kMiB), nullptr);
  EXPECT_NE(error.find("the bundle is too large: image 0 would take its decoded data past 2 MiB"), std::string::npos)
      << error;
  EXPECT_NE(ParseGlb(image, &error, &warnings, &imageErrors, 8 * kMiB), nullptr) << error;
  EXPECT_TRUE(imageErrors.empty());
}

TEST_F(BundleLimitsTest, EveryBufferViewIsCheckedAgainstItsBuffer) {
  const std::vector<std::uint8_t> bin(64, 0);
  auto withView = [&](json view) {
    return Glb({{"buffers", {{{"byteLength", 64}}}}, {"bufferViews", {view}}, {"images", {{{"bufferView", 0}}}}}, bin);
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"length past the end", withView({{"buffer", 0}, {"byteOffset", 60}, {"byteLength", 8}}),
       "buffer view 0 (bytes 60 + 8) lies outside its buffer of 64 bytes"},
      {"offset + length wraps", withView({{"buffer", 0}, {"byteOffset", 8}, {"byteLength", SIZE_MAX - 4}}),
       "lies outside its buffer"},
      {"empty", withView({{"buffer", 0}, {"byteLength", 0}}), "buffer view 0 is empty"},
      {"missing buffer", withView({{"buffer", 1}, {"byteLength", 8}}), "buffer view 0 names a missing buffer"},
      {"buffer index wraps to 0", withView({{"buffer", 4294967296LL}, {"byteLength", 8}}), "names a missing buffer"},
      {"negative offset", withView({{"buffer", 0}, {"byteOffset", -8}, {"byteLength", 8}}), "is not a byte count"},
      {"stride past the view", withView({{"buffer", 0}, {"byteLength", 8}, {"byteStride", 12}}), "byteStride of 12"},
      {"odd stride", withView({{"buffer", 0}, {"byteLength", 64}, {"byteStride", 6}}), "byteStride of 6"},
      {"buffer without a length", Glb({{"buffers", {json::object()}}}, bin), "buffer 0 has no byteLength"},
      // The glTF parser reads a key written twice by its last occurrence; so must the check.
      {"length written twice",
       glb::Build(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":64}],)"
                  R"("bufferViews":[{"buffer":0,"byteLength":8,"byteLength":4096}],"images":[{"bufferView":0}]})",
                  bin),
       "buffer view 0 (bytes 0 + 4096) lies outside its buffer of 64 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.bytes, c.reason);
  }
}

// Hashed noise, so that PNG cannot shrink it much: images large enough to decode side by side.
std::vector<std::uint8_t> NoisePng(int side, std::uint32_t seed) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 2654435761u + seed) >> 13);
  return ImageCodec::EncodePng(px, side, side, 4);
}

// Images in one BIN chunk (a view each), listed in the order given.
std::vector<std::uint8_t> ImagesGlb(const std::vector<std::vector<std::uint8_t>>& files) {
  std::vector<std::uint8_t> bin;
  json views = json::array(), images = json::array();
  for (const auto& f : files) {
    bin.resize((bin.size() + 3) & ~std::size_t{3});
    views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", f.size()}});
    images.push_back({{"bufferView", views.size() - 1}, {"mimeType", "image/png"}});
    bin.insert(bin.end(), f.begin(), f.end());
  }
  bin.resize((bin.size() + 3) & ~std::size_t{3});
  return Glb({{"buffers", {{{"byteLength", bin.size()}}}}, {"bufferViews", views}, {"images", images}}, bin);
}

// Images decode side by side, yet the file reads as if they came one after the other: each
// keeps its own pixels and errors, and the budget is charged in file order, so the first image
// past it is the one named.
TEST_F(BundleLimitsTest, ImagesDecodedSideBySideKeepTheirOrder) {
  const std::vector<std::vector<std::uint8_t>> files = {NoisePng(200, 1), NoisePng(200, 2), {0x89, 'P', 'N', 'G', 1, 2},
                                                        NoisePng(200, 3)};
  const auto bytes = ImagesGlb(files);
  std::string error;
  std::vector<std::string> warnings, imageErrors;
  auto content = ParseGlb(bytes, &error, &warnings, &imageErrors);
  ASSERT_NE(content, nullptr) << error;
  ASSERT_EQ(content->images.size(), 4u);
  for (int i : {0, 1, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(content->images[i].rgba, ImageCodec::Decode(files[i]).rgba);
  }
  ASSERT_EQ(imageErrors.size(), 1u);
  EXPECT_EQ(imageErrors[0].rfind("image 2: ", 0), 0u) << imageErrors[0];

  // Room for the file's bytes and two of the three pictures: the third is refused by name.
  const std::size_t picture = 200 * 200 * 4;
  const std::size_t budget = bytes.size() + 2 * picture + picture / 2;
  EXPECT_EQ(ParseGlb(bytes, &error, &warnings, &imageErrors, budget), nullptr);
  EXPECT_NE(error.find("image 3 would take its decoded data past"), std::string::npos) << error;
}

// A GLB the glTF parser cannot take as it is (another chunk after BIN) is rebuilt and loads
// the same as its plain form.
TEST_F(BundleLimitsTest, AFileWithAnExtraChunkLoadsLikeItsPlainForm) {
  const auto plain = ImagesGlb({NoisePng(16, 4)});
  std::vector<std::uint8_t> extra = plain;
  const std::uint32_t chunk[3] = {4, 0x12345678u, 0xdeadbeefu};  // length, an unknown type, data
  extra.insert(extra.end(), reinterpret_cast<const std::uint8_t*>(chunk), reinterpret_cast<const std::uint8_t*>(chunk) + 12);
  const auto total = static_cast<std::uint32_t>(extra.size());
  std::memcpy(extra.data() + 8, &total, 4);
  std::string error;
  std::vector<std::string> warnings, imageErrors;
  auto a = ParseGlb(plain, &error, &warnings, &imageErrors);
  auto b = ParseGlb(extra, &error, &warnings, &imageErrors);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr) << error;
  ASSERT_EQ(b->images.size(), 1u);
  EXPECT_EQ(b->images[0].rgba, a->images[0].rgba);
  EXPECT_TRUE(imageErrors.empty());
}

// Indices and joints are read as integers: exact at any size, never through a float.
TEST_F(BundleLimitsTest, LargeIntegerIndicesAreExactAndOutOfRangeOnesRefused) {
  // 17 million and 3 are both out of range for a 4-vertex quad (a float would read
  // 16777217 as 16777216).
  std::vector<std::uint8_t> bin(48 + 24);
  const float corners[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  std::memcpy(bin.data(), corners, 48);
  auto quad = [&](std::uint32_t last) {
    const std::uint32_t idx[6] = {0, 1, 2, 0, 2, last};
    std::memcpy(bin.data() + 48, idx, 24);
    return Glb({{"buffers", {{{"byteLength", bin.size()}}}},
                {"bufferViews", {{{"buffer", 0}, {"byteLength", 48}}, {{"buffer", 0}, {"byteOffset", 48}, {"byteLength", 24}}}},
                {"accessors", {{{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
                               {{"bufferView", 1}, {"componentType", 5125}, {"count", 6}, {"type", "SCALAR"}}}},
                {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
                {"nodes", {{{"name", "Quad"}, {"mesh", 0}}}},
                {"scenes", {{{"nodes", {0}}}}}},
               bin);
  };
  ExpectRefused(quad(16777217), "index 16777217 is outside the primitive");
  ExpectRefused(quad(4), "index 4 is outside the primitive");
  std::string error;
  std::vector<std::string> warnings, imageErrors;
  auto content = ParseGlb(quad(3), &error, &warnings, &imageErrors);
  ASSERT_NE(content, nullptr) << error;
  EXPECT_EQ(content->meshes[0].mesh->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

// An attribute with another number of elements than the primitive has vertices is refused
// with both numbers; an unreadable COLOR_0 only draws white, and its reason is no part of a
// later refusal.
TEST_F(BundleLimitsTest, AnAttributeThatDoesNotFitItsPrimitiveSaysHowItDoesNot) {
  std::vector<std::uint8_t> bin(48 + 24);
  const float corners[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  std::memcpy(bin.data(), corners, 48);
  const std::uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(bin.data() + 48, idx, 24);
  // Accessors: 0 the 4 corners, 1 the indices, then three of each kind for a 4-vertex quad.
  const json accessors = {{{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
                          {{"bufferView", 1}, {"componentType", 5125}, {"count", 6}, {"type", "SCALAR"}},
                          {{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}},
                          {{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC2"}},
                          {{"bufferView", 1}, {"componentType", 5123}, {"count", 3}, {"type", "VEC4"}},
                          {{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC4"}}};
  auto quad = [&](json primitive) {
    primitive["attributes"]["POSITION"] = 0;
    primitive["indices"] = 1;
    return Glb({{"buffers", {{{"byteLength", bin.size()}}}},
                {"bufferViews", {{{"buffer", 0}, {"byteLength", 48}}, {{"buffer", 0}, {"byteOffset", 48}, {"byteLength", 24}}}},
                {"accessors", accessors},
                {"meshes", {{{"name", "quad"}, {"primitives", {primitive}}}}},
                {"nodes", {{{"name", "Quad"}, {"mesh", 0}}}},
                {"scenes", {{{"nodes", {0}}}}}},
               bin);
  };
  const struct {
    json primitive;
    const char* reason;
  } cases[] = {
      {{{"attributes", {{"NORMAL", 2}}}}, "mesh 'quad' primitive 0: bad NORMAL: 3 normals for 4 vertices"},
      {{{"attributes", {{"TEXCOORD_0", 3}}}}, "bad TEXCOORD_0: 3 coordinates for 4 vertices"},
      {{{"attributes", {{"JOINTS_0", 4}, {"WEIGHTS_0", 5}}}}, "bad JOINTS_0: 3 joint sets for 4 vertices"},
      {{{"attributes", json::object()}, {"targets", {{{"POSITION", 2}}}}}, "bad morph target 0: POSITION: 3 deltas for 4 vertices"},
      {{{"attributes", {{"COLOR_0", 3}, {"NORMAL", 2}}}}, "bad NORMAL: 3 normals for 4 vertices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primitive.dump());
    std::string error;
    std::vector<std::string> warnings, imageErrors;
    EXPECT_EQ(ParseGlb(quad(c.primitive), &error, &warnings, &imageErrors), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find("COLOR_0"), std::string::npos) << error;
  }
  std::string error;
  std::vector<std::string> warnings, imageErrors;
  auto content = ParseGlb(quad({{"attributes", {{"COLOR_0", 3}}}}), &error, &warnings, &imageErrors);
  ASSERT_NE(content, nullptr) << error;
  EXPECT_TRUE(content->meshes[0].mesh->colors.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("COLOR_0 cannot be read"), std::string::npos) << warnings[0];
}

// An extension's image index of any size is no index (an int conversion of 1e300 is
// undefined; clang's float-cast-overflow check would stop here).
TEST_F(BundleLimitsTest, ExtensionImageIndexOutOfIntRangeIsNoImage) {
  std::string error;
  std::vector<std::string> warnings, imageErrors;
  json textures = json::array();
  for (double source : {1e300, -1e300, 4294967296.0, 2.0})
    textures.push_back({{"extensions", {{"EXT_texture_webp", {{"source", source}}}}}});
  auto content = ParseGlb(Glb({{"textures", textures}}), &error, &warnings, &imageErrors);
  ASSERT_NE(content, nullptr) << error;
  ASSERT_EQ(content->textureDescs.size(), 4u);
  for (const TextureDesc& d : content->textureDescs) EXPECT_EQ(d.image, -1);  // the file has no images
}

// A texture that moves to another size lets its spare buffer go.
TEST_F(BundleLimitsTest, TextureKeepsNoSpareBufferOfAnotherSize) {
  Texture2D tex(4, 4);
  const auto big = SolidPng(1024, 1024), small = SolidPng(8, 8);
  ASSERT_TRUE(tex.LoadImage(big));
  ASSERT_TRUE(tex.LoadImage(big));  // the first image's pixels become the spare
  AllocationMeter meter;
  ASSERT_TRUE(tex.LoadImage(small));
  EXPECT_LT(meter.liveAboveStart(), -7 * static_cast<long long>(kMiB)) << "both 4 MiB buffers are freed";
}

}  // namespace
}  // namespace engine
