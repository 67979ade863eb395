#include "engine/assets/GlbContainer.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace engine::glb {
namespace {

constexpr std::uint32_t kMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;
constexpr std::uint32_t kBinChunk = 0x004E4942;

std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void WriteU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

bool Parse(std::span<const std::uint8_t> bytes, Container* out, std::string* error) {
  auto fail = [&](std::string why) {
    *error = std::move(why);
    return false;
  };
  if (bytes.size() < 12) return fail("not a GLB file: " + std::to_string(bytes.size()) + " bytes is shorter than the header");
  if (ReadU32(bytes.data()) != kMagic) return fail("not a GLB file: the magic number is not 'glTF'");
  const std::uint32_t version = ReadU32(bytes.data() + 4);
  if (version != 2) return fail("unsupported GLB version " + std::to_string(version) + " (only 2)");
  const std::uint32_t length = ReadU32(bytes.data() + 8);
  if (length > bytes.size())
    return fail("truncated GLB: header says " + std::to_string(length) + " bytes, file has " + std::to_string(bytes.size()));
  std::size_t pos = 12;
  bool haveJson = false;
  while (pos + 8 <= length) {
    const std::uint32_t chunkLength = ReadU32(bytes.data() + pos);
    const std::uint32_t chunkType = ReadU32(bytes.data() + pos + 4);
    pos += 8;
    if (chunkLength > length - pos)
      return fail("truncated GLB: chunk of " + std::to_string(chunkLength) + " bytes runs past the end of the file");
    const std::uint8_t* data = bytes.data() + pos;
    if (!haveJson) {
      if (chunkType != kJsonChunk) return fail("malformed GLB: the first chunk is not JSON");
      out->json.assign(reinterpret_cast<const char*>(data), chunkLength);
      haveJson = true;
    } else if (chunkType == kBinChunk && !out->hasBin) {
      out->bin.assign(data, data + chunkLength);
      out->hasBin = true;
    }  // other chunk types are skipped, as the format allows
    pos += (chunkLength + 3u) & ~3u;
  }
  if (!haveJson) return fail("malformed GLB: no JSON chunk");
  return true;
}

bool CheckSelfContained(const std::string& json, std::string* error) {
  const auto root = nlohmann::json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return true;
  const auto buffers = root.find("buffers");
  if (buffers == root.end() || !buffers->is_array()) return true;
  for (std::size_t i = 0; i < buffers->size(); ++i) {
    const auto& b = (*buffers)[i];
    if (!b.is_object() || !b.contains("uri") || !b["uri"].is_string()) continue;
    const std::string uri = b["uri"].get<std::string>();
    if (uri.rfind("data:", 0) == 0) continue;
    *error = "buffer " + std::to_string(i) + " refers to the external file '" + uri +
             "'; a bundle must hold all its data";
    return false;
  }
  return true;
}

std::vector<std::uint8_t> Build(const std::string& json, std::span<const std::uint8_t> bin) {
  const std::uint32_t jsonPadded = (static_cast<std::uint32_t>(json.size()) + 3u) & ~3u;
  const std::uint32_t binPadded = (static_cast<std::uint32_t>(bin.size()) + 3u) & ~3u;
  const std::uint32_t total = 12 + 8 + jsonPadded + (bin.empty() ? 0 : 8 + binPadded);
  std::vector<std::uint8_t> out;
  out.reserve(total);
  WriteU32(out, kMagic);
  WriteU32(out, 2);
  WriteU32(out, total);
  WriteU32(out, jsonPadded);
  WriteU32(out, kJsonChunk);
  out.insert(out.end(), json.begin(), json.end());
  out.resize(out.size() + (jsonPadded - json.size()), ' ');
  if (!bin.empty()) {
    WriteU32(out, binPadded);
    WriteU32(out, kBinChunk);
    out.insert(out.end(), bin.begin(), bin.end());
    out.resize(out.size() + (binPadded - bin.size()), 0);
  }
  return out;
}

}  // namespace engine::glb
