#pragma once
// ETC1 colour blocks and EAC alpha blocks (the 8-byte blocks of GL_COMPRESSED_RGB8_ETC2 and
// the two halves of GL_COMPRESSED_RGBA8_ETC2_EAC), as the Khronos Data Format document lays
// them out: each block is a big-endian 64-bit word, and texel indices run down the columns
// (index = x * 4 + y).
//
// ETC1S is the subset of ETC1 the BasisLZ codebooks describe: one 5-bit base colour and one
// intensity table for the whole block, so a block is an endpoint and 16 two-bit selectors.
//
// Thread: any; pure functions over caller-owned memory.

#include <array>
#include <cstdint>
#include <span>

namespace engine::ktx2 {

// An ETC1S endpoint: the block's base colour (5 bits a channel) and intensity table (0..7).
struct Etc1sEndpoint {
  uint8_t r5 = 0;
  uint8_t g5 = 0;
  uint8_t b5 = 0;
  uint8_t inten = 0;
};

// ETC1S selectors: row y in byte y, texel x in bits 2x..2x+1. Selector 0 adds -b, 1 adds -a,
// 2 adds +a and 3 adds +b, where {a, b} is the intensity table's pair.
using Etc1sSelector = std::array<uint8_t, 4>;

inline int Etc1sSelectorAt(const Etc1sSelector& s, int x, int y) { return (s[y] >> (2 * x)) & 3; }

// The four colours an endpoint can give a texel, by selector value: {r, g, b, 255} each.
std::array<std::array<uint8_t, 4>, 4> Etc1sPalette(const Etc1sEndpoint& endpoint);

// The first half of the ETC1 block of an endpoint (colour and table bytes, differential mode
// with zero deltas and the same table in both halves) and the second half of a selector (the
// texel index bits). Together they are a block every ETC1 and ETC2 decoder reads alike.
std::array<uint8_t, 4> Etc1ColourBytes(const Etc1sEndpoint& endpoint);
std::array<uint8_t, 4> Etc1IndexBytes(const Etc1sSelector& selector);

// Decodes an 8-byte ETC1 block (individual or differential mode, either flip) into 16 RGBA
// texels in raster order within the block (texel (x, y) at [4 * (y * 4 + x)], alpha 255).
// A differential block whose colour overflows is one of ETC2's T, H or planar modes: not ETC1,
// false.
bool DecodeEtc1Block(std::span<const uint8_t, 8> block, std::span<uint8_t, 64> rgba);

// Decodes an 8-byte EAC alpha block (the alpha half of an RGBA8 ETC2 block) into 16 alpha
// values in raster order within the block.
void DecodeEacAlphaBlock(std::span<const uint8_t, 8> block, std::span<uint8_t, 16> alpha);

// An EAC block header chosen to reproduce up to four alpha values, and which of its eight
// steps stands for each of them.
struct EacFit {
  uint8_t base = 255;
  uint8_t multiplier = 1;  // 1..15
  uint8_t table = 13;      // 0..15
  std::array<uint8_t, 4> step{4, 4, 4, 4};  // EAC index (0..7) used for value i
  int maxError = 0;        // largest |decoded - wanted| over the values fitted
};

// Finds the EAC header that best reproduces `values[i]` for every i whose bit is set in
// `usedMask` (smallest largest error, then smallest squared error). A constant is always
// reproduced exactly.
EacFit FitEac(const std::array<uint8_t, 4>& values, unsigned usedMask);

// The four alpha values an endpoint of an alpha slice gives, by selector value. The slice
// carries alpha in all three channels, but an endpoint's 5-bit channels may differ by a step;
// the encoder's own transcodes of alpha (EAC, BC4) follow red, and so does this, so that a
// decode matches them.
std::array<uint8_t, 4> Etc1sAlphaValues(const Etc1sEndpoint& endpoint);

// FitEac for the alpha an ETC1S alpha-slice block gives, with the selector values in
// `usedMask`. There are few such sets (32 base values, 8 tables, 15 masks), so each is fitted
// once per process and kept; safe from any thread.
EacFit FitEtc1sAlpha(const Etc1sEndpoint& endpoint, unsigned usedMask);

// Packs an EAC block whose texel (x, y) takes value `fit.step[indices[y * 4 + x]]`.
std::array<uint8_t, 8> PackEacBlock(const EacFit& fit, std::span<const uint8_t, 16> indices);

// The EAC block of an opaque ETC1S block: alpha 255 everywhere.
std::array<uint8_t, 8> OpaqueEacBlock();

}  // namespace engine::ktx2
