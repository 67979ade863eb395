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

// Reads `count` trit (base 3, groups of 5) or quint (base 5, groups of 3) digits packed as UASTC
// stores them: one code per group, a short last group in the fewest bits it needs. A code past
// the last valid group value keeps only its low digits, as the reference decoder reads it.
bool ReadTritsQuints(const BlockBits& bits, uint32_t& pos, int count, bool trits, uint8_t* digits) {
  static constexpr uint8_t kTritBits[6] = {0, 2, 4, 5, 7, 8};
  static constexpr uint8_t kQuintBits[4] = {0, 3, 5, 7};
  const int group = trits ? 5 : 3;
  for (int first = 0; first < count; first += group) {
    const int n = std::min(group, count - first);
    const uint32_t width = trits ? kTritBits[n] : kQuintBits[n];
    uint32_t code = bits.Get(pos, width);
    pos += width;
    for (int i = 0; i < n; ++i) {
      digits[first + i] = static_cast<uint8_t>(code % (trits ? 3 : 5));
      code /= trits ? 3 : 5;
    }
  }
  return true;
}

// The fields of one block, before interpolation.
struct Unpacked {
  int mode = 0;
  const ModeInfo* info = nullptr;
  const uint8_t* pattern = nullptr;  // subset per texel
  PatternTable patternTable = kNoPattern;
  uint32_t patternIndex = 0;
  uint32_t ccs = 0;
  uint8_t solid[4] = {};
  uint8_t values[18] = {};     // endpoint integers as stored (BISE: trit/quint * 2^bits + bits)
  uint8_t endpoints[18] = {};  // the same, unquantised to 0..255
  uint8_t weights[2][16] = {}; // weight indices (plane, texel), raster order
};

bool Unpack(const uint8_t* block, Unpacked& u) {
  const Tables& tables = T();
  const BlockBits bits(block);
  u.mode = tables.modeOfCode[block[0] & 0x7F];
  if (u.mode >= kModes) return false;
  if (u.mode == kSolidMode) {
    for (int c = 0; c < 4; ++c) u.solid[c] = static_cast<uint8_t>(bits.Get(5 + 8 * c, 8));
    return true;
  }
  const ModeInfo& info = kModeInfo[u.mode];
  u.info = &info;
  uint32_t pos = info.firstField;

  static constexpr uint8_t kSingleSubset[16] = {};
  u.pattern = kSingleSubset;
  u.patternTable = info.patterns;
  if (info.patternBits) {
    const uint32_t index = bits.Get(pos, info.patternBits);
    pos += info.patternBits;
    u.patternIndex = index;
    switch (info.patterns) {
      case kPatterns2: if (index >= 30) return false; u.pattern = kPatterns2Table[index]; break;
      case kPatterns3: if (index >= 11) return false; u.pattern = kPatterns3Table[index]; break;
      case kPatterns2Of3: if (index >= 19) return false; u.pattern = kPatterns2Of3Table[index]; break;
      case kNoPattern: break;
    }
  }
  u.ccs = info.comps == 2 ? 3 : 0;  // dual-plane LA always interpolates alpha separately
  if (info.compselBits) {
    u.ccs = bits.Get(pos, info.compselBits);
    pos += info.compselBits;
  }

  // Endpoints: all trit/quint codes first, then each value's low bits.
  const int valueCount = info.comps * 2 * info.subsets;
  const uint8_t* range = kBise[info.endpointRange];
  uint8_t digits[18] = {};
  if ((range[1] || range[2]) && !ReadTritsQuints(bits, pos, valueCount, range[1] != 0, digits)) return false;
  for (int i = 0; i < valueCount; ++i) {
    const uint32_t low = bits.Get(pos, range[0]);
    pos += range[0];
    u.values[i] = static_cast<uint8_t>((uint32_t{digits[i]} << range[0]) | low);
    u.endpoints[i] = tables.endpoint[info.endpointRange][u.values[i]];
  }

  // Weights: plain bits; the first texel of each subset (both planes) has its top bit implied 0.
  bool seen[3] = {false, false, false};
  for (int t = 0; t < 16; ++t) {
    const bool anchor = !seen[u.pattern[t]];
    seen[u.pattern[t]] = true;
    const uint32_t width = info.weightBits - (anchor ? 1 : 0);
    for (int p = 0; p < info.planes; ++p) {
      u.weights[p][t] = static_cast<uint8_t>(bits.Get(pos, width));
      pos += width;
    }
  }
  return true;
}

}  // namespace

bool DecodeUastcBlock(const uint8_t* block, uint8_t* rgba) {
  Unpacked u;
  if (!Unpack(block, u)) return FillMagenta(rgba), false;
  if (u.mode == kSolidMode) {
    for (int i = 0; i < 16; ++i) std::memcpy(rgba + i * 4, u.solid, 4);
    return true;
  }
  const ModeInfo& info = *u.info;
  const uint8_t* weightTable = kWeightTables[info.weightBits];
  // Each subset's endpoints as RGBA, widened to 16 bits (x * 257) as ASTC interpolates them.
  uint32_t lo[3][4], hi[3][4];
  for (int s = 0; s < info.subsets; ++s)
    for (int c = 0; c < 4; ++c) {
      uint32_t l = 255, h = 255;
      if (info.comps == 2) {
        const int base = s * 4 + (c == 3 ? 2 : 0);
        l = u.endpoints[base];
        h = u.endpoints[base + 1];
      } else if (c < 3 || info.comps == 4) {
        const int base = s * info.comps * 2 + c * 2;
        l = u.endpoints[base];
        h = u.endpoints[base + 1];
      }
      lo[s][c] = l * 257;
      hi[s][c] = h * 257;
    }
  const bool dual = info.planes == 2;
  for (int t = 0; t < 16; ++t) {
    const int s = u.pattern[t];
    const uint32_t w0 = weightTable[u.weights[0][t]];
    const uint32_t w1 = dual ? weightTable[u.weights[1][t]] : w0;
    uint8_t* out = rgba + t * 4;
    for (int c = 0; c < 4; ++c) {
      const uint32_t w = static_cast<uint32_t>(c) == u.ccs ? w1 : w0;
      out[c] = static_cast<uint8_t>((lo[s][c] * (64 - w) + hi[s][c] * w + 32) >> 14);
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

// ---- UASTC to ASTC 4x4 ----

namespace engine::ktx2 {
namespace {

// ASTC seeds of the shared partition tables, in table order.
constexpr uint16_t kSeeds2[30] = {28,  20,  16, 29,  91,  9,   107, 72,  149, 204, 50,  114, 496, 17,  78,
                                  39,  252, 828, 43, 156, 116, 210, 476, 273, 684, 359, 246, 195, 694, 524};
constexpr uint16_t kSeeds3[11] = {260, 74, 32, 156, 183, 15, 745, 0, 335, 902, 254};
constexpr uint16_t kSeeds2Of3[19] = {36, 48, 61, 137, 161, 183, 226, 281, 302, 307, 479, 495, 593, 594, 605, 799, 812, 988, 993};

uint32_t Hash52(uint32_t p) {
  p ^= p >> 15; p -= p << 17; p += p << 7; p += p << 4;
  p ^= p >> 5;  p += p << 16; p ^= p >> 7; p ^= p >> 3;
  p ^= p << 6;  p ^= p >> 17;
  return p;
}

// ASTC's partition of texel (x, y) of a 4x4 block (fewer than 31 texels: a "small block").
int SelectPartition(int seed, int x, int y, int count) {
  x <<= 1; y <<= 1;
  seed += (count - 1) * 1024;
  const uint32_t rnum = Hash52(static_cast<uint32_t>(seed));
  uint8_t s[13];
  for (int i = 0; i < 8; ++i) s[i + 1] = (rnum >> (4 * i)) & 0xF;
  s[9] = (rnum >> 18) & 0xF; s[10] = (rnum >> 22) & 0xF; s[11] = (rnum >> 26) & 0xF;
  s[12] = ((rnum >> 30) | (rnum << 2)) & 0xF;
  for (int i = 1; i <= 12; ++i) s[i] = static_cast<uint8_t>(s[i] * s[i]);
  int sh1, sh2;
  if (seed & 1) { sh1 = (seed & 2) ? 4 : 5; sh2 = count == 3 ? 6 : 5; }
  else { sh1 = count == 3 ? 6 : 5; sh2 = (seed & 2) ? 4 : 5; }
  for (int i = 1; i <= 8; ++i) s[i] >>= (i % 2) ? sh1 : sh2;
  int a = s[1] * x + s[2] * y + static_cast<int>(rnum >> 14);
  int b = s[3] * x + s[4] * y + static_cast<int>(rnum >> 10);
  int c = s[5] * x + s[6] * y + static_cast<int>(rnum >> 6);
  a &= 0x3F; b &= 0x3F; c &= 0x3F;
  if (count < 3) c = 0;
  if (a >= b && a >= c) return 0;
  if (b >= c) return 1;
  return 2;
}

// An ASTC seed and subset relabelling (UASTC subset -> ASTC subset) for a pattern.
struct SeedMap {
  int seed = -1;
  uint8_t toAstc[3] = {0, 1, 2};
};

// The seed whose partition equals `pattern` up to relabelling, or seed -1.
SeedMap FindSeed(const uint8_t* pattern, int count) {
  for (int seed = 0; seed < 1024; ++seed) {
    int toAstc[3] = {-1, -1, -1}, fromAstc[3] = {-1, -1, -1};
    bool ok = true;
    for (int t = 0; t < 16 && ok; ++t) {
      const int astc = SelectPartition(seed, t % 4, t / 4, count), u = pattern[t];
      if (toAstc[u] < 0 && fromAstc[astc] < 0) toAstc[u] = astc, fromAstc[astc] = u;
      ok = toAstc[u] == astc && fromAstc[astc] == u;
    }
    if (!ok) continue;
    SeedMap m;
    m.seed = seed;
    for (int i = 0; i < 3; ++i) {
      if (toAstc[i] >= 0) continue;  // a subset the pattern does not use takes a free label
      for (int j = 0; j < 3; ++j)
        if (fromAstc[j] < 0) { toAstc[i] = j; fromAstc[j] = i; break; }
    }
    for (int i = 0; i < 3; ++i) m.toAstc[i] = static_cast<uint8_t>(toAstc[i] < 0 ? i : toAstc[i]);
    return m;
  }
  return {};
}

// ASTC integer sequence decoding of a trit block (T, 8 bits) and a quint block (Q, 7 bits).
void DecodeTritBlock(uint32_t t, uint8_t* out) {
  auto bit = [&](int i) { return (t >> i) & 1; };
  uint32_t c;
  if (((t >> 2) & 7) == 7) {
    c = ((t >> 5) & 7) << 2 | (t & 3);
    out[4] = out[3] = 2;
  } else {
    c = t & 0x1F;
    if (((t >> 5) & 3) == 3) { out[4] = 2; out[3] = static_cast<uint8_t>(bit(7)); }
    else { out[4] = static_cast<uint8_t>(bit(7)); out[3] = static_cast<uint8_t>((t >> 5) & 3); }
  }
  auto cb = [&](int i) { return (c >> i) & 1; };
  if ((c & 3) == 3) {
    out[2] = 2; out[1] = static_cast<uint8_t>(cb(4));
    out[0] = static_cast<uint8_t>(cb(3) << 1 | (cb(2) & ~cb(3) & 1));
  } else if (((c >> 2) & 3) == 3) {
    out[2] = 2; out[1] = 2; out[0] = static_cast<uint8_t>(c & 3);
  } else {
    out[2] = static_cast<uint8_t>(cb(4)); out[1] = static_cast<uint8_t>((c >> 2) & 3);
    out[0] = static_cast<uint8_t>(cb(1) << 1 | (cb(0) & ~cb(1) & 1));
  }
}

void DecodeQuintBlock(uint32_t q, uint8_t* out) {
  auto bit = [&](int i) { return (q >> i) & 1; };
  if (((q >> 1) & 3) == 3 && ((q >> 5) & 3) == 0) {
    out[2] = static_cast<uint8_t>(bit(0) << 2 | (bit(4) & ~bit(0) & 1) << 1 | (bit(3) & ~bit(0) & 1));
    out[1] = out[0] = 4;
    return;
  }
  uint32_t c;
  if (((q >> 1) & 3) == 3) {
    out[2] = 4;
    c = ((q >> 3) & 3) << 3 | (~(q >> 5) & 3) << 1 | bit(0);
  } else {
    out[2] = static_cast<uint8_t>((q >> 5) & 3);
    c = q & 0x1F;
  }
  if ((c & 7) == 5) { out[1] = 4; out[0] = static_cast<uint8_t>((c >> 3) & 3); }
  else { out[1] = static_cast<uint8_t>((c >> 3) & 3); out[0] = static_cast<uint8_t>(c & 7); }
}

struct AstcTables {
  bool ok = true;
  // Codes of `n` trits / quints that use only the low bits a short last block keeps.
  std::array<std::array<int16_t, 243>, 6> tritCode{};
  std::array<std::array<int16_t, 125>, 4> quintCode{};
  SeedMap plain2[30], plain3[11], plain2Of3[19];       // as stored
  SeedMap mirror2[30], mirror3[11], mirror2Of3[19];    // mirrored top to bottom
  bool rangeMatches[kModes] = {};                      // ASTC's implied endpoint range is UASTC's

  AstcTables() {
    static constexpr int kTritBits[6] = {0, 2, 4, 5, 7, 8};
    static constexpr int kQuintBits[4] = {0, 3, 5, 7};
    for (auto& t : tritCode) t.fill(-1);
    for (auto& q : quintCode) q.fill(-1);
    for (int n = 1; n <= 5; ++n)
      for (uint32_t code = 0; code < (1u << kTritBits[n]); ++code) {
        uint8_t d[5];
        DecodeTritBlock(code, d);
        int index = 0;
        for (int i = n - 1; i >= 0; --i) index = index * 3 + d[i];
        if (tritCode[n][index] < 0) tritCode[n][index] = static_cast<int16_t>(code);
      }
    for (int n = 1; n <= 3; ++n)
      for (uint32_t code = 0; code < (1u << kQuintBits[n]); ++code) {
        uint8_t d[3];
        DecodeQuintBlock(code, d);
        int index = 0;
        for (int i = n - 1; i >= 0; --i) index = index * 5 + d[i];
        if (quintCode[n][index] < 0) quintCode[n][index] = static_cast<int16_t>(code);
      }
    static constexpr int kPow3[6] = {1, 3, 9, 27, 81, 243}, kPow5[4] = {1, 5, 25, 125};
    for (int n = 1; n <= 5; ++n)
      for (int i = 0; i < kPow3[n]; ++i) ok &= tritCode[n][i] >= 0;
    for (int n = 1; n <= 3; ++n)
      for (int i = 0; i < kPow5[n]; ++i) ok &= quintCode[n][i] >= 0;

    auto table = [&](const uint8_t (*patterns)[16], const uint16_t* seeds, int size, int count, SeedMap* plain,
                     SeedMap* mirrored) {
      for (int i = 0; i < size; ++i) {
        plain[i] = FindSeed(patterns[i], count);
        // The published seed must give the table's pattern as it is.
        bool same = true;
        for (int t = 0; t < 16; ++t) same &= SelectPartition(seeds[i], t % 4, t / 4, count) == patterns[i][t];
        ok &= same;
        if (same) plain[i] = SeedMap{seeds[i], {0, 1, 2}};
        uint8_t flipped[16];
        for (int t = 0; t < 16; ++t) flipped[t] = patterns[i][(3 - t / 4) * 4 + t % 4];
        mirrored[i] = FindSeed(flipped, count);
      }
    };
    table(kPatterns2Table, kSeeds2, 30, 2, plain2, mirror2);
    table(kPatterns3Table, kSeeds3, 11, 3, plain3, mirror3);
    table(kPatterns2Of3Table, kSeeds2Of3, 19, 2, plain2Of3, mirror2Of3);

    for (int m = 0; m < kModes; ++m) {
      if (m == kSolidMode) continue;
      const ModeInfo& info = kModeInfo[m];
      const int weights = 16 * info.planes, values = info.comps * 2 * info.subsets;
      const int config = (info.subsets > 1 ? 29 : 17) + (info.planes == 2 ? 2 : 0);
      const int remaining = 128 - config - weights * info.weightBits;
      int range = -1;
      for (int r = 20; r >= 0 && range < 0; --r) {
        const int bits = (values * 8 * kBise[r][1] + 4) / 5 + (values * 7 * kBise[r][2] + 2) / 3 + values * kBise[r][0];
        if (bits <= remaining) range = r;
      }
      rangeMatches[m] = range == info.endpointRange;
    }
  }
};

const AstcTables& A() {
  static const AstcTables tables;
  return tables;
}

// ORs fields (count <= 32) into a zeroed 128-bit block; Flush stores it.
struct BitWriter {
  uint8_t* out;
  uint64_t lo = 0, hi = 0;
  void Put(uint32_t pos, uint32_t count, uint32_t value) {
    const uint64_t v = value & ((uint64_t{1} << count) - 1);
    if (pos >= 64) {
      hi |= v << (pos - 64);
    } else {
      lo |= v << pos;
      if (pos + count > 64) hi |= v >> (64 - pos);
    }
  }
  void Flush() const {
    std::memcpy(out, &lo, 8);
    std::memcpy(out + 8, &hi, 8);
  }
};

uint32_t ReverseBits(uint32_t v, int width) {
  uint32_t r = 0;
  for (int i = 0; i < width; ++i) r |= ((v >> i) & 1) << (width - 1 - i);
  return r;
}

// ASTC's interleaved integer sequence of `values` (each < the range's levels) from bit `pos`.
void WriteIse(BitWriter& w, uint32_t pos, const uint8_t* values, int count, int range) {
  const AstcTables& t = A();
  const int bits = kBise[range][0];
  const bool trits = kBise[range][1] != 0, quints = kBise[range][2] != 0;
  if (!trits && !quints) {
    for (int i = 0; i < count; ++i, pos += bits) w.Put(pos, bits, values[i]);
    return;
  }
  const int group = trits ? 5 : 3;
  // Bits of the packed block that follow each value's low bits.
  static constexpr int kTritSplit[5] = {2, 2, 1, 2, 1}, kQuintSplit[3] = {3, 2, 2};
  for (int first = 0; first < count; first += group) {
    const int n = std::min(group, count - first);
    int index = 0;
    for (int i = n - 1; i >= 0; --i) index = index * (trits ? 3 : 5) + (values[first + i] >> bits);
    uint32_t code = static_cast<uint32_t>(trits ? t.tritCode[n][index] : t.quintCode[n][index]);
    for (int i = 0; i < n; ++i) {
      w.Put(pos, bits, values[first + i] & ((1u << bits) - 1));
      pos += bits;
      const int split = trits ? kTritSplit[i] : kQuintSplit[i];
      w.Put(pos, split, code & ((1u << split) - 1));
      code >>= split;
      pos += split;
    }
  }
}

// The block mode of a 4x4 weight grid with `weightBits`-bit weights (no trits or quints).
uint32_t BlockMode(int weightBits, bool dualPlane) {
  // (range code, high precision) per weight bit count: 0..1, 0..3, 0..7, 0..15, 0..31.
  static constexpr uint8_t kRho[6] = {0, 2, 4, 7, 4, 7};
  static constexpr uint8_t kHigh[6] = {0, 0, 0, 0, 1, 1};
  const uint32_t rho = kRho[weightBits];
  return ((rho >> 1) & 1) | ((rho >> 2) & 1) << 1 | (rho & 1) << 4 | 2u << 5 | uint32_t{kHigh[weightBits]} << 9 |
         uint32_t{dualPlane} << 10;
}

void WriteVoidExtent(const uint8_t* rgba, uint8_t* astc) {
  const uint64_t low = 0xFFFFFFFFFFFFFDFCull;  // block mode 0x1FC, LDR, reserved 1s, no extent
  std::memcpy(astc, &low, 8);
  for (int c = 0; c < 4; ++c) {
    const uint16_t v = static_cast<uint16_t>(rgba[c] * 257);
    std::memcpy(astc + 8 + 2 * c, &v, 2);
  }
}

}  // namespace

bool TranscodeUastcBlockToAstc(const uint8_t* block, bool mirrorRows, uint8_t* astc) {
  std::memset(astc, 0, 16);  // an all-zero ASTC block is a reserved mode: the error colour
  const AstcTables& tables = A();
  Unpacked u;
  if (!Unpack(block, u)) return true;
  if (u.mode == kSolidMode) {
    WriteVoidExtent(u.solid, astc);
    return true;
  }
  const ModeInfo& info = *u.info;
  if (!tables.ok || !tables.rangeMatches[u.mode]) return false;

  SeedMap seed;
  if (info.subsets > 1) {
    const SeedMap* maps = nullptr;
    switch (u.patternTable) {
      case kPatterns2: maps = mirrorRows ? tables.mirror2 : tables.plain2; break;
      case kPatterns3: maps = mirrorRows ? tables.mirror3 : tables.plain3; break;
      case kPatterns2Of3: maps = mirrorRows ? tables.mirror2Of3 : tables.plain2Of3; break;
      case kNoPattern: return false;
    }
    if (!maps) return false;
    seed = maps[u.patternIndex];
    if (seed.seed < 0) return false;
  }

  // ASTC blue-contracts RGB endpoints whose second sum is smaller: swap those pairs and invert
  // their weights, which interpolates to the same colours.
  const int group = info.comps * 2;
  const uint8_t maxWeight = static_cast<uint8_t>((1u << info.weightBits) - 1);
  for (int s = 0; s < info.subsets && info.comps >= 3; ++s) {
    const uint8_t* e = u.endpoints + s * group;
    if (e[1] + e[3] + e[5] >= e[0] + e[2] + e[4]) continue;
    for (int c = 0; c < info.comps; ++c) {
      std::swap(u.values[s * group + 2 * c], u.values[s * group + 2 * c + 1]);
      std::swap(u.endpoints[s * group + 2 * c], u.endpoints[s * group + 2 * c + 1]);
    }
    for (int t = 0; t < 16; ++t)
      if (u.pattern[t] == s)
        for (int p = 0; p < info.planes; ++p) u.weights[p][t] = static_cast<uint8_t>(maxWeight - u.weights[p][t]);
  }

  uint8_t values[18] = {};
  for (int s = 0; s < info.subsets; ++s) {
    const int astcSubset = s < 3 ? seed.toAstc[s] : s;
    std::memcpy(values + astcSubset * group, u.values + s * group, static_cast<std::size_t>(group));
  }

  BitWriter w{astc};
  const uint32_t cem = info.comps == 2 ? 4 : info.comps == 3 ? 8 : 12;
  w.Put(0, 11, BlockMode(info.weightBits, info.planes == 2));
  w.Put(11, 2, info.subsets - 1);
  uint32_t endpointsAt = 17;
  if (info.subsets == 1) {
    w.Put(13, 4, cem);
  } else {
    w.Put(13, 10, static_cast<uint32_t>(seed.seed));
    w.Put(23, 2, 0);  // one endpoint mode for every partition
    w.Put(25, 4, cem);
    endpointsAt = 29;
  }
  WriteIse(w, endpointsAt, values, group * info.subsets, info.endpointRange);

  // Weights fill down from bit 127 (the stream reversed), texel by texel, planes interleaved.
  uint32_t stream = 0;
  for (int t = 0; t < 16; ++t) {
    const int source = mirrorRows ? (3 - t / 4) * 4 + t % 4 : t;
    for (int p = 0; p < info.planes; ++p, stream += info.weightBits)
      w.Put(128 - stream - info.weightBits, info.weightBits, ReverseBits(u.weights[p][source], info.weightBits));
  }
  if (info.planes == 2) w.Put(128 - stream - 2, 2, u.ccs);
  w.Flush();
  return true;
}

bool TranscodeUastcImageToAstc(std::span<const uint8_t> blocks, uint32_t width, uint32_t height, bool flipRows,
                               std::vector<uint8_t>& astc, std::string& error) {
  const uint32_t across = BlocksFor(width), down = BlocksFor(height);
  if (blocks.size() != uint64_t{across} * down * kUastcBlockBytes) {
    error = "UASTC image of " + std::to_string(width) + "x" + std::to_string(height) + " has " +
            std::to_string(blocks.size()) + " bytes of blocks";
    return false;
  }
  if (flipRows && height % 4 != 0) {
    error = "a level of height " + std::to_string(height) + " cannot be flipped in the block domain";
    return false;
  }
  astc.resize(blocks.size());
  for (uint32_t by = 0; by < down; ++by)
    for (uint32_t bx = 0; bx < across; ++bx) {
      const uint32_t to = flipRows ? down - 1 - by : by;
      if (!TranscodeUastcBlockToAstc(blocks.data() + (size_t{by} * across + bx) * kUastcBlockBytes, flipRows,
                                     astc.data() + (size_t{to} * across + bx) * kUastcBlockBytes)) {
        error = "block " + std::to_string(bx) + "," + std::to_string(by) + " has no ASTC form";
        return false;
      }
    }
  return true;
}

}  // namespace engine::ktx2
