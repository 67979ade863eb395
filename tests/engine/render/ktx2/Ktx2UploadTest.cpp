// KTX2 textures on llvmpipe: compressed ETC2 upload draws the picture the RGBA8 path draws,
// and a KHR_texture_basisu bundle is decoded on the loader's thread and drawn textured.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/assets/AssetBundle.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/render/Camera.h"
#include "engine/render/GlContext.h"
#include "engine/render/Graphics.h"
#include "engine/render/Material.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Texture2D.h"
#include "engine/render/ktx2/BlockFlip.h"
#include "engine/render/ktx2/Ktx2Decode.h"
#include "engine/render/ktx2/Uastc.h"
#include "tests/engine/render/SceneTestUtil.h"
#include "tests/engine/render/ktx2/Ktx2TestUtil.h"
#include "tests/engine/render/ktx2/UastcExampleBlocks.h"

namespace engine {
namespace {

using namespace lumo::ktx2test;
using lumo::rendertest::Compare;
using lumo::rendertest::Image;
using lumo::rendertest::LogCapture;
using lumo::rendertest::OutputDir;
using lumo::rendertest::ReadTarget;
using lumo::rendertest::WritePng;

// The source picture (top row first) box-filtered to `w` x `h`.
std::vector<std::array<int, 3>> Downsample(const DecodedImage& src, int w, int h) {
  std::vector<std::array<int, 3>> out(size_t(w) * h);
  const int fx = src.width / w, fy = src.height / h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum[3] = {};
      for (int j = 0; j < fy; ++j)
        for (int i = 0; i < fx; ++i) {
          const int sy = src.height - 1 - (y * fy + j);  // decoded rows are bottom first
          const uint8_t* p = &src.rgba[(size_t(sy) * src.width + x * fx + i) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      for (int c = 0; c < 3; ++c) out[size_t(y) * w + x][c] = sum[c] / (fx * fy);
    }
  return out;
}

// The top-left `w` x `h` of the source picture (top row first).
std::vector<std::array<int, 3>> Crop(const DecodedImage& src, int w, int h) {
  std::vector<std::array<int, 3>> out(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &src.rgba[(size_t(src.height - 1 - y) * src.width + x) * 4];
      out[size_t(y) * w + x] = {p[0], p[1], p[2]};
    }
  return out;
}

// One level as ETC1S-style blocks (top block row first) and its exact decode (top row first).
struct EncodedLevel {
  int width = 0, height = 0;
  std::vector<uint8_t> blocks;
  std::vector<uint8_t> rgba;
};

EncodedLevel EncodeLevel(const std::vector<std::array<int, 3>>& pixels, int w, int h, bool alpha) {
  EncodedLevel level{w, h, {}, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t by = 0; by < ktx2::BlocksFor(h); ++by)
    for (uint32_t bx = 0; bx < ktx2::BlocksFor(w); ++bx) {
      std::array<std::array<int, 3>, 16> texels{};
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          texels[y * 4 + x] = pixels[size_t(std::min<int>(by * 4 + y, h - 1)) * w + std::min<int>(bx * 4 + x, w - 1)];
      // Alpha: one value per block (EAC multiplier 0), a ramp over the blocks.
      const uint8_t a = static_cast<uint8_t>(40 + (bx * 37 + by * 53) % 200);
      if (alpha) {
        const uint8_t eac[8] = {a, 0x00, 0, 0, 0, 0, 0, 0};
        level.blocks.insert(level.blocks.end(), eac, eac + 8);
      }
      const auto colour = EncodeEtc1s(texels);
      level.blocks.insert(level.blocks.end(), colour.begin(), colour.end());
      const auto decoded = DecodeEtc1(colour.data());
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const int px = bx * 4 + x, py = by * 4 + y;
          if (px >= w || py >= h) continue;
          uint8_t* out = &level.rgba[(size_t(py) * w + px) * 4];
          for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(decoded[y * 4 + x][c]);
          out[3] = alpha ? a : 255;
        }
    }
  return level;
}

std::vector<uint8_t> BottomFirst(const EncodedLevel& level) {
  std::vector<uint8_t> out(level.rgba.size());
  const size_t row = size_t(level.width) * 4;
  for (int y = 0; y < level.height; ++y) std::memcpy(&out[y * row], &level.rgba[(level.height - 1 - y) * row], row);
  return out;
}

Image Draw(Texture2D& texture, int w, int h) {
  RenderTexture target(w, h);
  EXPECT_TRUE(Graphics::Blit(texture, &target));
  return ReadTarget(&target);
}

class Ktx2UploadTest : public lumo::rendertest::GlTest {};

// The RGBA8 path (CPU decode, glTexImage2D) and the compressed path (the same blocks flipped in
// the block domain, glCompressedTexImage2D with every level) draw the same picture.
TEST_F(Ktx2UploadTest, CompressedEtc2DrawsTheSamePictureAsTheRgba8Path) {
  const DecodedImage source = ImageCodec::Decode(ReadFile(DataPath("rgba64.source.png")));
  ASSERT_TRUE(source.ok()) << source.error;
  struct Case { int width, height; bool alpha; size_t expectedLevels; };
  for (const Case c : {Case{64, 64, false, 7}, Case{64, 64, true, 7}, Case{60, 44, false, 1}}) {
    const std::string name = "etc2_" + std::to_string(c.width) + "x" + std::to_string(c.height) + (c.alpha ? "_alpha" : "");
    SCOPED_TRACE(name);
    std::vector<EncodedLevel> levels;
    for (int i = 0;; ++i) {
      const int w = std::max(1, c.width >> i), h = std::max(1, c.height >> i);
      levels.push_back(EncodeLevel(source.width % w == 0 && source.height % h == 0 ? Downsample(source, w, h)
                                                                                  : Crop(source, w, h),
                                   w, h, c.alpha));
      if (w == 1 && h == 1) break;
    }
    // Level 0 as RGBA8, bottom row first.
    Texture2D rgba(levels[0].width, levels[0].height, TextureFormat::RGBA32, true);
    ASSERT_TRUE(rgba.LoadRawTextureData(BottomFirst(levels[0])));
    rgba.Apply(true);

    std::vector<CompressedMip> mips;
    for (auto& level : levels) {
      if (!ktx2::FlipEtc2Rows(level.blocks, level.width, level.height, c.alpha)) break;
      mips.push_back({level.width, level.height, level.blocks});
    }
    ASSERT_EQ(mips.size(), std::min(c.expectedLevels, levels.size()));
    Texture2D packed(1, 1);
    const auto status = packed.LoadCompressed(mips, c.alpha ? ktx2::kGlEtc2Rgba8Eac : ktx2::kGlEtc2Rgb8);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_TRUE(packed.isCompressed());
    EXPECT_EQ(packed.width(), levels[0].width);
    EXPECT_LT(packed.gpuByteSize() * (c.alpha ? 3 : 7), rgba.gpuByteSize());  // 1/4 (EAC) or 1/8 of RGBA8

    const Image full = Draw(packed, levels[0].width, levels[0].height);
    const Image expected = Draw(rgba, levels[0].width, levels[0].height);
    WritePng(OutputDir() + "/" + name + ".compressed.png", full);
    const auto same = Compare(full, expected, {1, 0.0});
    EXPECT_EQ(same.failingPixels, 0) << "max diff " << same.maxDiff;
    // Drawn at a level's own size, the sampler reads exactly that level: each must hold the
    // blocks of that level, the right way up.
    for (size_t k = 1; k < mips.size(); ++k) {
      SCOPED_TRACE("level " + std::to_string(k));
      Texture2D reference(levels[k].width, levels[k].height, TextureFormat::RGBA32, false);
      ASSERT_TRUE(reference.LoadRawTextureData(BottomFirst(levels[k])));
      reference.Apply(false);
      const auto level = Compare(Draw(packed, levels[k].width, levels[k].height),
                                 Draw(reference, levels[k].width, levels[k].height), {1, 0.0});
      EXPECT_EQ(level.failingPixels, 0) << "max diff " << level.maxDiff;
    }
  }
}

TEST_F(Ktx2UploadTest, CompressedTextureRefusesCpuPixelWorkAndTakesAnImageAgain) {
  EncodedLevel level = EncodeLevel(std::vector<std::array<int, 3>>(16, {200, 100, 50}), 4, 4, false);
  ASSERT_TRUE(ktx2::FlipEtc2Rows(level.blocks, 4, 4, false));
  const CompressedMip mip{4, 4, level.blocks};
  Texture2D texture(8, 8);
  ASSERT_TRUE(texture.LoadCompressed({&mip, 1}, ktx2::kGlEtc2Rgb8).ok());
  LogCapture log;
  EXPECT_FALSE(texture.SetPixels32(std::vector<Color32>(16)));
  EXPECT_EQ(texture.GetPixel32(1, 1), Color32{});
  EXPECT_FALSE(texture.ReadPixels({0, 0, 4, 4}, 0, 0).ok());
  texture.Apply();
  EXPECT_FALSE(log.errors.empty());
  // A size-mismatched level is refused and leaves the texture as it was.
  const CompressedMip wrong[2] = {mip, {1, 1, level.blocks}};
  EXPECT_FALSE(texture.LoadCompressed(wrong, ktx2::kGlEtc2Rgb8).ok());
  EXPECT_TRUE(texture.isCompressed());
  // Taking a PNG makes it a plain RGBA texture again.
  ASSERT_TRUE(texture.LoadImage(ReadFile(DataPath("rgb64.source.png"))));
  EXPECT_FALSE(texture.isCompressed());
  EXPECT_EQ(texture.width(), 64);
  EXPECT_NE(texture.nativeTexture(), 0u);
}

// UASTC transcoded to ASTC 4x4 (where the context samples ASTC, as llvmpipe does) draws what
// the UASTC decoder gives, both as stored (top row first) and flipped for upload. The 1024x1024
// file of the bench holds blocks of most modes.
TEST_F(Ktx2UploadTest, UastcTranscodedToAstcDrawsLikeTheUastcDecode) {
  if (!GlContext::supportsAstcLdr()) GTEST_SKIP() << "no GL_KHR_texture_compression_astc_ldr";
  for (const std::string& path : {DataPath("uastc_rgba.ktx2"), DataPath("uastc_zstd.ktx2"), DataPath("uastc_npot.ktx2"),
                                 std::string(LUMO_SOURCE_DIR) + "/bench/ktx2/data/photo1024_uastc.ktx2"}) {
    SCOPED_TRACE(path);
    const auto bytes = ReadFile(path);
    const ktx2::Ktx2Decoded packed = ktx2::DecodeKtx2ForUpload(bytes, {true, true});
    ASSERT_TRUE(packed.ok()) << packed.rgba.error;
    const bool npot = path.find("npot") != std::string::npos;  // 44 rows: still a whole number of blocks
    ASSERT_NE(packed.compressed, nullptr);
    EXPECT_EQ(packed.compressed->glInternalFormat, ktx2::kGlAstc4x4);
    std::vector<CompressedMip> mips;
    for (const auto& l : packed.compressed->levels) mips.push_back({int(l.width), int(l.height), l.data});
    Texture2D gpu(1, 1), cpu(1, 1);
    ASSERT_TRUE(gpu.LoadCompressed(mips, ktx2::kGlAstc4x4).ok());
    ASSERT_TRUE(cpu.LoadImage(bytes));
    const Image drawn = Draw(gpu, gpu.width(), gpu.height());
    if (!npot) WritePng(OutputDir() + "/astc_" + std::to_string(gpu.width()) + ".png", drawn);
    const auto c = Compare(drawn, Draw(cpu, cpu.width(), cpu.height()), {1, 0.0});
    EXPECT_EQ(c.failingPixels, 0) << "max diff " << c.maxDiff;
    std::printf("%s: %zu bytes as ASTC, %zu as RGBA8 with mips\n", path.c_str(), gpu.gpuByteSize(),
                size_t(cpu.gpuByteSize()));
  }
}

// The published example blocks as a 32x32 image (8x8 blocks), transcoded to ASTC as stored and
// mirrored: the GPU's ASTC decode gives their published texels (within 1: GL decodes ASTC to
// 16-bit before the 8-bit target). Blocks whose mirrored partition has no ASTC seed are left out
// of the mirrored image (the error block stands in).
TEST_F(Ktx2UploadTest, ExampleBlocksTranscodedToAstcDecodeOnTheGpuToTheirTexels) {
  if (!GlContext::supportsAstcLdr()) GTEST_SKIP() << "no GL_KHR_texture_compression_astc_ldr";
  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "as stored");
    std::vector<uint8_t> astc(64 * 16);
    bool transcoded[64];
    for (int b = 0; b < 64; ++b) {
      // Mirrored, block row r of the picture goes to row 7 - r, so GL's bottom row is its top.
      const int row = b / 8, dest = (mirror ? 7 - row : row) * 8 + b % 8;
      transcoded[b] = ktx2::TranscodeUastcBlockToAstc(kUastcExampleBlocks[b], mirror, &astc[dest * 16]);
      if (!mirror) {
        ASSERT_TRUE(transcoded[b]) << "block " << b;
      }
    }
    const CompressedMip mip{32, 32, astc};
    Texture2D texture(1, 1, TextureFormat::RGBA32, false);
    texture.SetFilterMode(FilterMode::Point);
    ASSERT_TRUE(texture.LoadCompressed({&mip, 1}, ktx2::kGlAstc4x4).ok());
    const Image drawn = Draw(texture, 32, 32);
    int compared = 0, maxDiff = 0;
    for (int b = 0; b < 64; ++b) {
      if (!transcoded[b]) continue;
      ++compared;
      for (int t = 0; t < 16; ++t) {
        const int x = (b % 8) * 4 + t % 4, y = (b / 8) * 4 + t / 4;  // in the picture, top row first
        const Color32 got = drawn.at(x, mirror ? 31 - y : y);
        const uint32_t want = kUastcExampleTexels[b][t];
        const int channels[4] = {got.r, got.g, got.b, got.a};
        for (int c = 0; c < 4; ++c) maxDiff = std::max(maxDiff, std::abs(channels[c] - int((want >> (8 * c)) & 0xFF)));
      }
    }
    EXPECT_LE(maxDiff, 1);
    EXPECT_GE(compared, mirror ? 50 : 64);
  }
}

// Random blocks of every mode (the example blocks miss modes 7, 16 and 17): the GPU's decode of
// their ASTC transcode, as stored and mirrored, equals the UASTC decode.
TEST_F(Ktx2UploadTest, RandomBlocksOfEveryModeTranscodeToWhatTheyDecodeTo) {
  if (!GlContext::supportsAstcLdr()) GTEST_SKIP() << "no GL_KHR_texture_compression_astc_ldr";
  static constexpr uint8_t kModeCode[19][2] = {{0x1, 4},  {0x35, 6}, {0x1D, 5}, {0x3, 5},  {0x13, 5}, {0xB, 5}, {0x1B, 5},
                                               {0x7, 5},  {0x17, 5}, {0xF, 5},  {0x2, 3},  {0x0, 2},  {0x6, 3}, {0x1F, 5},
                                               {0xD, 5},  {0x5, 7},  {0x15, 6}, {0x25, 6}, {0x9, 4}};
  constexpr int kAcross = 16, kDown = 19;  // one row of blocks per mode
  std::mt19937 rng(5);
  std::vector<uint8_t> uastc(kAcross * kDown * 16);
  for (int m = 0; m < kDown; ++m)
    for (int i = 0; i < kAcross; ++i) {
      uint8_t* b = &uastc[(m * kAcross + i) * 16];
      for (int k = 0; k < 16; ++k) b[k] = static_cast<uint8_t>(rng());
      b[0] = static_cast<uint8_t>((b[0] & ~((1 << kModeCode[m][1]) - 1)) | kModeCode[m][0]);
    }
  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "as stored");
    std::vector<uint8_t> astc(uastc.size());
    std::vector<bool> transcoded(kAcross * kDown);
    for (int b = 0; b < kAcross * kDown; ++b) {
      const int row = b / kAcross, dest = (mirror ? kDown - 1 - row : row) * kAcross + b % kAcross;
      transcoded[b] = ktx2::TranscodeUastcBlockToAstc(&uastc[b * 16], mirror, &astc[dest * 16]);
    }
    const CompressedMip mip{kAcross * 4, kDown * 4, astc};
    Texture2D texture(1, 1, TextureFormat::RGBA32, false);
    texture.SetFilterMode(FilterMode::Point);
    ASSERT_TRUE(texture.LoadCompressed({&mip, 1}, ktx2::kGlAstc4x4).ok());
    const Image drawn = Draw(texture, kAcross * 4, kDown * 4);
    int maxDiff = 0, refused = 0;
    for (int b = 0; b < kAcross * kDown; ++b) {
      if (!transcoded[b]) {
        ++refused;
        continue;
      }
      uint8_t rgba[64];
      ktx2::DecodeUastcBlock(&uastc[b * 16], rgba);
      for (int t = 0; t < 16; ++t) {
        const int x = (b % kAcross) * 4 + t % 4, y = (b / kAcross) * 4 + t / 4;
        const Color32 got = drawn.at(x, mirror ? kDown * 4 - 1 - y : y);
        const int channels[4] = {got.r, got.g, got.b, got.a};
        for (int c = 0; c < 4; ++c) {
          const int diff = std::abs(channels[c] - rgba[t * 4 + c]);
          EXPECT_LE(diff, 1) << "mode " << b / kAcross << " block " << b % kAcross << " texel " << t;
          maxDiff = std::max(maxDiff, diff);
        }
      }
    }
    EXPECT_LE(maxDiff, 1);
    if (!mirror) {
      EXPECT_EQ(refused, 0);
    }
  }
}

// Real ETC1S files: compressed upload and RGBA decode draw the same picture.
TEST_F(Ktx2UploadTest, Etc1sFilesUploadCompressedWithEveryLevel) {
  for (const char* name : {"etc1s_rgb", "etc1s_rgba", "etc1s_mips", "etc1s_npot"}) {
    SCOPED_TRACE(name);
    const auto bytes = ReadFile(DataPath(std::string(name) + ".ktx2"));
    const ktx2::Ktx2Decoded packed = ktx2::DecodeKtx2ForUpload(bytes, {true});
    ASSERT_TRUE(packed.ok()) << packed.rgba.error;
    ASSERT_NE(packed.compressed, nullptr);
    std::vector<CompressedMip> mips;
    for (const auto& l : packed.compressed->levels) mips.push_back({int(l.width), int(l.height), l.data});
    Texture2D gpu(1, 1), cpu(1, 1);
    ASSERT_TRUE(gpu.LoadCompressed(mips, packed.compressed->glInternalFormat).ok());
    ASSERT_TRUE(cpu.LoadImage(bytes));
    if (std::string(name) == "etc1s_mips") {
      EXPECT_EQ(mips.size(), 7u);
    }
    const auto c = Compare(Draw(gpu, gpu.width(), gpu.height()), Draw(cpu, cpu.width(), cpu.height()), {1, 0.0});
    EXPECT_EQ(c.failingPixels, 0) << "max diff " << c.maxDiff;
    std::printf("%s: %zu bytes compressed, %zu bytes as RGBA8 (mips included)\n", name, gpu.gpuByteSize(),
                cpu.gpuByteSize());
  }
}

// ---- bundles ----

// A GLB with one unlit, double-sided quad whose base colour texture is `image` (mimeType
// `mime`), as KHR_texture_basisu's source when `basisu`.
std::vector<uint8_t> QuadBundle(const std::vector<uint8_t>& image, const std::string& mime, bool basisu,
                                std::vector<double> baseColor = {1, 1, 1, 1}) {
  using Json = nlohmann::json;
  std::vector<uint8_t> bin;
  auto add = [&](const void* data, size_t size) {
    const size_t offset = bin.size();
    bin.insert(bin.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    while (bin.size() % 4) bin.push_back(0);
    return Json{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}};
  };
  const float pos[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
  const float uv[] = {0, 1, 1, 1, 1, 0, 0, 0};
  const uint16_t idx[] = {0, 1, 2, 0, 2, 3};
  Json views = Json::array({add(pos, sizeof pos), add(uv, sizeof uv), add(idx, sizeof idx), add(image.data(), image.size())});
  Json texture = basisu ? Json{{"extensions", {{"KHR_texture_basisu", {{"source", 0}}}}}} : Json{{"source", 0}};
  Json gltf = {
      {"asset", {{"version", "2.0"}}},
      {"extensionsUsed", basisu ? Json::array({"KHR_texture_basisu", "KHR_materials_unlit"}) : Json::array({"KHR_materials_unlit"})},
      {"buffers", {{{"byteLength", bin.size()}}}},
      {"bufferViews", views},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}, {"min", {-0.5, -0.5, 0}}, {"max", {0.5, 0.5, 0}}},
        {{"bufferView", 1}, {"componentType", 5126}, {"count", 4}, {"type", "VEC2"}},
        {{"bufferView", 2}, {"componentType", 5123}, {"count", 6}, {"type", "SCALAR"}}}},
      {"images", {{{"bufferView", 3}, {"mimeType", mime}}}},
      {"textures", {texture}},
      {"materials",
       {{{"name", "Face"}, {"doubleSided", true}, {"extensions", {{"KHR_materials_unlit", Json::object()}}},
         {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}, {"baseColorFactor", baseColor}}}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}}, {"indices", 2}, {"material", 0}}}}}}},
      {"nodes", {{{"name", "Quad"}, {"mesh", 0}}}},
      {"scenes", {{{"name", "quad"}, {"nodes", {0}}}}},
  };
  if (basisu) gltf["extensionsRequired"] = Json::array({"KHR_texture_basisu"});
  std::string json = gltf.dump();
  while (json.size() % 4) json += ' ';
  std::vector<uint8_t> glb;
  auto u32 = [&](uint32_t v) { glb.insert(glb.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
  glb.insert(glb.end(), {'g', 'l', 'T', 'F'});
  u32(2);
  u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  u32(static_cast<uint32_t>(json.size()));
  glb.insert(glb.end(), {'J', 'S', 'O', 'N'});
  glb.insert(glb.end(), json.begin(), json.end());
  u32(static_cast<uint32_t>(bin.size()));
  glb.insert(glb.end(), {'B', 'I', 'N', 0});
  glb.insert(glb.end(), bin.begin(), bin.end());
  return glb;
}

class Ktx2BundleTest : public lumo::rendertest::SceneGlTest {
 protected:
  // Loads the bundle on the worker thread, puts its quad before a camera and draws a frame.
  Image DrawQuad(std::vector<uint8_t> glb, std::shared_ptr<Texture2D>* texture = nullptr) {
    auto request = AssetBundle::LoadFromMemoryAsync(std::move(glb), "quad");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!request->isDone() && std::chrono::steady_clock::now() < deadline) {
      Runtime::Get().Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(request->isDone());
    auto bundle = request->assetBundle();
    EXPECT_NE(bundle, nullptr);
    if (!bundle) return {};
    auto node = Instantiate(*bundle->LoadTemplate("quad"));
    auto* renderer = node->FindInSubtree("Quad")->GetComponent<MeshRenderer>();
    if (texture) *texture = std::dynamic_pointer_cast<Texture2D>(renderer->material()->mainTexture());
    auto target = std::make_shared<RenderTexture>(96, 96, 24);
    auto camera = Node::Create("Main Camera");
    camera->transform().SetLocalPosition({0, 0, -2});
    auto* cam = camera->AddComponent<Camera>();
    cam->SetTargetTexture(target);
    cam->SetBackgroundColor(Color::black());
    cam->SetFieldOfView(40);
    Runtime::Get().Step();
    Image image = ReadTarget(target.get());
    Node::Destroy(camera.get());
    Node::Destroy(node.get());
    Runtime::Get().Step();
    return image;
  }
};

// A KHR_texture_basisu quad draws exactly as the same quad with the encoder's unpack as a PNG:
// the decode is exact and the picture the right way up (the blue disc of the source sits in
// its upper right).
TEST_F(Ktx2BundleTest, BasisuTexturedQuadDrawsLikeItsPngUnpack) {
  for (const char* name : {"uastc_rgba", "uastc_zstd", "etc1s_rgba", "etc1s_mips"}) {
    SCOPED_TRACE(name);
    const bool etc1s = std::string(name).rfind("etc1s", 0) == 0;
    LogCapture log;
    std::shared_ptr<Texture2D> texture;
    const Image ktx = DrawQuad(QuadBundle(ReadFile(DataPath(std::string(name) + ".ktx2")), "image/ktx2", true), &texture);
    EXPECT_TRUE(log.warnings.empty() && log.errors.empty()) << (log.warnings.empty() ? log.errorText() : log.warnings[0]);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->isCompressed(), etc1s || GlContext::supportsAstcLdr());
    const Image png = DrawQuad(QuadBundle(ReadFile(DataPath(std::string(name) + ".L0.ref-rgba.png")), "image/png", false));
    WritePng(OutputDir() + "/bundle_" + name + ".png", ktx);
    const auto c = Compare(ktx, png, {etc1s ? 8 : 1, etc1s ? 0.02 : 0.0});
    EXPECT_LE(c.failingFraction, etc1s ? 0.02 : 0.0) << "max diff " << c.maxDiff;
    // The disc (source u 0.7, v 0.3 from the top) lands up and to the right of the centre.
    const Color32 disc = ktx.at(61, 95 - 35), mirrored = ktx.at(61, 95 - 61);
    EXPECT_GT(disc.b, 150);
    EXPECT_LT(disc.r, 90);
    EXPECT_LT(mirrored.b, 150);
  }
}

TEST_F(Ktx2BundleTest, UnreadableKtx2IsOneWarningAndTheBaseColour) {
  auto bytes = ReadFile(DataPath("uastc_zstd.ktx2"));
  bytes.resize(bytes.size() - 40);
  LogCapture log;
  std::shared_ptr<Texture2D> texture;
  const Image image = DrawQuad(QuadBundle(bytes, "image/ktx2", true, {1, 0, 0, 1}), &texture);
  EXPECT_EQ(texture, nullptr);
  ASSERT_EQ(log.warnings.size(), 1u) << log.errorText();
  EXPECT_TRUE(log.errors.empty()) << log.errorText();
  EXPECT_NE(log.warnings[0].find("could not be decoded"), std::string::npos) << log.warnings[0];
  EXPECT_NE(log.warnings[0].find("image/ktx2"), std::string::npos) << log.warnings[0];
  const Color32 centre = image.at(48, 48);
  EXPECT_GT(centre.r, 200);  // the red base colour
  EXPECT_LT(centre.g, 30);
}

}  // namespace
}  // namespace engine
