#pragma once
// KTX 2.0 container reader: header, level index, basic data format descriptor, key/value data
// and supercompression global data. Only what the engine draws is accepted: 2D textures (one
// layer, one face) whose blocks are Basis Universal (ETC1S/BasisLZ or UASTC, optionally
// Zstandard-supercompressed).
//
// Every offset and length is checked against the file before it is used, and the image size
// is held to ImageCodec's caps before anything is allocated. The parsed file refers into the
// caller's bytes (spans): keep them alive while the Ktx2File is used.
//
// Thread: any (pure CPU, no shared state).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine::ktx2 {

enum class Supercompression : uint32_t { None = 0, BasisLz = 1, Zstd = 2, Zlib = 3 };

// KHR_DF_MODEL_* of the data format descriptor.
enum class ColorModel : uint8_t { Etc1s = 163, Uastc = 166 };

struct Ktx2Level {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> data;        // the level's bytes as stored (maybe supercompressed)
  uint64_t uncompressedByteLength = 0;  // 0 for BasisLZ
};

struct Ktx2File {
  uint32_t vkFormat = 0;
  uint32_t typeSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t layerCount = 0;  // 0 = not an array
  uint32_t faceCount = 1;
  Supercompression supercompression = Supercompression::None;
  ColorModel colorModel = ColorModel::Uastc;
  bool hasAlpha = false;
  bool srgb = false;          // transfer function sRGB (else linear)
  bool rowsDown = true;       // KTXorientation "r?" with 'd' (the default): first row is the top
  std::vector<Ktx2Level> levels;               // level 0 (largest) first
  std::span<const uint8_t> globalData;         // supercompression global data (BasisLZ)
  std::vector<std::pair<std::string, std::string>> keyValues;  // value without its trailing NUL

  // Images in the file: levels * max(1, layers) * faces.
  uint32_t imageCount() const;

  // nullopt with a reason in `error` for anything malformed, truncated or unsupported.
  static std::optional<Ktx2File> Parse(std::span<const uint8_t> bytes, std::string& error);
};

// True when the bytes start with the KTX 2.0 identifier.
bool IsKtx2(std::span<const uint8_t> bytes);

}  // namespace engine::ktx2
