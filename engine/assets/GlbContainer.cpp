#include "engine/assets/GlbContainer.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "engine/assets/ImportLimits.h"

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

namespace {

// `key` of `o` as a byte count: `fallback` when absent, false when present but not a
// non-negative integer (the glTF parser would read such a value as 0 or refuse it; we refuse).
bool ReadSize(const nlohmann::json& o, const char* key, std::size_t fallback, std::size_t* out) {
  const auto it = o.find(key);
  if (it == o.end()) return *out = fallback, true;
  if (!it->is_number_unsigned()) return false;
  *out = it->get<std::size_t>();
  return true;
}

bool CheckView(const nlohmann::json& view, const std::vector<std::size_t>& bufferLengths, std::string* why) {
  if (!view.is_object()) return *why = "is not an object", false;
  const auto buffer = view.find("buffer");
  if (buffer == view.end() || !buffer->is_number_unsigned() || buffer->get<std::uint64_t>() >= bufferLengths.size())
    return *why = "names a missing buffer", false;
  const std::size_t bufferLength = bufferLengths[buffer->get<std::size_t>()];
  std::size_t offset = 0, length = 0, stride = 0;
  if (!ReadSize(view, "byteOffset", 0, &offset) || !ReadSize(view, "byteLength", 0, &length) ||
      !ReadSize(view, "byteStride", 0, &stride))
    return *why = "has a byteOffset, byteLength or byteStride that is not a byte count", false;
  if (length == 0) return *why = "is empty", false;
  if (offset > bufferLength || length > bufferLength - offset)
    return *why = "(bytes " + std::to_string(offset) + " + " + std::to_string(length) + ") lies outside its buffer of " +
                  std::to_string(bufferLength) + " bytes", false;
  if (stride % 4 != 0 || stride > 252 || stride > length)
    return *why = "has a byteStride of " + std::to_string(stride) + " (a multiple of 4, at most 252 and the view's length)",
           false;
  return true;
}

}  // namespace

bool CheckBuffers(const std::string& json, import::ImportBudget& budget, std::string* error) {
  const auto root = nlohmann::json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return true;
  std::vector<std::size_t> bufferLengths;
  if (const auto buffers = root.find("buffers"); buffers != root.end() && buffers->is_array()) {
    for (std::size_t i = 0; i < buffers->size(); ++i) {
      const auto& b = (*buffers)[i];
      std::size_t length = 0;
      if (!b.is_object() || !b.contains("byteLength") || !ReadSize(b, "byteLength", 0, &length))
        return *error = "buffer " + std::to_string(i) + " has no byteLength", false;
      // The parser copies the BIN chunk into each buffer without a URI (or decodes its data: URI).
      if (!budget.Charge(length, "buffer " + std::to_string(i), error)) return false;
      bufferLengths.push_back(length);
    }
  }
  const auto views = root.find("bufferViews");
  if (views == root.end() || !views->is_array()) return true;
  for (std::size_t i = 0; i < views->size(); ++i) {
    std::string why;
    if (!CheckView((*views)[i], bufferLengths, &why))
      return *error = "buffer view " + std::to_string(i) + " " + why, false;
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
