#pragma once
// Shared by the KTX2 tests: the committed fixtures and a small ETC1-style block codec (one
// colour per block, differential mode with a zero delta, as ETC1S writes) to make and check
// ETC2 data without the BasisLZ decoder.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/render/ImageCodec.h"

namespace lumo::ktx2test {

inline std::string DataPath(const std::string& name) {
  return std::string(LUMO_SOURCE_DIR) + "/tests/engine/render/ktx2/data/" + name;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr int kEtc1Modifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};

inline int Clamp255(int v) { return std::clamp(v, 0, 255); }

// 16 RGB texels of an ETC1 block (individual or differential mode), indexed [y * 4 + x].
inline std::array<std::array<int, 3>, 16> DecodeEtc1(const std::uint8_t* b) {
  const bool diff = b[3] & 2, stacked = b[3] & 1;
  int base[2][3];
  for (int c = 0; c < 3; ++c) {
    if (diff) {
      const int c1 = b[c] >> 3, d = (b[c] & 7) >= 4 ? (b[c] & 7) - 8 : (b[c] & 7), c2 = c1 + d;
      base[0][c] = (c1 << 3) | (c1 >> 2);
      base[1][c] = (c2 << 3) | (c2 >> 2);
    } else {
      base[0][c] = (b[c] >> 4) * 17;
      base[1][c] = (b[c] & 15) * 17;
    }
  }
  const int table[2] = {(b[3] >> 5) & 7, (b[3] >> 2) & 7};
  const int msb = b[4] << 8 | b[5], lsb = b[6] << 8 | b[7];
  std::array<std::array<int, 3>, 16> out{};
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) {
      const int i = x * 4 + y;
      const int sub = stacked ? (y >= 2) : (x >= 2);
      const int sel = ((msb >> i) & 1) << 1 | ((lsb >> i) & 1);
      const int m = kEtc1Modifiers[table[sub]][sel & 1];
      const int mod = sel & 2 ? -m : m;
      for (int c = 0; c < 3; ++c) out[y * 4 + x][c] = Clamp255(base[sub][c] + mod);
    }
  return out;
}

// An ETC1S-style block for 16 RGB texels ([y * 4 + x]): the 5-bit average colour, the table and
// selectors with the least error.
inline std::array<std::uint8_t, 8> EncodeEtc1s(const std::array<std::array<int, 3>, 16>& texels) {
  int sum[3] = {};
  for (const auto& t : texels)
    for (int c = 0; c < 3; ++c) sum[c] += t[c];
  std::array<std::uint8_t, 8> best{};
  long bestError = -1;
  for (int table = 0; table < 8; ++table) {
    std::array<std::uint8_t, 8> b{};
    for (int c = 0; c < 3; ++c) b[c] = static_cast<std::uint8_t>(((sum[c] / 16) * 31 + 127) / 255 << 3);
    b[3] = static_cast<std::uint8_t>(table << 5 | table << 2 | 2 | 1);
    const int c5[3] = {b[0] >> 3, b[1] >> 3, b[2] >> 3};
    int msb = 0, lsb = 0;
    long error = 0;
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y) {
        long bestTexel = -1;
        int bestSel = 0;
        for (int sel = 0; sel < 4; ++sel) {
          const int m = kEtc1Modifiers[table][sel & 1] * (sel & 2 ? -1 : 1);
          long e = 0;
          for (int c = 0; c < 3; ++c) {
            const int v = Clamp255(((c5[c] << 3) | (c5[c] >> 2)) + m) - texels[y * 4 + x][c];
            e += v * v;
          }
          if (bestTexel < 0 || e < bestTexel) bestTexel = e, bestSel = sel;
        }
        error += bestTexel;
        const int i = x * 4 + y;
        msb |= (bestSel >> 1) << i;
        lsb |= (bestSel & 1) << i;
      }
    b[4] = static_cast<std::uint8_t>(msb >> 8); b[5] = static_cast<std::uint8_t>(msb);
    b[6] = static_cast<std::uint8_t>(lsb >> 8); b[7] = static_cast<std::uint8_t>(lsb);
    if (bestError < 0 || error < bestError) bestError = error, best = b;
  }
  return best;
}

// The 3-bit EAC index of texel (x, y) of an alpha block.
inline int EacIndex(const std::uint8_t* b, int x, int y) {
  std::uint64_t bits = 0;
  for (int i = 2; i < 8; ++i) bits = bits << 8 | b[i];
  return static_cast<int>((bits >> (45 - 3 * (x * 4 + y))) & 7);
}

}  // namespace lumo::ktx2test
