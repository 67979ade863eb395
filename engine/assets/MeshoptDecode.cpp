/*
 * Unpacks the compressed buffer views of a GLB in place. DecodeMeshopt walks the views, DecodeView
 * checks and decodes each stream into a scratch vector, and the result is appended to the same BIN
 * bytes the stream came from. The view is then pointed at its appended copy, and after the loop
 * the buffer list is compacted and the views renumbered to match. Compressed bytes stay in BIN, so
 * the offsets of untouched views remain valid. The JSON text is written back only on success,
 * while BIN may already have grown when a later view fails.
 */
#include "engine/assets/MeshoptDecode.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/assets/ImportLimits.h"

namespace engine::glb {
namespace {

using nlohmann::json;
constexpr const char* kExtension = "EXT_meshopt_compression";

bool Uses(const json& root) {
  for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
    auto it = root.find(list);
    if (it == root.end() || !it->is_array()) continue;
    for (const auto& e : *it)
      if (e.is_string() && e.get<std::string>() == kExtension) return true;
  }
  return false;
}

// Drops the whole key once the list is empty, because glTF does not allow empty extension lists.
void RemoveFromList(json& root, const char* list) {
  auto it = root.find(list);
  if (it == root.end() || !it->is_array()) return;
  json kept = json::array();
  for (const auto& e : *it)
    if (!(e.is_string() && e.get<std::string>() == kExtension)) kept.push_back(e);
  if (kept.empty()) root.erase(list);
  else *it = kept;
}

// A negative, fractional or non-numeric value counts as absent, so callers pass SIZE_MAX where
// absence must be told apart from 0.
std::size_t GetSize(const json& o, const char* key, std::size_t fallback) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_unsigned()) return fallback;
  return it->get<std::size_t>();
}

// Decodes one view's data; false with a reason when the stream is malformed.
bool DecodeView(const json& ext, const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>* out,
                import::ImportBudget* budget, std::string* error) {
  const std::size_t offset = GetSize(ext, "byteOffset", 0);
  const std::size_t length = GetSize(ext, "byteLength", SIZE_MAX);
  const std::size_t stride = GetSize(ext, "byteStride", 0);
  const std::size_t count = GetSize(ext, "count", SIZE_MAX);
  const std::string mode = ext.value("mode", "");
  const std::string filter = ext.value("filter", "NONE");
  if (length == SIZE_MAX || count == SIZE_MAX || stride == 0 || stride > 256)
    return *error = "missing byteLength, count or byteStride", false;
  // The offset is tested first so that the subtraction cannot wrap: with 100 source bytes and
  // offset 90, 10 remain and a length of 20 is refused. Adding offset and length instead could
  // overflow.
  if (offset > source.size() || length > source.size() - offset)
    return *error = "compressed range lies outside its buffer", false;
  // Dividing the 2^28 byte cap keeps count * stride below from overflowing; at stride 16 the
  // largest accepted count is 16777216.
  if (count > (std::size_t{1} << 28) / stride) return *error = "decoded size is unreasonably large", false;
  if (budget && !budget->Charge(count * stride, "its " + std::to_string(count * stride) + " decoded bytes", error))
    return false;
  out->assign(count * stride, 0);
  const unsigned char* data = source.data() + offset;
  int rc = -1;
  // meshoptimizer asserts on strides and counts it does not support instead of returning an error,
  // so each branch checks them before the call.
  if (mode == "ATTRIBUTES") {
    if (stride % 4 != 0) return *error = "attribute stride is not a multiple of 4", false;
    rc = meshopt_decodeVertexBuffer(out->data(), count, stride, data, length);
  } else if (mode == "TRIANGLES") {
    if (stride != 2 && stride != 4) return *error = "index stride must be 2 or 4", false;
    if (count % 3 != 0) return *error = "triangle index count is not a multiple of 3", false;
    rc = meshopt_decodeIndexBuffer(out->data(), count, stride, data, length);
  } else if (mode == "INDICES") {
    if (stride != 2 && stride != 4) return *error = "index stride must be 2 or 4", false;
    rc = meshopt_decodeIndexSequence(out->data(), count, stride, data, length);
  } else {
    return *error = "unknown mode '" + mode + "'", false;
  }
  if (rc != 0) return *error = "meshoptimizer could not decode the " + mode + " stream (" + std::to_string(rc) + ")", false;
  // Filters rewrite the decoded elements in place and return no status, so they run only after a
  // successful decode and a stride check.
  if (filter == "OCTAHEDRAL") {
    if (stride != 4 && stride != 8) return *error = "octahedral filter needs stride 4 or 8", false;
    meshopt_decodeFilterOct(out->data(), count, stride);
  } else if (filter == "QUATERNION") {
    if (stride != 8) return *error = "quaternion filter needs stride 8", false;
    meshopt_decodeFilterQuat(out->data(), count, stride);
  } else if (filter == "EXPONENTIAL") {
    if (stride % 4 != 0) return *error = "exponential filter needs a stride that is a multiple of 4", false;
    meshopt_decodeFilterExp(out->data(), count, stride);
  } else if (filter != "NONE") {
    return *error = "unknown filter '" + filter + "'", false;
  }
  return true;
}

}  // namespace

bool DecodeMeshopt(Container& container, std::string* error, import::ImportBudget* budget) {
  // With exceptions off, malformed text gives a discarded value instead of throwing.
  json root = json::parse(container.json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return true;  // tinygltf reports the JSON error itself
  if (!Uses(root)) return true;
  auto views = root.find("bufferViews");
  auto buffers = root.find("buffers");
  // There is nothing to decode here, but the extension still has to come off both lists.
  if (views == root.end() || !views->is_array() || buffers == root.end() || !buffers->is_array()) {
    RemoveFromList(root, "extensionsUsed");
    RemoveFromList(root, "extensionsRequired");
    container.json = root.dump();
    return true;
  }
  std::vector<std::uint8_t>& bin = container.bin;
  for (std::size_t v = 0; v < views->size(); ++v) {
    json& view = (*views)[v];
    auto exts = view.find("extensions");
    if (exts == view.end() || !exts->is_object() || !exts->contains(kExtension)) continue;
    // This refers into the view's own JSON, so mode and byteStride must be read before the erase
    // further down.
    const json& ext = (*exts)[kExtension];
    const std::size_t sourceBuffer = GetSize(ext, "buffer", SIZE_MAX);
    // In a GLB only buffer 0 (the BIN chunk) has bytes; compressed data must live there.
    if (sourceBuffer != 0 || !container.hasBin) {
      *error = "EXT_meshopt_compression: view " + std::to_string(v) + " reads buffer " +
               std::to_string(sourceBuffer) + ", which has no data in this file";
      return false;
    }
    // A separate vector is needed because the source is `bin` itself, and growing that could move
    // the bytes being read.
    std::vector<std::uint8_t> decoded;
    std::string why;
    if (!DecodeView(ext, bin, &decoded, budget, &why)) {
      *error = "EXT_meshopt_compression: view " + std::to_string(v) + ": " + why;
      return false;
    }
    // Rounds the end of BIN up to a multiple of 16, so each decoded block starts aligned for any
    // component type: 100 becomes 112, and 96 stays 96.
    bin.resize((bin.size() + 15) & ~std::size_t{15}, 0);
    const std::size_t at = bin.size();
    bin.insert(bin.end(), decoded.begin(), decoded.end());
    view["buffer"] = 0;
    view["byteOffset"] = at;
    view["byteLength"] = decoded.size();
    const std::string mode = ext.value("mode", "");
    // Only vertex attribute views may carry a stride in glTF; index data is tightly packed, so a
    // leftover value is removed.
    if (mode == "ATTRIBUTES") view["byteStride"] = GetSize(ext, "byteStride", 4);
    else view.erase("byteStride");
    exts->erase(kExtension);
    if (exts->empty()) view.erase("extensions");
  }
  container.hasBin = true;

  // Drop the buffers no view reads any more (the fallbacks) and renumber the rest.
  // Buffer 0 holds the decoded streams; a file that declares no buffer gets one.
  std::vector<bool> used(buffers->size(), false);
  // Buffer 0 is marked by hand because the literal 0 stored in decoded views is a signed JSON
  // number, which GetSize treats as absent.
  if (!used.empty()) used[0] = true;
  for (const auto& view : *views) {
    const std::size_t b = GetSize(view, "buffer", SIZE_MAX);
    if (b < used.size()) used[b] = true;
  }
  // Maps old buffer indices to new ones: if only 0 and 2 of three buffers are used, 0 stays 0 and
  // 2 becomes 1.
  std::map<std::size_t, std::size_t> renumber;
  json keptBuffers = json::array();
  for (std::size_t b = 0; b < buffers->size(); ++b) {
    if (!used[b]) continue;
    renumber[b] = keptBuffers.size();
    keptBuffers.push_back((*buffers)[b]);
  }
  for (auto& view : *views) {
    const std::size_t b = GetSize(view, "buffer", SIZE_MAX);
    // Decoded views are skipped for the same signedness reason and rightly keep 0, since buffer 0
    // is kept first. Out-of-range indices also stay as they are.
    if (renumber.count(b)) view["buffer"] = renumber[b];
  }
  // On an empty list, indexing element 0 appends a null that this assignment turns into an object.
  // The length is taken here because BIN has its final size only after the loop.
  keptBuffers[0]["byteLength"] = bin.size();
  keptBuffers[0].erase("uri");
  if (auto e = keptBuffers[0].find("extensions"); e != keptBuffers[0].end() && e->is_object()) {
    e->erase(kExtension);
    if (e->empty()) keptBuffers[0].erase("extensions");
  }
  *buffers = keptBuffers;
  RemoveFromList(root, "extensionsUsed");
  RemoveFromList(root, "extensionsRequired");
  container.json = root.dump();
  return true;
}

}  // namespace engine::glb
