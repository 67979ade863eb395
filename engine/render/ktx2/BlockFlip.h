#pragma once
// Vertical flip of ETC2 block data in place, so that a texture stored top row first can be
// uploaded compressed with the engine's bottom-row-first layout (GL's row 0 = the image's bottom).
//
// A whole-block flip reverses the block rows and mirrors each block: the 2-bit selectors of
// the colour part (and the 3-bit indices of the EAC alpha part) move to the mirrored texel, and
// a block whose two sub-blocks lie one above the other swaps them. That is exact for ETC1-style
// blocks (individual and differential modes), which is all ETC1S produces. Blocks in ETC2's
// T, H or planar modes, or a differential block whose swapped delta would not fit, cannot be
// flipped this way: the call then returns false (the data is left partly flipped; discard it).
//
// Levels whose height is not a multiple of 4 flip only when they are a single block row of
// height 1 or 2; otherwise false as well. Thread: any.
#include <cstdint>
#include <span>

namespace engine::ktx2 {

// `blocks`: BlocksFor(width) * BlocksFor(height) blocks of 8 bytes (RGB8 ETC2) or 16 bytes
// (EAC alpha + ETC2 colour, withAlpha).
bool FlipEtc2Rows(std::span<uint8_t> blocks, uint32_t width, uint32_t height, bool withAlpha);

}  // namespace engine::ktx2
