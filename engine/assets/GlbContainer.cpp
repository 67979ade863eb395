/*
 * Cuts a GLB into its JSON and BIN chunks, checks the buffers and buffer views that the JSON
 * declares, and writes two chunks back out as a file. Split gives views into the caller's bytes
 * and Parse copies them. ReadJsonFacts boils the JSON down to a JsonFacts, which
 * CheckSelfContained and CheckBuffers read without touching the text again; two JSON readers fill
 * the same struct, so each check is written once. Failures come back as false with a message in
 * *error, and the only state carried between calls is the budget handed to CheckBuffers.
 */
#include "engine/assets/GlbContainer.h"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "engine/assets/ImportLimits.h"
#include "engine/json/JsonValue.h"

namespace engine::glb {
namespace {

constexpr std::uint32_t kMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;
constexpr std::uint32_t kBinChunk = 0x004E4942;

// Puts the lowest byte first whatever the host's byte order or the alignment of p: 67 6C 54 46
// gives 0x46546C67. The casts come before the shifts because a byte promotes to signed int, where
// a shift by 24 could reach the sign bit. Four bytes must be readable at p.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void WriteU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// `out` must be freshly constructed: hasBin is read here as well as set, so a leftover true would
// make the BIN chunk be skipped. After a failure it may already hold the chunks found before the
// error.
bool Split(std::span<const std::uint8_t> bytes, Chunks* out, std::string* error) {
  auto fail = [&](std::string why) {
    *error = std::move(why);
    return false;
  };
  // Has to come first, since the header reads below go as far as byte 11.
  if (bytes.size() < 12) return fail("not a GLB file: " + std::to_string(bytes.size()) + " bytes is shorter than the header");
  if (ReadU32(bytes.data()) != kMagic) return fail("not a GLB file: the magic number is not 'glTF'");
  const std::uint32_t version = ReadU32(bytes.data() + 4);
  if (version != 2) return fail("unsupported GLB version " + std::to_string(version) + " (only 2)");
  const std::uint32_t length = ReadU32(bytes.data() + 8);
  // A length shorter than the file is accepted: the bytes after it are ignored and only cost the
  // file its canonical flag.
  if (length > bytes.size())
    return fail("truncated GLB: header says " + std::to_string(length) + " bytes, file has " + std::to_string(bytes.size()));
  std::size_t pos = 12;
  bool haveJson = false;
  int chunks = 0;
  bool padded = true;
  // A whole chunk header must remain. One to seven left-over bytes end the loop without an error,
  // but pos then differs from length and the file is not canonical.
  while (pos + 8 <= length) {
    const std::uint32_t chunkLength = ReadU32(bytes.data() + pos);
    const std::uint32_t chunkType = ReadU32(bytes.data() + pos + 4);
    pos += 8;
    // Tested by subtraction: the loop condition keeps pos at or below length, so length - pos
    // cannot wrap, whereas pos + chunkLength could with a 32-bit size_t.
    if (chunkLength > length - pos)
      return fail("truncated GLB: chunk of " + std::to_string(chunkLength) + " bytes runs past the end of the file");
    const std::uint8_t* data = bytes.data() + pos;
    ++chunks;
    padded = padded && chunkLength % 4 == 0;
    if (!haveJson) {
      if (chunkType != kJsonChunk) return fail("malformed GLB: the first chunk is not JSON");
      out->json = std::string_view(reinterpret_cast<const char*>(data), chunkLength);
      haveJson = true;
    } else if (chunkType == kBinChunk && !out->hasBin) {
      // The first BIN chunk wins. A second one is passed over but still counted in `chunks`, which
      // rules out canonical.
      out->bin = std::span<const std::uint8_t>(data, chunkLength);
      out->hasBin = true;
    }  // other chunk types are skipped, as the format allows
    // Moves to the next multiple of 4, so a chunk of 13 bytes advances pos by 16. The sum cannot
    // wrap, as chunkLength is at most length - 20 here. An unpadded last chunk can leave pos up to
    // 3 bytes past length, which ends the loop.
    pos += (chunkLength + 3u) & ~3u;
  }
  if (!haveJson) return fail("malformed GLB: no JSON chunk");
  // Build leaves out an empty BIN chunk and writes no chunk but these two.
  out->canonical = padded && pos == length && length == bytes.size() && chunks == (out->hasBin ? 2 : 1) &&
                   !(out->hasBin && out->bin.empty());
  return true;
}

// The copies let the Container outlive `bytes`. On failure *out is left untouched.
bool Parse(std::span<const std::uint8_t> bytes, Container* out, std::string* error) {
  Chunks chunks;
  if (!Split(bytes, &chunks, error)) return false;
  out->json.assign(chunks.json);
  out->bin.assign(chunks.bin.begin(), chunks.bin.end());
  out->hasBin = chunks.hasBin;
  return true;
}

namespace {

constexpr std::string_view kMeshopt = "EXT_meshopt_compression";

// The facts from nlohmann's tree.
JsonFacts::Size SizeOf(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end()) return {};
  // nlohmann stores 12 as unsigned, -1 as signed and 12.0 as a float, so only the first is
  // Present. A null member is Invalid, not Absent.
  if (!it->is_number_unsigned()) return {JsonFacts::Size::Invalid, 0};
  return {JsonFacts::Size::Present, it->get<std::size_t>()};
}

// Each array element gets an entry, even one that is not an object (it keeps object = false), so
// positions in `buffers` and `views` stay equal to the indices the glTF uses.
JsonFacts FactsOf(const nlohmann::json& root) {
  JsonFacts f;
  if (!root.is_object()) return f;
  f.parsed = true;
  if (const auto buffers = root.find("buffers"); buffers != root.end() && buffers->is_array()) {
    f.buffersArray = true;
    for (const auto& b : *buffers) {
      JsonFacts::Buffer& out = f.buffers.emplace_back();
      if (!(out.object = b.is_object())) continue;
      out.byteLength = SizeOf(b, "byteLength");
      if (const auto uri = b.find("uri"); uri != b.end() && uri->is_string()) out.hasUri = true, out.uri = uri->get<std::string>();
    }
  }
  if (const auto views = root.find("bufferViews"); views != root.end() && views->is_array()) {
    f.viewsArray = true;
    for (const auto& v : *views) {
      JsonFacts::View& out = f.views.emplace_back();
      if (!(out.object = v.is_object())) continue;
      out.buffer = SizeOf(v, "buffer");
      out.byteOffset = SizeOf(v, "byteOffset");
      out.byteLength = SizeOf(v, "byteLength");
      out.byteStride = SizeOf(v, "byteStride");
    }
  }
  // Being named in either list is enough. is_string() must be tested before get<std::string>(),
  // which throws on a value of another type.
  for (const char* list : {"extensionsUsed", "extensionsRequired"})
    if (const auto it = root.find(list); it != root.end() && it->is_array())
      for (const auto& e : *it) f.usesMeshopt = f.usesMeshopt || (e.is_string() && e.get<std::string>() == kMeshopt);
  return f;
}

// The same facts from the engine's reader. nlohmann's "unsigned" is an integer literal
// without a sign that fits 64 bits.
JsonFacts::Size SizeOf(const JsonView& o, std::string_view key) {
  const auto it = o.TryGet(key);
  if (!it) return {};
  if (!it->IsNumber() || it->IsFloatNumber()) return {JsonFacts::Size::Invalid, 0};
  // Parsed from the literal's text rather than through a double, which cannot hold every integer
  // above 2^53.
  const std::string_view text = it->Text();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole literal has to be consumed without a range error. 18446744073709551616, one past the
  // 64-bit range, fails through ec, and nlohmann agrees by storing it as a float.
  if (text.empty() || text[0] == '-' || ec != std::errc() || end != text.data() + text.size())
    return {JsonFacts::Size::Invalid, 0};
  return {JsonFacts::Size::Present, static_cast<std::size_t>(value)};
}

// Has to stay in step with the nlohmann overload, member for member: which of the two runs depends
// on which reader accepts the text, and the checks must not come out differently for it.
JsonFacts FactsOf(const JsonView& root) {
  JsonFacts f;
  if (!root.IsObject()) return f;
  f.parsed = true;
  if (const auto buffers = root.TryGet("buffers"); buffers && buffers->IsArray()) {
    f.buffersArray = true;
    f.buffers.reserve(buffers->Count());
    for (const JsonView b : buffers->Elements()) {
      JsonFacts::Buffer& out = f.buffers.emplace_back();
      if (!(out.object = b.IsObject())) continue;
      out.byteLength = SizeOf(b, "byteLength");
      if (const auto uri = b.TryGet("uri"); uri && uri->IsString()) out.hasUri = true, out.uri = uri->GetString();
    }
  }
  if (const auto views = root.TryGet("bufferViews"); views && views->IsArray()) {
    f.viewsArray = true;
    f.views.reserve(views->Count());
    for (const JsonView v : views->Elements()) {
      JsonFacts::View& out = f.views.emplace_back();
      if (!(out.object = v.IsObject())) continue;
      out.buffer = SizeOf(v, "buffer");
      out.byteOffset = SizeOf(v, "byteOffset");
      out.byteLength = SizeOf(v, "byteLength");
      out.byteStride = SizeOf(v, "byteStride");
    }
  }
  for (const char* list : {"extensionsUsed", "extensionsRequired"})
    if (const auto it = root.TryGet(list); it && it->IsArray())
      for (const JsonView e : it->Elements()) f.usesMeshopt = f.usesMeshopt || (e.IsString() && e.GetString() == kMeshopt);
  return f;
}

JsonFacts FactsOfText(std::string_view json) {
  // The last argument turns exceptions off, so bad text gives a discarded value. The empty facts
  // returned for it list no buffers or views, which is why both checks pass it.
  const auto root = nlohmann::json::parse(json, nullptr, false);
  if (root.is_discarded()) return {};
  return FactsOf(root);
}

}  // namespace

JsonFacts ReadJsonFacts(std::string_view json) {
  // A refusal here is no verdict on the file: it costs a second parse by nlohmann, and that answer
  // stands.
  if (const auto root = JsonValue::TryParse(json)) return FactsOf(*root);
  return FactsOfText(json);
}

// Parses the text with nlohmann on each call; a caller that already has the facts saves that parse
// with the other overload.
bool CheckSelfContained(const std::string& json, std::string* error) { return CheckSelfContained(FactsOfText(json), error); }

bool CheckSelfContained(const JsonFacts& facts, std::string* error) {
  for (std::size_t i = 0; i < facts.buffers.size(); ++i) {
    const JsonFacts::Buffer& b = facts.buffers[i];
    // rfind from position 0 can only match at the start, so this is a prefix test that does not
    // search through a long data: URI.
    if (!b.hasUri || b.uri.rfind("data:", 0) == 0) continue;
    *error = "buffer " + std::to_string(i) + " refers to the external file '" + b.uri + "'; a bundle must hold all its data";
    return false;
  }
  return true;
}

namespace {

// `size` as a byte count: `fallback` when absent, false when present but not a non-negative
// integer (the glTF parser would read such a value as 0 or refuse it; we refuse).
bool ReadSize(const JsonFacts::Size& size, std::size_t fallback, std::size_t* out) {
  if (size.kind == JsonFacts::Size::Invalid) return false;
  *out = size.kind == JsonFacts::Size::Present ? size.value : fallback;
  return true;
}

// bufferLengths holds the declared byteLength of each buffer, by index. On failure *why gets the
// end of a sentence that CheckBuffers begins with "buffer view N".
bool CheckView(const JsonFacts::View& view, const std::vector<std::size_t>& bufferLengths, std::string* why) {
  if (!view.object) return *why = "is not an object", false;
  if (view.buffer.kind != JsonFacts::Size::Present || view.buffer.value >= bufferLengths.size())
    return *why = "names a missing buffer", false;
  const std::size_t bufferLength = bufferLengths[view.buffer.value];
  std::size_t offset = 0, length = 0, stride = 0;
  if (!ReadSize(view.byteOffset, 0, &offset) || !ReadSize(view.byteLength, 0, &length) || !ReadSize(view.byteStride, 0, &stride))
    return *why = "has a byteOffset, byteLength or byteStride that is not a byte count", false;
  // An absent byteLength was read as 0 and is refused here too.
  if (length == 0) return *why = "is empty", false;
  // The offset is compared first so that the subtraction cannot wrap. In a buffer of 100 bytes,
  // offset 96 with length 8 fails because 8 > 4; adding the two instead could wrap for huge values
  // and pass.
  if (offset > bufferLength || length > bufferLength - offset)
    return *why = "(bytes " + std::to_string(offset) + " + " + std::to_string(length) + ") lies outside its buffer of " +
                  std::to_string(bufferLength) + " bytes", false;
  // A stride of 0, the value for an absent one, passes all three tests. A stride of 16 on a view
  // of 12 bytes fails the last.
  if (stride % 4 != 0 || stride > 252 || stride > length)
    return *why = "has a byteStride of " + std::to_string(stride) + " (a multiple of 4, at most 252 and the view's length)",
           false;
  return true;
}

}  // namespace

bool CheckBuffers(const std::string& json, import::ImportBudget& budget, std::string* error) {
  return CheckBuffers(FactsOfText(json), budget, error);
}

// The buffers go first because the views are measured against their lengths. What was charged to
// the budget before a failure is not given back here.
bool CheckBuffers(const JsonFacts& facts, import::ImportBudget& budget, std::string* error) {
  std::vector<std::size_t> bufferLengths;
  for (std::size_t i = 0; i < facts.buffers.size(); ++i) {
    const JsonFacts::Buffer& b = facts.buffers[i];
    std::size_t length = 0;
    if (!b.object || b.byteLength.kind == JsonFacts::Size::Absent || !ReadSize(b.byteLength, 0, &length))
      return *error = "buffer " + std::to_string(i) + " has no byteLength", false;
    // The parser copies the BIN chunk into each buffer without a URI (or decodes its data: URI).
    if (!budget.Charge(length, "buffer " + std::to_string(i), error)) return false;
    // Any bad buffer has returned by now, so entry i is buffer i, as CheckView's lookup needs.
    bufferLengths.push_back(length);
  }
  for (std::size_t i = 0; i < facts.views.size(); ++i) {
    std::string why;
    if (!CheckView(facts.views[i], bufferLengths, &why)) return *error = "buffer view " + std::to_string(i) + " " + why, false;
  }
  return true;
}

std::vector<std::uint8_t> Build(std::string_view json, std::span<const std::uint8_t> bin) {
  const std::uint32_t jsonPadded = (static_cast<std::uint32_t>(json.size()) + 3u) & ~3u;
  const std::uint32_t binPadded = (static_cast<std::uint32_t>(bin.size()) + 3u) & ~3u;
  // An empty BIN chunk is left out, header included. JSON of 13 bytes with 5 bytes of data gives
  // 12 + 8 + 16 + 8 + 8 = 52.
  const std::uint32_t total = 12 + 8 + jsonPadded + (bin.empty() ? 0 : 8 + binPadded);
  std::vector<std::uint8_t> out;
  out.reserve(total);
  WriteU32(out, kMagic);
  WriteU32(out, 2);
  WriteU32(out, total);
  WriteU32(out, jsonPadded);
  WriteU32(out, kJsonChunk);
  out.insert(out.end(), json.begin(), json.end());
  // The JSON is filled up with spaces, which a JSON parser skips, and the BIN chunk with zeros.
  // The chunk lengths written include this padding, so Split hands it back as part of the chunks.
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
