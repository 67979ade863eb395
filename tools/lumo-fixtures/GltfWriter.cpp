/*
 * Collects binary data and the JSON that describes it, then joins both into one GLB. The Add
 * methods append bytes, JSON entries or both and return the new entry's index, which callers pass
 * on: a view index to AddAccessor, an accessor index to their own mesh JSON. They only append, so
 * earlier indices stay valid. Meshopt views also reserve room in a second buffer that has a length
 * but no bytes. Finish comes last, since it fixes the buffer sizes.
 */
#include "tools/lumo-fixtures/GltfWriter.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "engine/assets/GlbContainer.h"

namespace fixtures {

using Json = nlohmann::json;

GltfWriter::GltfWriter() {
  root_ = Json::object();
  root_["asset"] = {{"version", "2.0"}, {"generator", "lumo-fixtures"}};
  root_["buffers"] = Json::array();
  root_["bufferViews"] = Json::array();
  root_["accessors"] = Json::array();
}

int GltfWriter::AddView(const void* bytes, std::size_t size, std::size_t stride, int target) {
  // Rounds the end up to a multiple of 4: 5 bytes become 8, 8 stay 8. The offset must be read
  // after this padding, or it would point into the gap.
  bin_.resize((bin_.size() + 3) & ~std::size_t{3}, 0);
  Json view = {{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", size}};
  if (stride) view["byteStride"] = stride;
  if (target) view["target"] = target;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  bin_.insert(bin_.end(), p, p + size);
  root_["bufferViews"].push_back(view);
  return static_cast<int>(root_["bufferViews"].size()) - 1;
}

int GltfWriter::AddMeshoptView(const void* raw, std::size_t count, std::size_t stride, const std::string& mode,
                               const std::string& filter) {
  std::vector<std::uint8_t> encoded;
  if (mode == "ATTRIBUTES") {
    encoded.resize(meshopt_encodeVertexBufferBound(count, stride));
    // The buffer starts at the worst-case size and shrinks to the byte count the encoder returns.
    encoded.resize(meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), raw, count, stride));
  } else {
    // The index encoders are fed 32-bit values, so 16-bit input is widened first; a stride other
    // than 2 is read as 32-bit. The JSON keeps the original stride, which tells a decoder the
    // width to write.
    std::vector<std::uint32_t> indices(count);
    for (std::size_t i = 0; i < count; ++i)
      indices[i] = stride == 2 ? static_cast<const std::uint16_t*>(raw)[i] : static_cast<const std::uint32_t*>(raw)[i];
    std::uint32_t maxIndex = 0;
    for (auto i : indices) maxIndex = std::max(maxIndex, i);
    // The triangle codec needs a count divisible by 3, the sequence codec does not. Both bounds
    // take a vertex count, hence maxIndex + 1.
    if (mode == "TRIANGLES") {
      encoded.resize(meshopt_encodeIndexBufferBound(count, maxIndex + 1));
      encoded.resize(meshopt_encodeIndexBuffer(encoded.data(), encoded.size(), indices.data(), count));
    } else {
      encoded.resize(meshopt_encodeIndexSequenceBound(count, maxIndex + 1));
      encoded.resize(meshopt_encodeIndexSequence(encoded.data(), encoded.size(), indices.data(), count));
    }
  }
  bin_.resize((bin_.size() + 3) & ~std::size_t{3}, 0);
  const std::size_t at = bin_.size();
  bin_.insert(bin_.end(), encoded.begin(), encoded.end());
  fallbackSize_ = (fallbackSize_ + 3) & ~std::size_t{3};
  Json ext = {{"buffer", 0},   {"byteOffset", at}, {"byteLength", encoded.size()},
              {"byteStride", stride}, {"count", count}, {"mode", mode}};
  if (filter != "NONE") ext["filter"] = filter;
  // The view itself describes the decoded data in buffer 1, while the extension points at the
  // compressed bytes in buffer 0. With 45 elements of 8 bytes, the first view covers bytes 0 to
  // 359 and the next starts at 360.
  Json view = {{"buffer", 1}, {"byteOffset", fallbackSize_}, {"byteLength", count * stride},
               {"extensions", {{"EXT_meshopt_compression", ext}}}};
  if (mode == "ATTRIBUTES") view["byteStride"] = stride;
  fallbackSize_ += count * stride;
  usesMeshopt_ = true;
  root_["bufferViews"].push_back(view);
  return static_cast<int>(root_["bufferViews"].size()) - 1;
}

int GltfWriter::AddAccessor(int view, int componentType, std::size_t count, const std::string& type, bool normalized,
                            std::size_t byteOffset) {
  Json a = {{"componentType", componentType}, {"count", count}, {"type", type}};
  // A negative view leaves bufferView out; glTF then reads the elements as zeros, which a sparse
  // block can override.
  if (view >= 0) a["bufferView"] = view;
  if (byteOffset) a["byteOffset"] = byteOffset;
  if (normalized) a["normalized"] = true;
  root_["accessors"].push_back(a);
  return static_cast<int>(root_["accessors"].size()) - 1;
}

int GltfWriter::AddFloats(const std::vector<float>& data, const std::string& type, bool withBounds) {
  // Any other type name counts as 16 components, as MAT4 has. The data length must be a multiple
  // of this number.
  const std::size_t comps = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : 16;
  const int view = AddView(data.data(), data.size() * sizeof(float));
  const int acc = AddAccessor(view, 5126, data.size() / comps, type);
  if (withBounds) {
    std::vector<float> mn(comps, FLT_MAX), mx(comps, -FLT_MAX);
    // i % comps picks the component: for VEC3, value 4 is the y of the second element.
    for (std::size_t i = 0; i < data.size(); ++i) {
      mn[i % comps] = std::min(mn[i % comps], data[i]);
      mx[i % comps] = std::max(mx[i % comps], data[i]);
    }
    root_["accessors"][acc]["min"] = mn;
    root_["accessors"][acc]["max"] = mx;
  }
  return acc;
}

int GltfWriter::AddIndices(const std::vector<std::uint32_t>& indices) {
  // Narrows to 16 bits, so the caller's indices must fit in that range.
  std::vector<std::uint16_t> small(indices.begin(), indices.end());
  const int view = AddView(small.data(), small.size() * 2, 0, 34963);
  return AddAccessor(view, 5123, small.size(), "SCALAR");
}

int GltfWriter::AddImage(const std::vector<std::uint8_t>& bytes, const std::string& mimeType) {
  const int view = AddView(bytes.data(), bytes.size());
  if (!root_.contains("images")) root_["images"] = Json::array();
  root_["images"].push_back({{"bufferView", view}, {"mimeType", mimeType}});
  return static_cast<int>(root_["images"].size()) - 1;
}

void GltfWriter::RequireExtension(const std::string& name, bool required) {
  for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
    // The used list is handled in both cases, because glTF wants a required extension listed as
    // used too. Skipping here also avoids an empty extensionsRequired array.
    if (std::string(list) == "extensionsRequired" && !required) continue;
    if (!root_.contains(list)) root_[list] = Json::array();
    if (std::find(root_[list].begin(), root_[list].end(), name) == root_[list].end()) root_[list].push_back(name);
  }
}

std::vector<std::uint8_t> GltfWriter::Finish() {
  bin_.resize((bin_.size() + 3) & ~std::size_t{3}, 0);
  // Rebuilt in this order because views name the BIN data as buffer 0 and the fallback as buffer
  // 1.
  root_["buffers"] = Json::array();
  root_["buffers"].push_back({{"byteLength", bin_.size()}});
  if (usesMeshopt_) {
    RequireExtension("EXT_meshopt_compression");
    root_["buffers"].push_back(
        {{"byteLength", fallbackSize_}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}});
  }
  return engine::glb::Build(root_.dump(), bin_);
}

}  // namespace fixtures
