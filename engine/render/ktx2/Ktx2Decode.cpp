/*
 * Turns the bytes of a KTX2 texture into either RGBA8 pixels of level 0 or compressed blocks for
 * the GPU, with the bottom row first in both cases. Both public decode entries parse the file
 * first; the upload entry then picks a transcode by colour model and accepted formats, and falls
 * back to the RGBA8 decode when that transcode declines. The transcodes speak through two results:
 * a null texture with an empty error means "use RGBA8 instead", while a null texture with a reason
 * fails the whole call.
 */
#include "engine/render/ktx2/Ktx2Decode.h"

#include <zstd.h>

#include <cstring>
#include <optional>

#include "engine/render/ktx2/BasisLz.h"
#include "engine/render/ktx2/BlockFlip.h"
#include "engine/render/ktx2/Ktx2File.h"
#include "engine/render/ktx2/Uastc.h"

namespace engine::ktx2 {
namespace {

// Keeps the caller's allocation alive on failure: clear() drops the pixels but not the capacity,
// so the returned vector can serve the next decode.
DecodedImage Failure(std::string message, std::vector<uint8_t> buffer) {
  DecodedImage out;
  out.error = std::move(message);
  out.rgba = std::move(buffer);
  out.rgba.clear();
  return out;
}

// The level's UASTC blocks, out of their Zstandard frame when supercompressed.
bool UastcBlocks(const Ktx2File& file, const Ktx2Level& level, std::vector<uint8_t>& scratch,
                 std::span<const uint8_t>& blocks, std::string& error) {
  // On success `blocks` views either the file's own bytes or `scratch`, so it must not be used
  // after `scratch` is resized for another level or the input bytes are released.
  const uint64_t needed = uint64_t{BlocksFor(level.width)} * BlocksFor(level.height) * kUastcBlockBytes;
  if (file.supercompression == Supercompression::None) {
    if (level.data.size() != needed) {
      error = "KTX2: UASTC level of " + std::to_string(level.width) + "x" + std::to_string(level.height) + " has " +
              std::to_string(level.data.size()) + " bytes, needs " + std::to_string(needed);
      return false;
    }
    blocks = level.data;
    return true;
  }
  // Zstandard: the index states the size; it must be exactly the blocks', so a forged length
  // cannot make us allocate more than the (capped) image needs.
  if (level.uncompressedByteLength != needed) {
    error = "KTX2: Zstandard level states " + std::to_string(level.uncompressedByteLength) + " bytes, the image needs " +
            std::to_string(needed);
    return false;
  }
  scratch.resize(needed);
  const size_t got = ZSTD_decompress(scratch.data(), scratch.size(), level.data.data(), level.data.size());
  if (ZSTD_isError(got)) {
    error = std::string("KTX2: Zstandard: ") + ZSTD_getErrorName(got);
    return false;
  }
  // A valid frame may hold less than its index entry states. Without this check the tail of
  // `scratch` would be read as blocks, and when the vector is reused across levels that tail can
  // still hold the previous level's data.
  if (got != needed) {
    error = "KTX2: Zstandard level gave " + std::to_string(got) + " bytes, needs " + std::to_string(needed);
    return false;
  }
  blocks = scratch;
  return true;
}

// Swaps rows from the outside in, through one spare row. Height 5 swaps 0 with 4 and 1 with 3, and
// leaves row 2 alone. The height must be at least 1, or `height - 1` wraps; Ktx2File::Parse
// rejects zero sizes.
void FlipRowsInPlace(std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  const size_t row = size_t{width} * 4;
  std::vector<uint8_t> tmp(row);
  for (uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::memcpy(tmp.data(), rgba.data() + top * row, row);
    std::memcpy(rgba.data() + top * row, rgba.data() + bottom * row, row);
    std::memcpy(rgba.data() + bottom * row, tmp.data(), row);
  }
}

std::optional<BasisLzDecoder> MakeBasisLz(const Ktx2File& file, std::string& error) {
  std::string why;
  auto decoder = BasisLzDecoder::Create(file.globalData, file.imageCount(), file.hasAlpha, why);
  if (!decoder) error = "KTX2: " + why;
  return decoder;
}

DecodedImage DecodeLevel0(const Ktx2File& file, std::vector<uint8_t> buffer) {
  const Ktx2Level& level = file.levels.front();
  DecodedImage out;
  out.width = static_cast<int>(level.width);
  out.height = static_cast<int>(level.height);
  std::string error;
  if (file.colorModel == ColorModel::Uastc) {
    std::vector<uint8_t> scratch;
    std::span<const uint8_t> blocks;
    if (!UastcBlocks(file, level, scratch, blocks, error)) return Failure(error, std::move(buffer));
    // The pixel buffer grows only after the level's blocks have passed their size checks, so a bad
    // level costs no image-sized allocation here.
    buffer.resize(size_t{level.width} * level.height * 4);
    // The row order is handed to the UASTC decoder, so this branch has no flip pass of its own,
    // unlike the ETC1S branch below.
    if (!DecodeUastcImage(blocks, level.width, level.height, file.rowsDown, buffer, error))
      return Failure("KTX2: " + error, std::move(buffer));
    out.rgba = std::move(buffer);
    return out;
  }
  auto decoder = MakeBasisLz(file, error);
  if (!decoder) return Failure(error, std::move(buffer));
  std::string why;
  if (!decoder->Decode({level.width, level.height, level.data, 0}, Etc1sOutput::Rgba8, buffer, why))
    return Failure("KTX2: " + why, std::move(buffer));
  // The flip below copies rows by width and height without looking at the buffer's size, so the
  // size has to be exact before it runs.
  if (buffer.size() != size_t{level.width} * level.height * 4)
    return Failure("KTX2: ETC1S decode gave " + std::to_string(buffer.size()) + " bytes", std::move(buffer));
  if (file.rowsDown) FlipRowsInPlace(buffer, level.width, level.height);
  out.rgba = std::move(buffer);
  return out;
}

// ETC1S levels as ETC2 blocks, rows bottom first. Stops at the first level that cannot be
// flipped in the block domain; nullptr when not even level 0 can.
std::shared_ptr<CompressedTexture> Etc1sAsEtc2(const Ktx2File& file, std::string& error) {
  auto decoder = MakeBasisLz(file, error);
  if (!decoder) return nullptr;
  auto texture = std::make_shared<CompressedTexture>();
  texture->hasAlpha = file.hasAlpha;
  texture->glInternalFormat = file.hasAlpha ? kGlEtc2Rgba8Eac : kGlEtc2Rgb8;
  const Etc1sOutput format = file.hasAlpha ? Etc1sOutput::Etc2Rgba8 : Etc1sOutput::Etc2Rgb8;
  const size_t blockBytes = file.hasAlpha ? 16 : 8;
  for (uint32_t i = 0; i < file.levels.size(); ++i) {
    const Ktx2Level& level = file.levels[i];
    CompressedLevel out{level.width, level.height, {}};
    std::string why;
    if (!decoder->Decode({level.width, level.height, level.data, i}, format, out.data, why)) {
      error = "KTX2: " + why;
      return nullptr;  // a level that does not decode is a broken file, not a mere limit
    }
    if (out.data.size() != size_t{BlocksFor(level.width)} * BlocksFor(level.height) * blockBytes) {
      error = "KTX2: ETC1S level " + std::to_string(i) + " gave " + std::to_string(out.data.size()) + " bytes";
      return nullptr;
    }
    // Leaves `error` empty, because this is a limit of block flipping and not a bad file. The
    // half-flipped `out` is dropped, as it was not yet added. For example, a texture 12 texels
    // high keeps level 0 and stops at level 1, which is 6 high.
    if (file.rowsDown && !FlipEtc2Rows(out.data, level.width, level.height, file.hasAlpha)) break;
    texture->levels.push_back(std::move(out));
  }
  // With `error` still empty, this tells DecodeKtx2ForUpload to fall back to RGBA8.
  if (texture->levels.empty()) return nullptr;
  return texture;
}

// UASTC levels transcoded to ASTC 4x4, rows bottom first; nullptr when level 0 cannot be.
std::shared_ptr<CompressedTexture> UastcAsAstc(const Ktx2File& file, std::string& error) {
  auto texture = std::make_shared<CompressedTexture>();
  texture->hasAlpha = file.hasAlpha;
  texture->glInternalFormat = kGlAstc4x4;
  // Shared by the levels of the loop, which is sound because each level's blocks are transcoded
  // into `out.data` before the next one overwrites it.
  std::vector<uint8_t> scratch;
  for (const Ktx2Level& level : file.levels) {
    std::span<const uint8_t> blocks;
    if (!UastcBlocks(file, level, scratch, blocks, error)) return nullptr;
    CompressedLevel out{level.width, level.height, {}};
    std::string why;
    // The reason in `why` is deliberately not copied to `error`: a level that cannot be transcoded
    // ends the list, and at level 0 leads to the RGBA8 decode.
    if (!TranscodeUastcImageToAstc(blocks, level.width, level.height, file.rowsDown, out.data, why)) break;
    texture->levels.push_back(std::move(out));
  }
  if (texture->levels.empty()) return nullptr;
  return texture;
}

}  // namespace

size_t CompressedTexture::byteSize() const {
  size_t total = 0;
  for (const auto& level : levels) total += level.data.size();
  return total;
}

DecodedImage DecodeKtx2(std::span<const uint8_t> bytes, std::vector<uint8_t> buffer) {
  std::string error;
  auto file = Ktx2File::Parse(bytes, error);
  if (!file) return Failure(error, std::move(buffer));
  return DecodeLevel0(*file, std::move(buffer));
}

Ktx2Decoded DecodeKtx2ForUpload(std::span<const uint8_t> bytes, UploadFormats formats) {
  Ktx2Decoded result;
  std::string error;
  auto file = Ktx2File::Parse(bytes, error);
  if (!file) {
    result.rgba = Failure(error, {});
    return result;
  }
  // A transcode the GPU takes directly; without one (or when it does not apply) the RGBA8 decode.
  using Transcode = decltype(&Etc1sAsEtc2);
  // Stays null when the GPU lacks the format matching the file's colour model. At most one of the
  // two tests below can hold, as a file has a single model.
  Transcode transcode = nullptr;
  if (formats.etc2 && file->colorModel == ColorModel::Etc1s) transcode = &Etc1sAsEtc2;
  if (formats.astc && file->colorModel == ColorModel::Uastc) transcode = &UastcAsAstc;
  if (transcode) {
    if (auto texture = transcode(*file, error)) {
      // Only the size is filled in; the pixel vector stays empty, since the blocks in `compressed`
      // replace it.
      result.rgba.width = static_cast<int>(file->width);
      result.rgba.height = static_cast<int>(file->height);
      result.compressed = std::move(texture);
      return result;
    }
    // A reason here means a level's data was bad, so the call fails even if level 0 alone might
    // have decoded.
    if (!error.empty()) {
      result.rgba = Failure(error, {});
      return result;
    }
  }
  result.rgba = DecodeLevel0(*file, {});
  return result;
}

int Ktx2FuzzOne(const uint8_t* data, size_t size) {
  // Both entries are run because, with both formats enabled, the upload path reaches the RGBA8
  // decode only when a transcode declines.
  const std::span<const uint8_t> bytes(data, size);
  (void)DecodeKtx2(bytes);
  (void)DecodeKtx2ForUpload(bytes, UploadFormats{true, true});
  return 0;
}

}  // namespace engine::ktx2
