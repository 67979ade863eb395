/*
 * Reads a KTX 2.0 container into a Ktx2File, checking sizes and offsets before the data behind
 * them is used. Parse goes from the fixed header to the image limits, the level index bounds, the
 * data format descriptor, the key/value pairs and finally the levels; later steps rely on what
 * earlier ones established. Level data and global data are views into the caller's bytes, which
 * must outlive the parsed file. The first problem found ends the parse with a "KTX2: ..." reason
 * and no file.
 */
#include "engine/render/ktx2/Ktx2File.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/render/ImageCodec.h"

namespace engine::ktx2 {
namespace {

constexpr uint8_t kIdentifier[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
// The fixed fields end with the 8-byte length at offset 72; the level index starts right after
// them.
constexpr size_t kHeaderSize = 80;
constexpr size_t kLevelEntrySize = 24;
// Also keeps the shifts by level number in ParseLevels below 32, the width of the sizes being
// shifted.
constexpr uint32_t kMaxLevels = 32;

// Little-endian whatever the host. There is no bounds check, so callers must know that `at + 4`
// bytes exist. Each byte is widened before its shift so that a high top byte does not land in the
// sign bit of an int.
uint32_t ReadU32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint64_t ReadU64(std::span<const uint8_t> b, size_t at) {
  return uint64_t(ReadU32(b, at)) | uint64_t(ReadU32(b, at + 4)) << 32;
}

// [offset, offset + length) lies inside a file of `size` bytes (no overflow).
bool InFile(uint64_t offset, uint64_t length, size_t size) { return offset <= size && length <= size - offset; }

// Always returns false, so a bool parser can fail in one statement. Parse uses it with a comma
// operator, which discards the false and returns nullopt.
bool Fail(std::string& error, std::string why) {
  error = "KTX2: " + std::move(why);
  return false;
}

// The basic descriptor block: colour model, transfer function and whether a sample carries
// alpha (ETC1S: an AAA slice; UASTC: the RGBA or RRRG channel layout).
bool ParseDfd(std::span<const uint8_t> dfd, Ktx2File& file, std::string& error) {
  // The 4-byte total size plus the 24-byte header of the basic block; the fixed reads below stay
  // within these 28 bytes.
  if (dfd.size() < 4 + 24) return Fail(error, "data format descriptor too short");
  const uint32_t total = ReadU32(dfd, 0);
  if (total != dfd.size()) return Fail(error, "data format descriptor size does not match its index entry");
  const auto block = dfd.subspan(4);
  const uint32_t vendorAndType = ReadU32(block, 0);
  const uint32_t blockSize = ReadU32(block, 4) >> 16;
  // The low 17 bits are the vendor and the upper 15 the descriptor type; both are zero for the
  // Khronos basic block.
  if ((vendorAndType & 0x1FFFF) != 0 || (vendorAndType >> 17) != 0)
    return Fail(error, "first descriptor block is not the Khronos basic block");
  // A block is a 24-byte header and 16 bytes per sample, so 40 means one sample and 56 two. The
  // upper bound keeps the sample loop inside the descriptor.
  if (blockSize < 24 || blockSize > block.size() || (blockSize - 24) % 16 != 0)
    return Fail(error, "descriptor block size " + std::to_string(blockSize) + " is invalid");
  const uint8_t model = block[8];
  const uint8_t transfer = block[10];
  if (model != static_cast<uint8_t>(ColorModel::Etc1s) && model != static_cast<uint8_t>(ColorModel::Uastc))
    return Fail(error, "colour model " + std::to_string(model) + " is not ETC1S or UASTC");
  file.colorModel = static_cast<ColorModel>(model);
  file.srgb = transfer == 2;
  const uint32_t samples = (blockSize - 24) / 16;
  if (samples == 0) return Fail(error, "data format descriptor has no samples");
  file.hasAlpha = false;
  for (uint32_t s = 0; s < samples; ++s) {
    // The channel id is the low half of the sample's fourth byte; the upper half holds qualifier
    // flags and must be masked off. The same id means different things in the two colour models,
    // hence the separate tests.
    const uint8_t channel = block[24 + s * 16 + 3] & 0x0F;
    if (file.colorModel == ColorModel::Etc1s && channel == 15) file.hasAlpha = true;  // AAA
    if (file.colorModel == ColorModel::Uastc && (channel == 3 || channel == 5)) file.hasAlpha = true;  // RGBA, RRRG
  }
  return true;
}

// Key/value pairs: a 4-byte length, "key\0value", padding to 4 bytes.
bool ParseKeyValues(std::span<const uint8_t> kvd, Ktx2File& file, std::string& error) {
  size_t at = 0;
  while (at + 4 <= kvd.size()) {
    const uint32_t length = ReadU32(kvd, at);
    at += 4;
    // The loop condition leaves `at` no greater than the block size, so the subtraction cannot
    // wrap, whereas adding an untrusted length might on a 32-bit size_t.
    if (length > kvd.size() - at) return Fail(error, "key/value entry runs past its block");
    const auto entry = kvd.subspan(at, length);
    const auto nul = std::find(entry.begin(), entry.end(), uint8_t{0});
    if (nul == entry.end()) return Fail(error, "key/value entry has no terminated key");
    std::string key(entry.begin(), nul);
    std::string value(nul + 1, entry.end());
    // Values may be stored with a terminating NUL; one is dropped, so "rd\0" becomes "rd".
    if (!value.empty() && value.back() == '\0') value.pop_back();
    file.keyValues.emplace_back(std::move(key), std::move(value));
    at += length;
    // An entry of length 18 at the start ends at 22, and the next one starts at 24. Rounding may
    // carry `at` past the end after the last entry, which simply ends the loop.
    at = (at + 3) & ~size_t{3};
  }
  // The second letter gives the vertical direction: "rd" sets rowsDown and "ru" clears it. A
  // missing or shorter value leaves the field's default, and the last entry wins if the key is
  // repeated.
  for (const auto& [key, value] : file.keyValues)
    if (key == "KTXorientation" && value.size() >= 2) file.rowsDown = value[1] != 'u';
  return true;
}

// Needs the level index bounds and level count already checked by Parse, since the entries are
// read unchecked.
bool ParseLevels(std::span<const uint8_t> bytes, uint32_t levelCount, Ktx2File& file, std::string& error) {
  for (uint32_t i = 0; i < levelCount; ++i) {
    const size_t at = kHeaderSize + size_t{i} * kLevelEntrySize;
    const uint64_t offset = ReadU64(bytes, at);
    const uint64_t length = ReadU64(bytes, at + 8);
    Ktx2Level level;
    // Only recorded here; the decoder compares it with the size the image needs before allocating.
    level.uncompressedByteLength = ReadU64(bytes, at + 16);
    // The shorter side reaches zero first and is held at 1: level 7 of a 256x64 image is 2x1.
    level.width = std::max(1u, file.width >> i);
    level.height = std::max(1u, file.height >> i);
    if (length == 0) return Fail(error, "level " + std::to_string(i) + " is empty");
    if (!InFile(offset, length, bytes.size()))
      return Fail(error, "level " + std::to_string(i) + " (" + std::to_string(length) + " bytes at " +
                             std::to_string(offset) + ") lies outside the file of " + std::to_string(bytes.size()) +
                             " bytes");
    level.data = bytes.subspan(offset, length);
    file.levels.push_back(level);
  }
  return true;
}

}  // namespace

bool IsKtx2(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kIdentifier && std::memcmp(bytes.data(), kIdentifier, sizeof kIdentifier) == 0;
}

// A layer count of 0 marks a non-array texture and still counts as one layer. The result depends
// on `levels`, so it is meaningful only once they are parsed.
uint32_t Ktx2File::imageCount() const {
  return static_cast<uint32_t>(levels.size()) * std::max(1u, layerCount) * faceCount;
}

std::optional<Ktx2File> Ktx2File::Parse(std::span<const uint8_t> bytes, std::string& error) {
  if (!IsKtx2(bytes)) return Fail(error, "not a KTX 2.0 file"), std::nullopt;
  // The identifier check vouches for 12 bytes only; the reads below need all 80.
  if (bytes.size() < kHeaderSize) return Fail(error, "header truncated"), std::nullopt;
  Ktx2File file;
  file.vkFormat = ReadU32(bytes, 12);
  file.typeSize = ReadU32(bytes, 16);
  file.width = ReadU32(bytes, 20);
  file.height = ReadU32(bytes, 24);
  const uint32_t depth = ReadU32(bytes, 28);
  file.layerCount = ReadU32(bytes, 32);
  file.faceCount = ReadU32(bytes, 36);
  // The format allows a level count of 0, which still comes with one stored level.
  const uint32_t levelCount = std::max(1u, ReadU32(bytes, 40));
  const uint32_t scheme = ReadU32(bytes, 44);

  if (file.vkFormat != 0) return Fail(error, "vkFormat " + std::to_string(file.vkFormat) + " is not a Basis Universal texture"), std::nullopt;
  if (depth > 1) return Fail(error, "3D textures are not supported"), std::nullopt;
  if (file.layerCount > 1 || file.faceCount != 1) return Fail(error, "array and cube-map textures are not supported"), std::nullopt;
  // The product is taken in 64 bits so that it cannot wrap below the pixel limit. Refusing zero
  // sides here is what lets later code compute `height - 1`.
  if (file.width < 1 || file.height < 1 || file.width > ImageCodec::kMaxDimension ||
      file.height > ImageCodec::kMaxDimension ||
      static_cast<long long>(file.width) * file.height > ImageCodec::kMaxPixels)
    return Fail(error, "image size " + std::to_string(file.width) + "x" + std::to_string(file.height) +
                           " is not supported (1.." + std::to_string(ImageCodec::kMaxDimension) + " per side, " +
                           std::to_string(ImageCodec::kMaxPixels) + " pixels in all)"),
           std::nullopt;
  // The levels needed to halve the longer side down to 1: 256 has a bit width of 9, giving 9
  // levels.
  const uint32_t fullChain = 1 + static_cast<uint32_t>(std::bit_width(std::max(file.width, file.height)) - 1);
  if (levelCount > kMaxLevels || levelCount > fullChain)
    return Fail(error, std::to_string(levelCount) + " mip levels for a " + std::to_string(file.width) + "x" +
                           std::to_string(file.height) + " image"),
           std::nullopt;
  if (scheme > 3) return Fail(error, "unknown supercompression scheme " + std::to_string(scheme)), std::nullopt;
  file.supercompression = static_cast<Supercompression>(scheme);
  if (file.supercompression == Supercompression::Zlib) return Fail(error, "ZLIB supercompression is not supported"), std::nullopt;

  const size_t levelIndexEnd = kHeaderSize + size_t{levelCount} * kLevelEntrySize;
  if (bytes.size() < levelIndexEnd) return Fail(error, "level index truncated"), std::nullopt;
  const uint32_t dfdOffset = ReadU32(bytes, 48), dfdLength = ReadU32(bytes, 52);
  const uint32_t kvdOffset = ReadU32(bytes, 56), kvdLength = ReadU32(bytes, 60);
  const uint64_t sgdOffset = ReadU64(bytes, 64), sgdLength = ReadU64(bytes, 72);
  // These checks must come before the subspan calls below, which have undefined behaviour when out
  // of range. An absent section with offset and length 0 passes.
  if (!InFile(dfdOffset, dfdLength, bytes.size())) return Fail(error, "data format descriptor lies outside the file"), std::nullopt;
  if (!InFile(kvdOffset, kvdLength, bytes.size())) return Fail(error, "key/value data lies outside the file"), std::nullopt;
  if (!InFile(sgdOffset, sgdLength, bytes.size())) return Fail(error, "supercompression global data lies outside the file"), std::nullopt;

  if (!ParseDfd(bytes.subspan(dfdOffset, dfdLength), file, error)) return std::nullopt;
  if (!ParseKeyValues(bytes.subspan(kvdOffset, kvdLength), file, error)) return std::nullopt;
  file.globalData = bytes.subspan(sgdOffset, sgdLength);
  if (!ParseLevels(bytes, levelCount, file, error)) return std::nullopt;

  // Tested last because the colour model comes from the descriptor and the scheme from the header.
  // ETC1S and BasisLZ must appear together or not at all, which leaves a UASTC file either
  // uncompressed or Zstandard, the two cases its decoder handles.
  const bool etc1s = file.colorModel == ColorModel::Etc1s;
  if (etc1s != (file.supercompression == Supercompression::BasisLz))
    return Fail(error, etc1s ? "ETC1S texture without BasisLZ supercompression" : "BasisLZ supercompression of a non-ETC1S texture"),
           std::nullopt;
  if (etc1s && file.globalData.empty()) return Fail(error, "BasisLZ texture without global data"), std::nullopt;
  return file;
}

}  // namespace engine::ktx2
