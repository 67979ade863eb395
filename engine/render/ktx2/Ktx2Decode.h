#pragma once
// KTX2 textures (KHR_texture_basisu) to what the engine draws: RGBA8 pixels of level 0, bottom
// row first (the layout of ImageCodec and Texture2D), or, where the GL context takes them,
// GPU-compressed blocks of every level that can be uploaded as they are.
//
// Handles UASTC (raw or Zstandard-supercompressed) with its own decoder and ETC1S/BasisLZ
// through BasisLzDecoder. Bad input gives a reason ("KTX2: ..."), never a crash.
//
// Thread: any; no GL calls (the loader's worker thread runs it).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/render/ImageCodec.h"

namespace engine::ktx2 {

// GL_COMPRESSED_RGB8_ETC2 / GL_COMPRESSED_RGBA8_ETC2_EAC (every GLES 3 context has both).
constexpr uint32_t kGlEtc2Rgb8 = 0x9274;
constexpr uint32_t kGlEtc2Rgba8Eac = 0x9278;

struct CompressedLevel {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;  // blocks, bottom block row first
};

struct CompressedTexture {
  uint32_t glInternalFormat = 0;
  bool hasAlpha = false;
  std::vector<CompressedLevel> levels;  // level 0 first; a prefix of the file's levels
  size_t byteSize() const;
};

// What the caller's GL context can take compressed. Filled on the main thread (with a GL
// context) and handed to the worker.
struct UploadFormats {
  bool etc2 = false;  // ETC1S as ETC2 RGB8 / RGBA8 EAC
  bool astc = false;  // UASTC as ASTC 4x4 (GL_KHR_texture_compression_astc_ldr)
};

struct Ktx2Decoded {
  DecodedImage rgba;  // level 0, bottom row first; only its size is set when `compressed` is used
  std::shared_ptr<const CompressedTexture> compressed;
  bool ok() const { return rgba.ok(); }
};

// Level 0 decoded to RGBA8, rows bottom first; decodes into `buffer`'s memory when it suffices.
DecodedImage DecodeKtx2(std::span<const uint8_t> bytes, std::vector<uint8_t> buffer = {});

// Compressed blocks of ETC1S files when `formats.etc2` and of UASTC files when `formats.astc`,
// every level down to the first whose rows cannot be flipped in the block domain; otherwise
// (or when not even level 0 can) the RGBA8 decode of DecodeKtx2.
Ktx2Decoded DecodeKtx2ForUpload(std::span<const uint8_t> bytes, UploadFormats formats);

// libFuzzer-style entry: parses and decodes raw bytes every way; always returns 0. A fuzz
// target is `extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) { return
// engine::ktx2::Ktx2FuzzOne(d, n); }`.
int Ktx2FuzzOne(const uint8_t* data, size_t size);

}  // namespace engine::ktx2
