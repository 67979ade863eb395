// 1024x1024 texture decode to RGBA8: libpng (through ImageCodec, what a bundle carries
// otherwise) against our UASTC (+ Zstandard) and ETC1S/BasisLZ decoders, and the GL upload of
// the result: RGBA8 with generated mips against compressed blocks (ETC2 from ETC1S, ASTC 4x4
// from UASTC). The goal is each KTX2 decode at most 1.0x the PNG decode.
//   taskset -c 2 build/release/bench/ktx2/bench_ktx2 --benchmark_repetitions=3
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/Screen.h"
#include "engine/render/GlContext.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/Texture2D.h"
#include "engine/render/ktx2/Ktx2Decode.h"

namespace {

std::vector<std::uint8_t> Read(const std::string& name) {
  std::ifstream in(std::string(LUMO_SOURCE_DIR) + "/bench/ktx2/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Decode(benchmark::State& state, const std::string& file) {
  const auto bytes = Read(file);
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    engine::DecodedImage image = engine::ImageCodec::Decode(bytes, std::move(buffer));
    if (!image.ok()) {
      state.SkipWithError(("skipped: " + image.error).c_str());
      return;
    }
    benchmark::DoNotOptimize(image.rgba.data());
    buffer = std::move(image.rgba);
  }
  state.SetItemsProcessed(state.iterations() * 1024 * 1024);
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_DecodePng(benchmark::State& state) { Decode(state, "photo1024.png"); }
void BM_DecodeKtx2Uastc(benchmark::State& state) { Decode(state, "photo1024_uastc.ktx2"); }
void BM_DecodeKtx2Etc1s(benchmark::State& state) { Decode(state, "photo1024_etc1s.ktx2"); }
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeKtx2Uastc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeKtx2Etc1s)->Unit(benchmark::kMillisecond);

bool EnsureGl() {
  static const bool ok = [] {
    engine::Screen::SetResolution(64, 64);
    return engine::GlContext::Initialize();
  }();
  return ok;
}

bool HasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i)
    if (std::string(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i))) == name) return true;
  return false;
}

// RGBA8 upload of the PNG's pixels with a generated mip chain (what every texture costs today).
void BM_UploadRgba8(benchmark::State& state) {
  if (!EnsureGl()) return state.SkipWithError("skipped: no GL context");
  const engine::DecodedImage image = engine::ImageCodec::Decode(Read("photo1024.png"));
  engine::Texture2D texture(image.width, image.height);
  for (auto _ : state) {
    texture.Reinitialize(image.width, image.height);
    texture.LoadRawTextureData(image.rgba);
    texture.Apply(true);
    glFinish();
  }
  state.counters["gpu_bytes"] = static_cast<double>(texture.gpuByteSize());
  // Whether this context could take UASTC transcoded to ASTC 4x4 (uploaded as RGBA8 today).
  state.counters["astc_ldr"] = HasExtension("GL_KHR_texture_compression_astc_ldr") ? 1 : 0;
}
BENCHMARK(BM_UploadRgba8)->Unit(benchmark::kMillisecond);

// Transcoded on the CPU to the blocks `formats` allows, then uploaded compressed.
void TranscodeAndUpload(benchmark::State& state, const char* file, engine::ktx2::UploadFormats formats) {
  const auto bytes = Read(file);
  std::size_t gpuBytes = 0;
  for (auto _ : state) {
    const auto decoded = engine::ktx2::DecodeKtx2ForUpload(bytes, formats);
    if (!decoded.compressed) return state.SkipWithError(("skipped: " + decoded.rgba.error).c_str());
    std::vector<engine::CompressedMip> mips;
    for (const auto& l : decoded.compressed->levels) mips.push_back({int(l.width), int(l.height), l.data});
    engine::Texture2D texture(1, 1);
    texture.LoadCompressed(mips, decoded.compressed->glInternalFormat);
    glFinish();
    gpuBytes = texture.gpuByteSize();
  }
  state.counters["gpu_bytes"] = static_cast<double>(gpuBytes);
}

// ETC1S transcoded to ETC2 blocks of every level, uploaded compressed.
void BM_TranscodeAndUploadEtc1sAsEtc2(benchmark::State& state) {
  if (!EnsureGl()) return state.SkipWithError("skipped: no GL context");
  TranscodeAndUpload(state, "photo1024_etc1s.ktx2", {true});
}
BENCHMARK(BM_TranscodeAndUploadEtc1sAsEtc2)->Unit(benchmark::kMillisecond);

// UASTC (Zstandard) transcoded to ASTC 4x4 blocks, uploaded compressed.
void BM_TranscodeAndUploadUastcAsAstc(benchmark::State& state) {
  if (!EnsureGl()) return state.SkipWithError("skipped: no GL context");
  if (!engine::GlContext::supportsAstcLdr()) return state.SkipWithError("skipped: no ASTC in this context");
  TranscodeAndUpload(state, "photo1024_uastc.ktx2", {true, true});
}
BENCHMARK(BM_TranscodeAndUploadUastcAsAstc)->Unit(benchmark::kMillisecond);

// The CPU half alone: UASTC (Zstandard) to ASTC blocks, the work the loader's thread does.
void BM_TranscodeUastcToAstc(benchmark::State& state) {
  const auto bytes = Read("photo1024_uastc.ktx2");
  for (auto _ : state) {
    const auto decoded = engine::ktx2::DecodeKtx2ForUpload(bytes, {true, true});
    benchmark::DoNotOptimize(decoded.compressed.get());
  }
}
BENCHMARK(BM_TranscodeUastcToAstc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
