// bench_ktx2_etc1s: what a loader pays for a 1024x1024 ETC1S texture (parse the global data,
// decode the image) to RGBA8 and to ETC2 blocks, and the peer it replaces: libpng decoding the
// same picture stored as PNG to RGBA8. Goal: the RGBA8 decode at most 1.0x the PNG decode.
// Then the uploads of either result to a GL texture, with the memory each takes.
#include <benchmark/benchmark.h>
#include <png.h>

#include <stdexcept>

#include "engine/render/GlContext.h"
#include "engine/render/GlHandles.h"
#include "engine/render/ktx2/BasisLz.h"
#include "tests/engine/render/ktx2/etc1s/Ktx2Pieces.h"

namespace {

using engine::ktx2::BasisLzDecoder;
using engine::ktx2::Etc1sOutput;
using lumo::ktx2test::Ktx2Pieces;

const std::string kData = std::string(LUMO_SOURCE_DIR) + "/bench/ktx2/data/";

void DecodeKtx2(benchmark::State& state, Etc1sOutput format) {
  const auto file = lumo::ktx2test::ReadFile(kData + "photo1024_etc1s.ktx2");
  const Ktx2Pieces k = Ktx2Pieces::Of(file);
  std::vector<uint8_t> out;
  std::string error;
  for (auto _ : state) {
    auto decoder = BasisLzDecoder::Create(k.Sgd(file), k.levelCount, k.hasAlpha, error);
    if (!decoder || !decoder->Decode({k.width, k.height, k.LevelData(file, 0), 0}, format, out, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB_out"] = double(out.size()) / 1e6;
  state.counters["kB_in"] = double(file.size()) / 1e3;
}

void BM_Ktx2Etc1sToRgba8(benchmark::State& state) { DecodeKtx2(state, Etc1sOutput::Rgba8); }
void BM_Ktx2Etc1sToEtc2Rgb8(benchmark::State& state) { DecodeKtx2(state, Etc1sOutput::Etc2Rgb8); }
void BM_Ktx2Etc1sToEtc2Rgba8(benchmark::State& state) { DecodeKtx2(state, Etc1sOutput::Etc2Rgba8); }

// The peer: libpng's own decode of the PNG to 8-bit RGBA into a reused buffer.
void BM_LibpngPngToRgba8(benchmark::State& state) {
  const auto file = lumo::ktx2test::ReadFile(kData + "photo1024.png");
  std::vector<uint8_t> out;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
      state.SkipWithError("libpng cannot read the PNG");
      return;
    }
    image.format = PNG_FORMAT_RGBA;
    out.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
      state.SkipWithError("libpng failed to decode the PNG");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB_out"] = double(out.size()) / 1e6;
  state.counters["kB_in"] = double(file.size()) / 1e3;
}

// What the GPU path pays after decoding: one texture made and filled (to glFinish) from the
// ETC2 blocks, or from the RGBA8 pixels, on the context of this machine. The counters say how
// much memory the texture data takes.
void Upload(benchmark::State& state, Etc1sOutput format) {
  if (!engine::GlContext::Initialize()) {
    state.SkipWithError("no GLES 3 context");
    return;
  }
  const auto file = lumo::ktx2test::ReadFile(kData + "photo1024_etc1s.ktx2");
  const Ktx2Pieces k = Ktx2Pieces::Of(file);
  std::vector<uint8_t> data;
  std::string error;
  auto decoder = BasisLzDecoder::Create(k.Sgd(file), k.levelCount, k.hasAlpha, error);
  if (!decoder || !decoder->Decode({k.width, k.height, k.LevelData(file, 0), 0}, format, data, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const GLsizei w = GLsizei(k.width), h = GLsizei(k.height);
  for (auto _ : state) {
    engine::GlTexture texture = engine::GlTexture::Make();
    glBindTexture(GL_TEXTURE_2D, texture.get());
    if (format == Etc1sOutput::Rgba8)
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    else
      glCompressedTexImage2D(GL_TEXTURE_2D, 0,
                             format == Etc1sOutput::Etc2Rgb8 ? GL_COMPRESSED_RGB8_ETC2 : GL_COMPRESSED_RGBA8_ETC2_EAC,
                             w, h, 0, GLsizei(data.size()), data.data());
    glFinish();
    if (glGetError() != GL_NO_ERROR) {
      state.SkipWithError("upload failed");
      return;
    }
  }
  state.counters["MB_texture"] = double(data.size()) / 1e6;
  state.counters["x_smaller_than_rgba8"] = double(size_t{k.width} * k.height * 4) / double(data.size());
}

void BM_UploadRgba8(benchmark::State& state) { Upload(state, Etc1sOutput::Rgba8); }
void BM_UploadEtc2Rgb8(benchmark::State& state) { Upload(state, Etc1sOutput::Etc2Rgb8); }
void BM_UploadEtc2Rgba8(benchmark::State& state) { Upload(state, Etc1sOutput::Etc2Rgba8); }

BENCHMARK(BM_LibpngPngToRgba8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ktx2Etc1sToRgba8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ktx2Etc1sToEtc2Rgb8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ktx2Etc1sToEtc2Rgba8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadRgba8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadEtc2Rgb8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadEtc2Rgba8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
