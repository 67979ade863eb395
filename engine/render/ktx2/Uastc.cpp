#include "engine/render/ktx2/Uastc.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace engine::ktx2 {
namespace {

constexpr int kModes = 19;
constexpr int kSolidMode = 8;

// Mode prefix codes (value, length), read from the block's lowest bits.
constexpr uint8_t kModeCode[20][2] = {
    {0x1, 4},  {0x35, 6}, {0x1D, 5}, {0x3, 5},  {0x13, 5}, {0xB, 5},  {0x1B, 5}, {0x7, 5},  {0x17, 5}, {0xF, 5},
    {0x2, 3},  {0x0, 2},  {0x6, 3},  {0x1F, 5}, {0xD, 5},  {0x5, 7},  {0x15, 6}, {0x25, 6}, {0x9, 4},  {0x45, 7}};

enum PatternTable : uint8_t { kNoPattern, kPatterns2, kPatterns3, kPatterns2Of3 };

struct ModeInfo {
  uint8_t firstField;     // bit where the pattern / component selector / endpoints start (after the hints)
  uint8_t patternBits;
  PatternTable patterns;
  uint8_t compselBits;
  uint8_t endpointRange;  // BISE range index
  uint8_t weightBits;
  uint8_t subsets;
  uint8_t planes;
  uint8_t comps;          // 3 = RGB direct, 4 = RGBA direct, 2 = luminance-alpha direct
};

constexpr ModeInfo kModeInfo[kModes] = {
    {19, 0, kNoPattern, 0, 19, 4, 1, 1, 3},   // 0
    {21, 0, kNoPattern, 0, 20, 2, 1, 1, 3},   // 1
    {20, 5, kPatterns2, 0, 8, 3, 2, 1, 3},    // 2
    {20, 4, kPatterns3, 0, 7, 2, 3, 1, 3},    // 3
    {20, 5, kPatterns2, 0, 12, 2, 2, 1, 3},   // 4
    {20, 0, kNoPattern, 0, 20, 3, 1, 1, 3},   // 5
    {20, 0, kNoPattern, 2, 18, 2, 1, 2, 3},   // 6
    {20, 5, kPatterns2Of3, 0, 12, 2, 2, 1, 3},// 7
    {0, 0, kNoPattern, 0, 0, 0, 0, 0, 4},     // 8: solid colour
    {28, 5, kPatterns2, 0, 8, 2, 2, 1, 4},    // 9
    {20, 0, kNoPattern, 0, 13, 4, 1, 1, 4},   // 10
    {19, 0, kNoPattern, 2, 13, 2, 1, 2, 4},   // 11
    {20, 0, kNoPattern, 0, 19, 3, 1, 1, 4},   // 12
    {28, 0, kNoPattern, 2, 20, 1, 1, 2, 4},   // 13
    {28, 0, kNoPattern, 0, 20, 2, 1, 1, 4},   // 14
    {30, 0, kNoPattern, 0, 20, 4, 1, 1, 2},   // 15
    {29, 5, kPatterns2, 0, 20, 2, 2, 1, 2},   // 16
    {29, 0, kNoPattern, 0, 20, 2, 1, 2, 2},   // 17: the second plane is always alpha
    {19, 0, kNoPattern, 0, 11, 5, 1, 1, 3},   // 18
};

// BISE ranges: bits, trits, quints per value.
constexpr uint8_t kBise[21][3] = {{1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 0, 1}, {1, 1, 0}, {3, 0, 0}, {1, 0, 1},
                                  {2, 1, 0}, {4, 0, 0}, {2, 0, 1}, {3, 1, 0}, {5, 0, 0}, {3, 0, 1}, {4, 1, 0},
                                  {6, 0, 0}, {4, 0, 1}, {5, 1, 0}, {7, 0, 0}, {5, 0, 1}, {6, 1, 0}, {8, 0, 0}};

// The partition patterns UASTC shares with BC7 (subset per texel, raster order).
constexpr uint8_t kPatterns2Table[30][16] = {
    {0,0,1,1,0,0,1,1,0,0,1,1,0,0,1,1}, {0,0,0,1,0,0,0,1,0,0,0,1,0,0,0,1}, {1,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0},
    {0,0,0,1,0,0,1,1,0,0,1,1,0,1,1,1}, {1,1,1,1,1,1,1,0,1,1,1,0,1,1,0,0}, {0,0,1,1,0,1,1,1,0,1,1,1,1,1,1,1},
    {1,1,1,0,1,1,0,0,1,0,0,0,0,0,0,0}, {1,1,1,1,1,1,1,0,1,1,0,0,1,0,0,0}, {0,0,0,0,0,0,0,0,0,0,0,1,0,0,1,1},
    {1,1,0,0,1,0,0,0,0,0,0,0,0,0,0,0}, {0,0,0,0,0,0,0,1,0,1,1,1,1,1,1,1}, {1,1,1,1,1,1,1,1,1,1,1,0,1,0,0,0},
    {1,1,1,0,1,0,0,0,0,0,0,0,0,0,0,0}, {1,1,1,1,1,1,1,1,0,0,0,0,0,0,0,0}, {0,0,0,0,1,1,1,1,1,1,1,1,1,1,1,1},
    {1,1,1,1,1,1,1,1,1,1,1,1,0,0,0,0}, {1,0,0,0,1,1,1,0,1,1,1,1,1,1,1,1}, {1,1,1,1,1,1,1,1,0,1,1,1,0,0,0,1},
    {0,1,1,1,0,0,1,1,0,0,0,1,0,0,0,0}, {0,0,1,1,0,0,0,1,0,0,0,0,0,0,0,0}, {0,0,0,0,1,0,0,0,1,1,0,0,1,1,1,0},
    {1,1,1,1,1,1,1,1,0,1,1,1,0,0,1,1}, {1,0,0,0,1,1,0,0,1,1,0,0,1,1,1,0}, {0,0,1,1,0,0,0,1,0,0,0,1,0,0,0,0},
    {1,1,1,1,0,1,1,1,0,1,1,1,0,0,1,1}, {0,1,1,0,0,1,1,0,0,1,1,0,0,1,1,0}, {1,1,1,1,0,0,0,0,0,0,0,0,1,1,1,1},
    {1,0,1,0,1,0,1,0,1,0,1,0,1,0,1,0}, {1,1,1,1,0,0,0,0,1,1,1,1,0,0,0,0}, {1,0,0,1,0,0,1,1,0,1,1,0,1,1,0,0}};

constexpr uint8_t kPatterns3Table[11][16] = {
    {0,0,0,0,0,0,0,0,1,1,2,2,1,1,2,2}, {1,1,1,1,1,1,1,1,0,0,0,0,2,2,2,2}, {1,1,1,1,0,0,0,0,0,0,0,0,2,2,2,2},
    {1,1,1,1,2,2,2,2,0,0,0,0,0,0,0,0}, {1,1,2,0,1,1,2,0,1,1,2,0,1,1,2,0}, {0,1,1,2,0,1,1,2,0,1,1,2,0,1,1,2},
    {0,2,1,1,0,2,1,1,0,2,1,1,0,2,1,1}, {2,0,0,0,2,0,0,0,2,1,1,1,2,1,1,1}, {2,0,1,2,2,0,1,2,2,0,1,2,2,0,1,2},
    {1,1,1,1,0,0,0,0,2,2,2,2,1,1,1,1}, {0,0,2,2,0,0,1,1,0,0,1,1,0,0,2,2}};

// Two-subset patterns that BC7 codes with three subsets (mode 7).
constexpr uint8_t kPatterns2Of3Table[19][16] = {
    {0,0,0,0,1,1,1,1,0,0,0,0,0,0,0,0}, {0,0,1,0,0,0,1,0,0,0,1,0,0,0,1,0}, {1,1,0,0,1,1,0,0,1,0,0,0,0,0,0,0},
    {0,0,0,0,0,0,0,1,0,0,1,1,0,0,1,1}, {1,1,1,1,1,1,1,1,0,0,0,0,1,1,1,1}, {0,1,0,0,0,1,0,0,0,1,0,0,0,1,0,0},
    {0,0,0,1,0,0,1,1,1,1,1,1,1,1,1,1}, {0,1,1,1,0,0,1,1,0,0,1,1,0,0,1,1}, {1,1,0,0,0,0,0,0,0,0,1,1,1,1,0,0},
    {0,1,1,1,0,1,1,1,0,0,0,0,0,0,0,0}, {0,0,0,0,0,0,0,0,1,1,1,0,1,1,1,0}, {1,1,0,0,0,0,0,0,0,0,0,0,1,1,0,0},
    {0,1,1,1,0,0,1,1,0,0,0,0,0,0,0,0}, {0,0,0,0,0,0,0,1,1,1,1,1,1,1,1,1}, {1,1,1,1,1,1,1,1,1,1,1,1,0,1,1,0},
    {1,1,0,0,1,1,0,0,1,1,0,0,1,0,0,0}, {1,1,1,1,1,1,1,1,1,0,0,0,1,0,0,0}, {0,0,1,1,0,1,1,0,1,1,0,0,1,0,0,0},
    {1,1,1,1,0,1,1,1,0,0,0,0,0,0,0,0}};

// Weight indices of 1..5 bits dequantised to ASTC's 0..64.
constexpr uint8_t kWeights1[2] = {0, 64};
constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 8, 12, 17, 21, 25, 29, 35, 39, 43, 47, 52, 56, 60, 64};
constexpr uint8_t kWeights5[32] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
                                   34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};
constexpr const uint8_t* kWeightTables[6] = {nullptr, kWeights1, kWeights2, kWeights3, kWeights4, kWeights5};

// ASTC colour endpoint unquantisation of a value with `bits` low bits `m` and a trit or quint
// `tq` on top (the ASTC rule: T = D * C + B, xor A, keep the top bit).
uint8_t UnquantizeTritQuint(int bits, bool trit, uint32_t tq, uint32_t m) {
  const uint32_t a = (m & 1) ? 0x1FF : 0;
  const uint32_t b = (m >> 1) & 1, c = (m >> 2) & 1, d = (m >> 3) & 1, e = (m >> 4) & 1, f = (m >> 5) & 1;
  uint32_t bb = 0, cc = 0;
  if (trit) {
    switch (bits) {
      case 1: cc = 204; break;
      case 2: bb = b << 8 | b << 4 | b << 2 | b << 1; cc = 93; break;
      case 3: bb = c << 8 | b << 7 | c << 3 | b << 2 | c << 1 | b; cc = 44; break;
      case 4: bb = d << 8 | c << 7 | b << 6 | d << 2 | c << 1 | b; cc = 22; break;
      case 5: bb = e << 8 | d << 7 | c << 6 | b << 5 | e << 1 | d; cc = 11; break;
      case 6: bb = f << 8 | e << 7 | d << 6 | c << 5 | b << 4 | f; cc = 5; break;
    }
  } else {
    switch (bits) {
      case 1: cc = 113; break;
      case 2: bb = b << 8 | b << 3 | b << 2; cc = 54; break;
      case 3: bb = c << 8 | b << 7 | c << 2 | b << 1 | c; cc = 26; break;
      case 4: bb = d << 8 | c << 7 | b << 6 | d << 1 | c; cc = 13; break;
      case 5: bb = e << 8 | d << 7 | c << 6 | b << 5 | e; cc = 6; break;
    }
  }
  uint32_t t = tq * cc + bb;
  t ^= a;
  return static_cast<uint8_t>((a & 0x80) | (t >> 2));
}

uint8_t ReplicateBits(uint32_t v, int bits) {
  uint32_t out = 0;
  int filled = 0;
  while (filled < 8) {
    out = (out << bits) | v;
    filled += bits;
  }
  return static_cast<uint8_t>(out >> (filled - 8));
}

struct Tables {
  uint8_t modeOfCode[128];
  std::array<std::array<uint8_t, 256>, 21> endpoint;  // [range][BISE integer] -> 0..255
  Tables() {
    for (int code = 0; code < 128; ++code) {
      modeOfCode[code] = kModes + 1;  // no code matches: the reserved mode
      for (int m = 0; m < 20; ++m)
        if ((code & ((1 << kModeCode[m][1]) - 1)) == kModeCode[m][0]) modeOfCode[code] = static_cast<uint8_t>(m);
    }
    for (int r = 0; r < 21; ++r) {
      endpoint[r].fill(0);
      const int bits = kBise[r][0];
      const bool trit = kBise[r][1] != 0, quint = kBise[r][2] != 0;
      const uint32_t levels = (trit ? 3u : quint ? 5u : 1u) << bits;
      for (uint32_t v = 0; v < levels && v < 256; ++v) {
        const uint32_t m = v & ((1u << bits) - 1);
        endpoint[r][v] = (trit || quint) ? UnquantizeTritQuint(bits, trit, v >> bits, m) : ReplicateBits(v, bits);
      }
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// The 128 block bits, read least significant first.
struct BlockBits {
  uint64_t lo, hi;
  explicit BlockBits(const uint8_t* b) {
    std::memcpy(&lo, b, 8);
    std::memcpy(&hi, b + 8, 8);
  }
  uint32_t Get(uint32_t pos, uint32_t count) const {
    if (count == 0) return 0;
    const uint64_t mask = (uint64_t{1} << count) - 1;
    if (pos >= 64) return static_cast<uint32_t>((hi >> (pos - 64)) & mask);
    uint64_t v = lo >> pos;
    if (pos + count > 64) v |= hi << (64 - pos);
    return static_cast<uint32_t>(v & mask);
  }
};

void FillMagenta(uint8_t* rgba) {
  for (int i = 0; i < 16; ++i) {
    rgba[i * 4 + 0] = 255; rgba[i * 4 + 1] = 0; rgba[i * 4 + 2] = 255; rgba[i * 4 + 3] = 255;
  }
}

// ASTC's LDR interpolation (endpoints widened to 16 bits, weights 0..64, no sRGB rounding).
inline uint8_t Interpolate(uint32_t l, uint32_t h, uint32_t w) {
  l = (l << 8) | l;
  h = (h << 8) | h;
  return static_cast<uint8_t>(((l * (64 - w) + h * w + 32) >> 6) >> 8);
}

// Reads `count` trit (base 3, groups of 5) or quint (base 5, groups of 3) digits packed as UASTC
// stores them: one code per group, a short last group in the fewest bits it needs.
bool ReadTritsQuints(const BlockBits& bits, uint32_t& pos, int count, bool trits, uint8_t* digits) {
  static constexpr uint8_t kTritBits[6] = {0, 2, 4, 5, 7, 8};
  static constexpr uint8_t kQuintBits[4] = {0, 3, 5, 7};
  static constexpr uint32_t kPow3[6] = {1, 3, 9, 27, 81, 243};
  static constexpr uint32_t kPow5[4] = {1, 5, 25, 125};
  const int group = trits ? 5 : 3;
  for (int first = 0; first < count; first += group) {
    const int n = std::min(group, count - first);
    const uint32_t width = trits ? kTritBits[n] : kQuintBits[n];
    uint32_t code = bits.Get(pos, width);
    pos += width;
    if (code >= (trits ? kPow3[n] : kPow5[n])) return false;
    for (int i = 0; i < n; ++i) {
      digits[first + i] = static_cast<uint8_t>(code % (trits ? 3 : 5));
      code /= trits ? 3 : 5;
    }
  }
  return true;
}

}  // namespace

bool DecodeUastcBlock(const uint8_t* block, uint8_t* rgba) {
  const Tables& tables = T();
  const BlockBits bits(block);
  const int mode = tables.modeOfCode[block[0] & 0x7F];
  if (mode >= kModes) return FillMagenta(rgba), false;
  if (mode == kSolidMode) {
    const uint8_t c[4] = {static_cast<uint8_t>(bits.Get(5, 8)), static_cast<uint8_t>(bits.Get(13, 8)),
                          static_cast<uint8_t>(bits.Get(21, 8)), static_cast<uint8_t>(bits.Get(29, 8))};
    for (int i = 0; i < 16; ++i) std::memcpy(rgba + i * 4, c, 4);
    return true;
  }
  const ModeInfo& info = kModeInfo[mode];
  uint32_t pos = info.firstField;

  static constexpr uint8_t kSingleSubset[16] = {};
  const uint8_t* pattern = kSingleSubset;
  if (info.patternBits) {
    const uint32_t index = bits.Get(pos, info.patternBits);
    pos += info.patternBits;
    switch (info.patterns) {
      case kPatterns2: if (index >= 30) return FillMagenta(rgba), false; pattern = kPatterns2Table[index]; break;
      case kPatterns3: if (index >= 11) return FillMagenta(rgba), false; pattern = kPatterns3Table[index]; break;
      case kPatterns2Of3: if (index >= 19) return FillMagenta(rgba), false; pattern = kPatterns2Of3Table[index]; break;
      case kNoPattern: break;
    }
  }
  uint32_t ccs = info.comps == 2 ? 3 : 0;  // dual-plane LA always interpolates alpha separately
  if (info.compselBits) {
    ccs = bits.Get(pos, info.compselBits);
    pos += info.compselBits;
  }

  // Endpoints: all trit/quint codes first, then each value's low bits.
  const int valueCount = info.comps * 2 * info.subsets;
  const uint8_t* range = kBise[info.endpointRange];
  uint8_t digits[18] = {};
  if ((range[1] || range[2]) && !ReadTritsQuints(bits, pos, valueCount, range[1] != 0, digits))
    return FillMagenta(rgba), false;
  uint8_t endpoints[18];
  for (int i = 0; i < valueCount; ++i) {
    const uint32_t low = bits.Get(pos, range[0]);
    pos += range[0];
    endpoints[i] = tables.endpoint[info.endpointRange][(uint32_t{digits[i]} << range[0]) | low];
  }

  // Weights: plain bits; the first texel of each subset (both planes) has its top bit implied 0.
  uint8_t weights[2][16];
  const uint8_t* weightTable = kWeightTables[info.weightBits];
  bool seen[3] = {false, false, false};
  for (int t = 0; t < 16; ++t) {
    const bool anchor = !seen[pattern[t]];
    seen[pattern[t]] = true;
    const uint32_t width = info.weightBits - (anchor ? 1 : 0);
    for (int p = 0; p < info.planes; ++p) {
      weights[p][t] = weightTable[bits.Get(pos, width)];
      pos += width;
    }
  }

  for (int t = 0; t < 16; ++t) {
    const int s = pattern[t];
    uint8_t* out = rgba + t * 4;
    for (int c = 0; c < 4; ++c) {
      uint32_t l = 255, h = 255;
      if (info.comps == 2) {
        const int base = s * 4 + (c == 3 ? 2 : 0);
        l = endpoints[base];
        h = endpoints[base + 1];
      } else if (c < 3 || info.comps == 4) {
        const int base = s * info.comps * 2 + c * 2;
        l = endpoints[base];
        h = endpoints[base + 1];
      }
      const uint32_t w = (info.planes == 2 && static_cast<uint32_t>(c) == ccs) ? weights[1][t] : weights[0][t];
      out[c] = Interpolate(l, h, w);
    }
  }
  return true;
}

bool DecodeUastcImage(std::span<const uint8_t> blocks, uint32_t width, uint32_t height, bool flipRows,
                      std::span<uint8_t> rgba, std::string& error, uint32_t* badBlocks) {
  const uint32_t across = BlocksFor(width), down = BlocksFor(height);
  const uint64_t needed = uint64_t{across} * down * kUastcBlockBytes;
  if (blocks.size() != needed) {
    error = "UASTC image of " + std::to_string(width) + "x" + std::to_string(height) + " needs " +
            std::to_string(needed) + " bytes of blocks, has " + std::to_string(blocks.size());
    return false;
  }
  if (rgba.size() != uint64_t{width} * height * 4) {
    error = "UASTC output buffer has the wrong size";
    return false;
  }
  uint32_t bad = 0;
  uint8_t texels[64];
  for (uint32_t by = 0; by < down; ++by) {
    for (uint32_t bx = 0; bx < across; ++bx) {
      if (!DecodeUastcBlock(blocks.data() + (size_t{by} * across + bx) * kUastcBlockBytes, texels)) ++bad;
      const uint32_t columns = std::min(4u, width - bx * 4);
      for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y) {
        const uint32_t row = by * 4 + y;
        const uint32_t dest = flipRows ? height - 1 - row : row;
        std::memcpy(rgba.data() + (size_t{dest} * width + bx * 4) * 4, texels + y * 16, columns * 4);
      }
    }
  }
  if (badBlocks) *badBlocks = bad;
  return true;
}

}  // namespace engine::ktx2
