#include "engine/render/ktx2/BlockFlip.h"

#include <algorithm>
#include <array>

#include "engine/render/ktx2/Uastc.h"

namespace engine::ktx2 {
namespace {

// Texel index inside an ETC/EAC block: column-major, i = x * 4 + y.
constexpr int Texel(int x, int y) { return x * 4 + y; }

// Where texel (x, y) goes: rows 0..rows-1 mirror, others stay.
std::array<int, 16> MirrorMap(int rows) {
  std::array<int, 16> to{};
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) to[Texel(x, y)] = Texel(x, y < rows ? rows - 1 - y : y);
  return to;
}

int SignExtend3(int v) { return v >= 4 ? v - 8 : v; }

// Swaps the two sub-blocks' colours and intensity tables of an ETC1-style block.
bool SwapSubBlocks(uint8_t* b) {
  const bool differential = b[3] & 2;
  if (!differential) {
    for (int c = 0; c < 3; ++c) b[c] = static_cast<uint8_t>((b[c] << 4) | (b[c] >> 4));
  } else {
    for (int c = 0; c < 3; ++c) {
      const int base = b[c] >> 3, delta = SignExtend3(b[c] & 7);
      if (delta == -4) return false;  // -delta would not fit in 3 bits
      b[c] = static_cast<uint8_t>(((base + delta) << 3) | ((-delta) & 7));
    }
  }
  const int table1 = (b[3] >> 5) & 7, table2 = (b[3] >> 2) & 7;
  b[3] = static_cast<uint8_t>((b[3] & 0x03) | table2 << 5 | table1 << 2);
  return true;
}

// ETC2 modes other than individual/differential: a differential channel that overflows.
bool IsEtc1Style(const uint8_t* b) {
  if (!(b[3] & 2)) return true;
  for (int c = 0; c < 3; ++c) {
    const int sum = (b[c] >> 3) + SignExtend3(b[c] & 7);
    if (sum < 0 || sum > 31) return false;
  }
  return true;
}

bool MirrorColorBlock(uint8_t* b, int rows) {
  if (!IsEtc1Style(b)) return false;
  const auto to = MirrorMap(rows);
  const uint32_t msb = uint32_t(b[4]) << 8 | b[5], lsb = uint32_t(b[6]) << 8 | b[7];
  uint32_t newMsb = 0, newLsb = 0;
  for (int i = 0; i < 16; ++i) {
    newMsb |= ((msb >> i) & 1) << to[i];
    newLsb |= ((lsb >> i) & 1) << to[i];
  }
  b[4] = uint8_t(newMsb >> 8); b[5] = uint8_t(newMsb);
  b[6] = uint8_t(newLsb >> 8); b[7] = uint8_t(newLsb);
  const bool stacked = b[3] & 1;  // flip bit: sub-blocks are 4x2, one above the other
  if (stacked && rows == 4) return SwapSubBlocks(b);
  return true;
}

void MirrorAlphaBlock(uint8_t* b, int rows) {
  const auto to = MirrorMap(rows);
  uint64_t bits = 0;
  for (int i = 2; i < 8; ++i) bits = bits << 8 | b[i];
  uint64_t out = 0;
  for (int i = 0; i < 16; ++i) {
    const uint64_t index = (bits >> (45 - 3 * i)) & 7;  // texel 0 in the top bits
    out |= index << (45 - 3 * to[i]);
  }
  for (int i = 7; i >= 2; --i, out >>= 8) b[i] = uint8_t(out);
}

}  // namespace

bool FlipEtc2Rows(std::span<uint8_t> blocks, uint32_t width, uint32_t height, bool withAlpha) {
  const size_t blockBytes = withAlpha ? 16 : 8;
  const uint32_t across = BlocksFor(width), down = BlocksFor(height);
  if (blocks.size() != size_t{across} * down * blockBytes) return false;
  int rows = 4;
  if (height % 4 != 0) {
    if (height > 2) return false;  // a partial block row cannot move to the bottom
    rows = static_cast<int>(height);
  }
  const size_t rowBytes = across * blockBytes;
  for (uint32_t top = 0, bottom = down - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(blocks.begin() + top * rowBytes, blocks.begin() + (top + 1) * rowBytes,
                     blocks.begin() + bottom * rowBytes);
  for (size_t at = 0; at < blocks.size(); at += blockBytes) {
    uint8_t* block = blocks.data() + at;
    if (withAlpha) {
      MirrorAlphaBlock(block, rows);
      block += 8;
    }
    if (!MirrorColorBlock(block, rows)) return false;
  }
  return true;
}

}  // namespace engine::ktx2
