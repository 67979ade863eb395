#pragma once
// UASTC LDR 4x4: Basis Universal's 19-mode subset of ASTC with a simpler 128-bit block layout.
// Decoding follows ASTC's rules (endpoint unquantisation, 6-bit weights, 16-bit interpolation),
// so the result equals an ASTC decoder's output for the same block.
//
// Thread: any (the lookup tables are built once, thread-safely).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine::ktx2 {

constexpr uint32_t kUastcBlockBytes = 16;

// Blocks across and down an image of `pixels` texels on that side.
constexpr uint32_t BlocksFor(uint32_t pixels) { return (pixels + 3) / 4; }

// Decodes one block into 16 RGBA8 texels in raster order (top row first). A block no encoder
// writes (the reserved mode, a pattern index beyond its table, a trit/quint code out of range)
// decodes to magenta and returns false, as ASTC hardware shows an error block.
bool DecodeUastcBlock(const uint8_t* block, uint8_t* rgba);

// Decodes the blocks of one image (BlocksFor(width) * BlocksFor(height) blocks, raster order,
// top block row first) into `rgba` (width * height * 4 bytes). flipRows writes the top row
// last, giving the engine's bottom-row-first layout. False (and a reason) when the sizes do not
// match; invalid blocks only count in `badBlocks`.
bool DecodeUastcImage(std::span<const uint8_t> blocks, uint32_t width, uint32_t height, bool flipRows,
                      std::span<uint8_t> rgba, std::string& error, uint32_t* badBlocks = nullptr);

// GL_COMPRESSED_RGBA_ASTC_4x4_KHR (GL_KHR_texture_compression_astc_ldr).
constexpr uint32_t kGlAstc4x4 = 0x93B0;

// Transcodes one block to the ASTC 4x4 block that decodes to the same texels (UASTC is a subset
// of ASTC: the fields are repacked, endpoints swapped where ASTC would blue-contract), mirrored
// top to bottom when `mirrorRows`. A block DecodeUastcBlock rejects becomes ASTC's error block
// (magenta there too). False only when the mirrored block's partition has no ASTC seed.
bool TranscodeUastcBlockToAstc(const uint8_t* block, bool mirrorRows, uint8_t* astc);

// A whole image (blocks as DecodeUastcImage takes them) to ASTC blocks; flipRows also reverses
// the block rows, giving bottom-row-first data. False (with a reason) when a block cannot be
// transcoded, or when flipping a level whose height is not a multiple of 4 (a partial block
// row cannot move to the bottom).
bool TranscodeUastcImageToAstc(std::span<const uint8_t> blocks, uint32_t width, uint32_t height, bool flipRows,
                               std::vector<uint8_t>& astc, std::string& error);

}  // namespace engine::ktx2
