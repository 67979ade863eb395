#include "engine/render/ktx2/Etc1.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace engine::ktx2 {
namespace {

// ETC1 intensity tables: the {a, b} pair of each table codeword.
constexpr int kEtc1Modifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},  {13, 42},
                                      {18, 60}, {24, 80}, {33, 106}, {47, 183}};

// EAC modifier tables, by table index and 3-bit step.
constexpr int kEacModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
};
// Table 13 has a zero step (index 4): with it every texel of a constant block is exact.
constexpr uint8_t kConstantTable = 13;
constexpr uint8_t kConstantStep = 4;
// Every table's steps 0..3 go down and 4..7 up, the furthest at 3 and 7.
constexpr int kEacLowestStep = 3;
constexpr int kEacHighestStep = 7;

// ETC1 texel index (MSB:LSB) of each ETC1S selector value: -b, -a, +a, +b.
constexpr uint8_t kEtc1IndexOfSelector[4] = {3, 2, 0, 1};

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
inline int Expand4(int v) { return (v << 4) | v; }
inline int Expand5(int v) { return (v << 3) | (v >> 2); }

// The modifier an ETC1 texel index (0..3) applies with intensity table `table`.
inline int Etc1Modifier(int table, int index) {
  const int magnitude = kEtc1Modifiers[table][index & 1];
  return index & 2 ? -magnitude : magnitude;
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t ReadBigEndian48(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = (v << 8) | p[i];
  return v;
}

// Largest error, then squared error, of reproducing the used values with one EAC header.
struct FitScore {
  int maxError = INT_MAX;
  int squaredError = INT_MAX;
  bool operator<(const FitScore& o) const {
    return maxError != o.maxError ? maxError < o.maxError : squaredError < o.squaredError;
  }
};

// Stops early, with the worst score, once a value's error passes `limit`.
FitScore ScoreHeader(const std::array<uint8_t, 4>& values, unsigned usedMask, int base, int table,
                     int multiplier, std::array<uint8_t, 4>* steps, int limit = 255) {
  FitScore score{0, 0};
  for (int i = 0; i < 4; ++i) {
    if (!(usedMask & (1u << i))) continue;
    int bestError = INT_MAX;
    uint8_t bestStep = 0;
    for (int k = 0; k < 8; ++k) {
      const int error = std::abs(Clamp255(base + kEacModifiers[table][k] * multiplier) - values[i]);
      if (error < bestError) {
        bestError = error;
        bestStep = static_cast<uint8_t>(k);
      }
    }
    if (bestError > limit) return FitScore{};
    score.maxError = std::max(score.maxError, bestError);
    score.squaredError += bestError * bestError;
    if (steps) (*steps)[i] = bestStep;
  }
  return score;
}

}  // namespace

std::array<std::array<uint8_t, 4>, 4> Etc1sPalette(const Etc1sEndpoint& e) {
  const int base[3] = {Expand5(e.r5 & 31), Expand5(e.g5 & 31), Expand5(e.b5 & 31)};
  std::array<std::array<uint8_t, 4>, 4> palette{};
  for (int s = 0; s < 4; ++s) {
    const int modifier = Etc1Modifier(e.inten & 7, kEtc1IndexOfSelector[s]);
    for (int c = 0; c < 3; ++c) palette[s][c] = Clamp255(base[c] + modifier);
    palette[s][3] = 255;
  }
  return palette;
}

std::array<uint8_t, 4> Etc1ColourBytes(const Etc1sEndpoint& e) {
  // Differential mode: 5-bit base colours with 3-bit deltas of zero; the diff bit is bit 1 of
  // the last byte, the flip bit (0) bit 0, the two table codewords bits 7..5 and 4..2.
  const uint8_t inten = e.inten & 7;
  return {static_cast<uint8_t>((e.r5 & 31) << 3), static_cast<uint8_t>((e.g5 & 31) << 3),
          static_cast<uint8_t>((e.b5 & 31) << 3), static_cast<uint8_t>((inten << 5) | (inten << 2) | 2)};
}

std::array<uint8_t, 4> Etc1IndexBytes(const Etc1sSelector& selector) {
  uint32_t msb = 0, lsb = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t index = kEtc1IndexOfSelector[Etc1sSelectorAt(selector, x, y)];
      const int bit = x * 4 + y;
      msb |= (index >> 1) << bit;
      lsb |= (index & 1) << bit;
    }
  return {static_cast<uint8_t>(msb >> 8), static_cast<uint8_t>(msb), static_cast<uint8_t>(lsb >> 8),
          static_cast<uint8_t>(lsb)};
}

bool DecodeEtc1Block(std::span<const uint8_t, 8> block, std::span<uint8_t, 64> rgba) {
  const bool flip = block[3] & 1;
  const bool differential = block[3] & 2;
  const int tables[2] = {block[3] >> 5, (block[3] >> 2) & 7};
  int colours[2][3];
  for (int c = 0; c < 3; ++c) {
    const uint8_t byte = block[c];
    if (differential) {
      const int base = byte >> 3;
      const int delta = static_cast<int>(byte & 7) - ((byte & 4) ? 8 : 0);
      if (base + delta < 0 || base + delta > 31) return false;  // an ETC2 T, H or planar block
      colours[0][c] = Expand5(base);
      colours[1][c] = Expand5(base + delta);
    } else {
      colours[0][c] = Expand4(byte >> 4);
      colours[1][c] = Expand4(byte & 15);
    }
  }
  const uint32_t indexBits = ReadBigEndian32(block.data() + 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const int half = flip ? (y >= 2) : (x >= 2);
      const int bit = x * 4 + y;
      const int index = static_cast<int>(((indexBits >> (bit + 16)) & 1) << 1 | ((indexBits >> bit) & 1));
      const int modifier = Etc1Modifier(tables[half], index);
      uint8_t* texel = rgba.data() + 4 * (y * 4 + x);
      for (int c = 0; c < 3; ++c) texel[c] = Clamp255(colours[half][c] + modifier);
      texel[3] = 255;
    }
  return true;
}

void DecodeEacAlphaBlock(std::span<const uint8_t, 8> block, std::span<uint8_t, 16> alpha) {
  const int base = block[0];
  const int multiplier = block[1] >> 4;
  const int* modifiers = kEacModifiers[block[1] & 15];
  const uint64_t steps = ReadBigEndian48(block.data() + 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const int step = static_cast<int>((steps >> (45 - 3 * (x * 4 + y))) & 7);
      alpha[y * 4 + x] = Clamp255(base + modifiers[step] * multiplier);
    }
}

EacFit FitEac(const std::array<uint8_t, 4>& values, unsigned usedMask) {
  usedMask &= 15;
  EacFit fit;
  if (!usedMask) return fit;
  int low = 255, high = 0;
  for (int i = 0; i < 4; ++i)
    if (usedMask & (1u << i)) {
      low = std::min<int>(low, values[i]);
      high = std::max<int>(high, values[i]);
    }
  if (low == high) {
    fit.base = static_cast<uint8_t>(low);
    fit.table = kConstantTable;
    fit.multiplier = 1;
    fit.step = {kConstantStep, kConstantStep, kConstantStep, kConstantStep};
    return fit;
  }
  FitScore best;
  auto consider = [&](int base, int table, int multiplier) {
    const FitScore score = ScoreHeader(values, usedMask, base, table, multiplier, nullptr, best.maxError);
    if (score < best) {
      best = score;
      fit.base = static_cast<uint8_t>(base);
      fit.table = static_cast<uint8_t>(table);
      fit.multiplier = static_cast<uint8_t>(multiplier);
    }
  };
  // First the headers that reproduce one of the values exactly: their base is that value less
  // one of the header's steps. They are few, and most value sets have an exact header among them.
  for (int table = 0; table < 16 && best.maxError > 0; ++table)
    for (int multiplier = 1; multiplier <= 15 && best.maxError > 0; ++multiplier)
      for (int i = 0; i < 4 && best.maxError > 0; ++i) {
        if (!(usedMask & (1u << i))) continue;
        for (int k = 0; k < 8 && best.maxError > 0; ++k) {
          const int base = values[i] - kEacModifiers[table][k] * multiplier;
          if (base >= 0 && base <= 255) consider(base, table, multiplier);
        }
      }
  // Otherwise every base that could do better: one whose highest step reaches above the highest
  // value less the error to beat, and whose lowest step reaches below the lowest value plus it.
  for (int table = 0; table < 16 && best.maxError > 0; ++table)
    for (int multiplier = 1; multiplier <= 15 && best.maxError > 0; ++multiplier) {
      const int margin = best.maxError - 1;
      const int first = std::max(0, high - margin - kEacModifiers[table][kEacHighestStep] * multiplier);
      const int last = std::min(255, low + margin - kEacModifiers[table][kEacLowestStep] * multiplier);
      for (int base = first; base <= last && best.maxError > 0; ++base) consider(base, table, multiplier);
    }
  ScoreHeader(values, usedMask, fit.base, fit.table, fit.multiplier, &fit.step);
  fit.maxError = best.maxError;
  return fit;
}

namespace {

// An EacFit in 64 bits, bit 63 set, for the process-wide table of ETC1S alpha fits.
uint64_t PackFit(const EacFit& f) {
  uint64_t v = uint64_t{1} << 63 | f.base | uint64_t{f.multiplier} << 8 | uint64_t{f.table} << 12 |
               uint64_t(std::min(f.maxError, 255)) << 28;
  for (int i = 0; i < 4; ++i) v |= uint64_t{f.step[i]} << (16 + 3 * i);
  return v;
}

EacFit UnpackFit(uint64_t v) {
  EacFit f;
  f.base = static_cast<uint8_t>(v);
  f.multiplier = static_cast<uint8_t>((v >> 8) & 15);
  f.table = static_cast<uint8_t>((v >> 12) & 15);
  for (int i = 0; i < 4; ++i) f.step[i] = static_cast<uint8_t>((v >> (16 + 3 * i)) & 7);
  f.maxError = static_cast<int>((v >> 28) & 255);
  return f;
}

}  // namespace

std::array<uint8_t, 4> Etc1sAlphaValues(const Etc1sEndpoint& endpoint) {
  const auto palette = Etc1sPalette(endpoint);
  return {palette[0][0], palette[1][0], palette[2][0], palette[3][0]};
}

EacFit FitEtc1sAlpha(const Etc1sEndpoint& endpoint, unsigned usedMask) {
  // Threads that race on an entry compute the same fit; either store is the answer.
  static std::array<std::atomic<uint64_t>, 32 * 8 * 16> fits{};
  const size_t key = (size_t{endpoint.r5 & 31u} * 8 + (endpoint.inten & 7u)) * 16 + (usedMask & 15);
  if (const uint64_t known = fits[key].load(std::memory_order_acquire)) return UnpackFit(known);
  const EacFit fit = FitEac(Etc1sAlphaValues(endpoint), usedMask);
  fits[key].store(PackFit(fit), std::memory_order_release);
  return fit;
}

std::array<uint8_t, 8> PackEacBlock(const EacFit& fit, std::span<const uint8_t, 16> indices) {
  uint64_t steps = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      steps |= uint64_t{fit.step[indices[y * 4 + x] & 3]} << (45 - 3 * (x * 4 + y));
  std::array<uint8_t, 8> block{fit.base, static_cast<uint8_t>((fit.multiplier << 4) | fit.table)};
  for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(steps >> (40 - 8 * i));
  return block;
}

std::array<uint8_t, 8> OpaqueEacBlock() {
  EacFit fit;  // the default fit is the constant 255
  const std::array<uint8_t, 16> indices{};
  return PackEacBlock(fit, indices);
}

}  // namespace engine::ktx2
