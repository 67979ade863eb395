#include "engine/assets/GltfAccessors.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/assets/ImportLimits.h"

namespace engine::gltf {
namespace {

using tinygltf::Model;

int ComponentSize(int type) { return tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(type)); }

// One little-endian value of type T at p (unaligned reads are fine).
template <typename T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float ReadComponentFloat(const std::uint8_t* p, int type, bool normalized) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return Load<float>(p);
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const auto v = Load<std::int8_t>(p);
      return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? *p / 255.0f : *p;
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      const auto v = Load<std::int16_t>(p);
      return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      const auto v = Load<std::uint16_t>(p);
      return normalized ? v / 65535.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      const auto v = Load<std::uint32_t>(p);
      return normalized ? static_cast<float>(v / 4294967295.0) : static_cast<float>(v);
    }
    default: return 0.0f;
  }
}

std::uint32_t ReadComponentUInt(const std::uint8_t* p, int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return *p;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return Load<std::uint16_t>(p);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return Load<std::uint32_t>(p);
    default: return 0;
  }
}

// Locates `count` elements of `elementSize` bytes read through a buffer view; null when any
// of them would lie outside the view or its buffer.
const std::uint8_t* ViewData(const Model& model, int viewIndex, std::size_t offset, std::size_t count,
                             std::size_t elementSize, std::size_t* stride, std::string* error) {
  if (viewIndex < 0 || viewIndex >= static_cast<int>(model.bufferViews.size()))
    return *error = "buffer view " + std::to_string(viewIndex) + " does not exist", nullptr;
  const auto& view = model.bufferViews[viewIndex];
  if (view.buffer < 0 || view.buffer >= static_cast<int>(model.buffers.size()))
    return *error = "buffer view " + std::to_string(viewIndex) + " names a missing buffer", nullptr;
  const auto& data = model.buffers[view.buffer].data;
  const std::size_t s = view.byteStride ? view.byteStride : elementSize;
  *stride = s;
  if (count == 0) return data.data();
  // Offsets and strides come from the file: a sum that wraps must not pass the bounds check.
  std::size_t span = 0, need = 0;
  const bool wraps = __builtin_mul_overflow(s, count - 1, &span) || __builtin_add_overflow(span, elementSize, &need) ||
                     __builtin_add_overflow(need, offset, &need);
  if (wraps || s < elementSize || need > view.byteLength || view.byteOffset > data.size() ||
      view.byteLength > data.size() - view.byteOffset)
    return *error = "accessor data runs past buffer view " + std::to_string(viewIndex), nullptr;
  return data.data() + view.byteOffset + offset;
}

// Reads accessor `index` into `out` with `read(p, componentType, normalized)` per component.
template <typename T, typename Reader>
bool ReadAccessor(const Model& model, int index, std::vector<T>* out, int* components, std::string* error,
                  Reader read) {
  if (index < 0 || index >= static_cast<int>(model.accessors.size()))
    return *error = "accessor " + std::to_string(index) + " does not exist", false;
  const auto& acc = model.accessors[index];
  const int comps = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(acc.type));
  const int csize = ComponentSize(acc.componentType);
  if (comps <= 0 || csize <= 0 || acc.count > import::kMaxAccessorElements)
    return *error = "accessor " + std::to_string(index) + " has an unsupported type or size", false;
  *components = comps;
  if (acc.count * comps > import::kMaxAccessorValues)
    return *error = "accessor " + std::to_string(index) + " is unreasonably large", false;
  const std::size_t elementSize = static_cast<std::size_t>(comps) * csize;
  const std::uint8_t* p = nullptr;
  std::size_t stride = 0;
  if (acc.bufferView >= 0) {  // bounds first, so a lying count allocates nothing
    p = ViewData(model, acc.bufferView, acc.byteOffset, acc.count, elementSize, &stride, error);
    if (!p) return false;
  }
  out->assign(acc.count * comps, T{});
  if (p) {
    for (std::size_t e = 0; e < acc.count; ++e)
      for (int c = 0; c < comps; ++c)
        (*out)[e * comps + c] = read(p + e * stride + c * csize, acc.componentType, acc.normalized);
  }
  if (acc.sparse.isSparse) {
    const auto& sp = acc.sparse;
    const std::size_t n = static_cast<std::size_t>(std::max(sp.count, 0));
    const int isize = ComponentSize(sp.indices.componentType);
    if (isize <= 0 || n > acc.count) return *error = "sparse accessor " + std::to_string(index) + " is malformed", false;
    std::size_t istride = 0, vstride = 0;
    const std::uint8_t* ip = ViewData(model, sp.indices.bufferView, sp.indices.byteOffset, n, isize, &istride, error);
    const std::uint8_t* vp = ip ? ViewData(model, sp.values.bufferView, sp.values.byteOffset, n, elementSize, &vstride, error) : nullptr;
    if (!ip || !vp) return false;
    // Sparse data is tightly packed whatever the views say.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t target = ReadComponentUInt(ip + i * isize, sp.indices.componentType);
      if (target >= acc.count) return *error = "sparse accessor " + std::to_string(index) + " index out of range", false;
      for (int c = 0; c < comps; ++c)
        (*out)[target * comps + c] = read(vp + i * elementSize + c * csize, acc.componentType, acc.normalized);
    }
  }
  return true;
}

}  // namespace

bool ReadFloats(const Model& model, int index, std::vector<float>* out, int* components, std::string* error) {
  return ReadAccessor(model, index, out, components, error, &ReadComponentFloat);
}

bool ReadUInts(const Model& model, int index, std::vector<std::uint32_t>* out, int* components, std::string* error) {
  if (index >= 0 && index < static_cast<int>(model.accessors.size())) {
    const auto& acc = model.accessors[index];
    const int type = acc.componentType;
    if (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
      return *error = "accessor " + std::to_string(index) + " is not unsigned integer data", false;
    if (acc.normalized) return *error = "accessor " + std::to_string(index) + " is normalized, not plain integers", false;
  }
  return ReadAccessor(model, index, out, components, error,
                      [](const std::uint8_t* p, int type, bool) { return ReadComponentUInt(p, type); });
}

}  // namespace engine::gltf
