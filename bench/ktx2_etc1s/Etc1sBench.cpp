// bench_ktx2_etc1s: what a loader pays for a 1024x1024 ETC1S texture (parse the global data,
// decode the image) to RGBA8 and to ETC2 blocks, and the peer it replaces: libpng decoding the
// same picture stored as PNG to RGBA8. Goal: the RGBA8 decode at most 1.0x the PNG decode.
#include <benchmark/benchmark.h>
#include <png.h>

#include <stdexcept>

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

BENCHMARK(BM_LibpngPngToRgba8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ktx2Etc1sToRgba8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ktx2Etc1sToEtc2Rgb8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ktx2Etc1sToEtc2Rgba8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
