// Texture2D::ReadPixels of a 960x540 target against
//   - a bare glReadPixels into a vector (the floor for a synchronous read),
//   - glReadPixels into a scratch buffer then memcpy into the texture (read-then-copy),
//   - a pixel-buffer-object read mapped and copied (the PBO route);
// and Texture2D::LoadImage of a 720x1280 JPEG video frame against a bare tjDecompress2.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "engine/core/Screen.h"
#include "engine/render/GlContext.h"
#include "engine/render/GlHandles.h"
#include "engine/render/Graphics.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Texture2D.h"

namespace {
using namespace engine;
constexpr int kW = 960, kH = 540;

// Makes a render target, leaves it active and clears it to a known colour. The peers' plain
// glReadPixels calls name no target: they read from whatever this left bound.
struct Fixture {
  RenderTexture target{kW, kH};
  Fixture() {
    RenderTexture::SetActive(&target);
    Graphics::Clear(true, true, Color(0.1f, 0.5f, 0.9f, 1));
  }
};

// Built on the first call and shared from then on, so the benchmarks call it for its side effect
// and ignore the result. The first call must come after main has created the GL context.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Texture2D_ReadPixels(benchmark::State& state) {
  F();
  Texture2D out(kW, kH, TextureFormat::RGBA32, false);
  for (auto _ : state) {
    auto s = out.ReadPixels({0, 0, kW, kH}, 0, 0);
    benchmark::DoNotOptimize(out.GetRawTextureData().data());
    if (!s) state.SkipWithError(s.message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}

void BM_Peer_BareGlReadPixels(benchmark::State& state) {
  F();
  // Allocated outside the loop, so that the timing holds the read and no allocation. An RGBA row
  // is 960 * 4 = 3,840 bytes, a multiple of GL's default pack alignment of 4, so rows are tightly
  // packed and the size is exact.
  std::vector<std::uint8_t> out(kW * kH * 4);
  for (auto _ : state) {
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}

void BM_Peer_ReadThenCopy(benchmark::State& state) {
  F();
  std::vector<std::uint8_t> scratch(kW * kH * 4), out(kW * kH * 4);
  for (auto _ : state) {
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
    std::memcpy(out.data(), scratch.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}

void BM_Peer_PboMapCopy(benchmark::State& state) {
  F();
  GlBuffer pbo = GlBuffer::Make();
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo.get());
  // Null data reserves the storage without filling it; the same buffer is reused by each
  // iteration.
  glBufferData(GL_PIXEL_PACK_BUFFER, kW * kH * 4, nullptr, GL_STREAM_READ);
  std::vector<std::uint8_t> out(kW * kH * 4);
  for (auto _ : state) {
    // With a pixel-pack buffer bound, the last argument is a byte offset into it and not an
    // address, so nullptr means the start of the buffer.
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Mapping for reading straight after the request has to wait until the pixels have arrived, so
    // this measures the PBO route as a synchronous read, without the gain of collecting the result
    // a frame later.
    void* p = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, kW * kH * 4, GL_MAP_READ_BIT);
    std::memcpy(out.data(), p, out.size());
    // The buffer has to be unmapped before the next glReadPixels can write into it.
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    benchmark::DoNotOptimize(out.data());
  }
  // Without this, later glReadPixels calls would take their vector's address for an offset into
  // this buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}

// Synthesizes a frame, so no image file is needed and both JPEG benchmarks decode the same
// picture. The divisors keep the gradients within a byte: 719 / 3 = 239 and 1279 / 5 = 255. The
// xor pattern adds fine detail, which costs the decoder more than smooth areas do.
std::vector<std::uint8_t> VideoFrameJpeg() {
  std::vector<std::uint8_t> px(720 * 1280 * 4);
  for (int y = 0; y < 1280; ++y)
    for (int x = 0; x < 720; ++x) {
      std::uint8_t* p = &px[(y * 720 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x / 3);
      p[1] = static_cast<std::uint8_t>(y / 5);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  return ImageCodec::EncodeJpeg(px, 720, 1280, 4, 85);
}

void BM_Texture2D_LoadImageJpegFrame(benchmark::State& state) {
  F();
  const auto jpg = VideoFrameJpeg();
  Texture2D tex(100, 100, TextureFormat::RGBA32, false);
  for (auto _ : state) {
    if (!tex.LoadImage(jpg)) state.SkipWithError("decode failed");
  }
}

void BM_Peer_TjDecompressOnly(benchmark::State& state) {
  const auto jpg = VideoFrameJpeg();
  // Created once outside the loop, so the peer's timing holds decompression alone. No GL is
  // involved, hence no call to F().
  tjhandle tj = tjInitDecompress();
  std::vector<std::uint8_t> out(720 * 1280 * 4);
  for (auto _ : state) {
    // Rows are 720 * 4 = 2,880 bytes apart and are written bottom row first.
    tjDecompress2(tj, jpg.data(), jpg.size(), out.data(), 720, 720 * 4, 1280, TJPF_RGBA, TJFLAG_BOTTOMUP);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
}

}  // namespace

BENCHMARK(BM_Texture2D_ReadPixels);
BENCHMARK(BM_Peer_BareGlReadPixels);
BENCHMARK(BM_Peer_ReadThenCopy);
BENCHMARK(BM_Peer_PboMapCopy);
BENCHMARK(BM_Texture2D_LoadImageJpegFrame);
BENCHMARK(BM_Peer_TjDecompressOnly);

// Written out in place of BENCHMARK_MAIN because the context has to exist before a benchmark runs;
// without one the program exits with 1.
int main(int argc, char** argv) {
  engine::Screen::SetResolution(kW, kH);
  if (!engine::GlContext::Initialize()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
