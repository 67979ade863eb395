#pragma once
// A test-side reader of just what the BasisLZ tests need of a .ktx2 file: the size, the level
// index, the alpha flag of the data format descriptor and the supercompression global data.
// It trusts the committed fixtures; the engine's own KTX2 reader is what checks files.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace lumo::ktx2test {

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T Le(std::span<const uint8_t> bytes, size_t at) {
  T v{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

struct Ktx2Pieces {
  uint32_t width = 0, height = 0, levelCount = 0;
  bool hasAlpha = false;
  size_t sgdOffset = 0, sgdLength = 0;
  struct Level {
    size_t offset = 0, length = 0;
  };
  std::vector<Level> levels;

  static Ktx2Pieces Of(std::span<const uint8_t> file) {
    Ktx2Pieces k;
    k.width = Le<uint32_t>(file, 20);
    k.height = Le<uint32_t>(file, 24);
    k.levelCount = std::max<uint32_t>(1, Le<uint32_t>(file, 40));
    const uint32_t dfdOffset = Le<uint32_t>(file, 48);
    const uint32_t blockSize = Le<uint32_t>(file, dfdOffset + 8) >> 16;  // descriptor block size
    k.hasAlpha = blockSize >= 24 && (blockSize - 24) / 16 >= 2;          // RGB and alpha samples
    k.sgdOffset = Le<uint64_t>(file, 64);
    k.sgdLength = Le<uint64_t>(file, 72);
    for (uint32_t i = 0; i < k.levelCount; ++i)
      k.levels.push_back({static_cast<size_t>(Le<uint64_t>(file, 80 + 24 * i)),
                          static_cast<size_t>(Le<uint64_t>(file, 88 + 24 * i))});
    return k;
  }
  uint32_t LevelWidth(uint32_t level) const { return std::max(1u, width >> level); }
  uint32_t LevelHeight(uint32_t level) const { return std::max(1u, height >> level); }
  // Empty when the file is too short for the span (a cut variant).
  static std::span<const uint8_t> Within(std::span<const uint8_t> file, size_t offset, size_t length) {
    if (offset > file.size()) return {};
    return file.subspan(offset, std::min(length, file.size() - offset));
  }
  std::span<const uint8_t> Sgd(std::span<const uint8_t> file) const { return Within(file, sgdOffset, sgdLength); }
  std::span<const uint8_t> LevelData(std::span<const uint8_t> file, uint32_t level) const {
    return Within(file, levels[level].offset, levels[level].length);
  }
};

}  // namespace lumo::ktx2test
