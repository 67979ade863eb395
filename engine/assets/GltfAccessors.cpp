/*
 * Turns glTF accessors into flat arrays of floats or 32-bit unsigned integers. ReadFloats and
 * ReadUInts share ReadAccessor, which checks the counts, has ViewData check the byte range,
 * converts the base values through CopyRun and then lays any sparse values over them. PackedFloats
 * converts nothing: it gives a pointer into the model's own buffer when the data already has the
 * wanted layout, and null otherwise. The model is only read. When a read fails, *out may already
 * have been resized or partly overwritten.
 */
#include "engine/assets/GltfAccessors.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/assets/ImportLimits.h"

namespace engine::gltf {
namespace {

using tinygltf::Model;

// tinygltf answers -1 for a component type it does not know, which the callers catch by testing
// for <= 0.
int ComponentSize(int type) { return tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(type)); }

// One little-endian value of type T at p (unaligned reads are fine).
template <typename T>
T Load(const std::uint8_t* p) {
  T v;
  // A copy instead of a pointer cast, because offsets from the file need not align p for T and
  // reading through a misaligned pointer is undefined.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Converts `count` elements of `comps` components of type Src, `stride` bytes apart, with
// `convert` per component. The component type is settled once per accessor, so the loop
// holds no switch.
template <typename Src, typename T, typename Convert>
void CopyRun(const std::uint8_t* p, std::size_t count, std::size_t stride, int comps, T* out, Convert convert) {
  // Three floats at stride 12 take this path; at stride 16, with other data in between, they take
  // the element loop below.
  if (stride == sizeof(Src) * comps) {  // tightly packed: one run of values, which vectorizes
    if constexpr (std::is_same_v<Src, T>) {
      // The stored bytes are already the result, so `convert` is not called. This holds because
      // the converters passed for equal types change nothing; one that did would be bypassed here.
      std::memcpy(out, p, count * stride);
    } else {
      const std::size_t values = count * comps;
      for (std::size_t i = 0; i < values; ++i) out[i] = convert(Load<Src>(p + i * sizeof(Src)));
    }
    return;
  }
  // p moves by the stride and out by comps, so gaps between elements are stepped over and the
  // output stays packed.
  for (std::size_t e = 0; e < count; ++e, p += stride, out += comps)
    for (int c = 0; c < comps; ++c) out[c] = convert(Load<Src>(p + c * sizeof(Src)));
}

// Floats of any component type: normalized integers scaled as glTF says, plain integers
// (KHR_mesh_quantization) as they are.
void ConvertFloats(const std::uint8_t* p, std::size_t count, std::size_t stride, int comps, int type, bool normalized,
                   float* out) {
  const auto plain = [](auto v) { return static_cast<float>(v); };
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return CopyRun<float>(p, count, stride, comps, out, [](float v) { return v; });
    case TINYGLTF_COMPONENT_TYPE_BYTE:
      // The signed range has one more negative value than positive: -128 / 127 is about -1.008, so
      // the clamp makes -128 and -127 both read as -1. Shorts need the same for -32768; unsigned
      // values cannot leave 0..1.
      if (normalized) return CopyRun<std::int8_t>(p, count, stride, comps, out, [](std::int8_t v) { return std::max(v / 127.0f, -1.0f); });
      return CopyRun<std::int8_t>(p, count, stride, comps, out, plain);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      if (normalized) return CopyRun<std::uint8_t>(p, count, stride, comps, out, [](std::uint8_t v) { return v / 255.0f; });
      return CopyRun<std::uint8_t>(p, count, stride, comps, out, plain);
    case TINYGLTF_COMPONENT_TYPE_SHORT:
      if (normalized) return CopyRun<std::int16_t>(p, count, stride, comps, out, [](std::int16_t v) { return std::max(v / 32767.0f, -1.0f); });
      return CopyRun<std::int16_t>(p, count, stride, comps, out, plain);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      if (normalized) return CopyRun<std::uint16_t>(p, count, stride, comps, out, [](std::uint16_t v) { return v / 65535.0f; });
      return CopyRun<std::uint16_t>(p, count, stride, comps, out, plain);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
      // Divided in double, since a float holds neither 4294967295 nor every 32-bit value exactly;
      // the result is rounded to float once, at the end.
      if (normalized)
        return CopyRun<std::uint32_t>(p, count, stride, comps, out,
                                      [](std::uint32_t v) { return static_cast<float>(v / 4294967295.0); });
      return CopyRun<std::uint32_t>(p, count, stride, comps, out, plain);
    // Reached by types that have a size but no case above, such as INT and DOUBLE: they pass
    // ReadAccessor's checks and read as zeros.
    default: std::fill(out, out + count * comps, 0.0f);
  }
}

// Unsigned integers exactly as stored (other types read as 0; ReadUInts refuses them first).
void ConvertUInts(const std::uint8_t* p, std::size_t count, std::size_t stride, int comps, int type, bool,
                  std::uint32_t* out) {
  // The unnamed bool parameter is there so that ReadAccessor can call this and ConvertFloats in
  // the same way.
  const auto plain = [](auto v) { return static_cast<std::uint32_t>(v); };
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return CopyRun<std::uint8_t>(p, count, stride, comps, out, plain);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return CopyRun<std::uint16_t>(p, count, stride, comps, out, plain);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return CopyRun<std::uint32_t>(p, count, stride, comps, out, plain);
    default: std::fill(out, out + count * comps, 0u);
  }
}

// Reads one sparse index, widened to 32 bits so that a single range test serves all three widths.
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
  // A byteStride of 0 stands for tightly packed elements.
  const std::size_t s = view.byteStride ? view.byteStride : elementSize;
  *stride = s;
  // Returns before count - 1 below could wrap. With no elements, the pointer must not be read
  // through.
  if (count == 0) return data.data();
  // Offsets and strides come from the file: a sum that wraps must not pass the bounds check.
  std::size_t span = 0, need = 0;
  // The last element needs its own bytes but not a full stride. Ten elements of 12 bytes at stride
  // 16 and offset 4 need 16 * 9 + 12 + 4 = 160 bytes of the view.
  const bool wraps = __builtin_mul_overflow(s, count - 1, &span) || __builtin_add_overflow(span, elementSize, &need) ||
                     __builtin_add_overflow(need, offset, &need);
  // Two nested ranges are tested: the elements inside the view, and the view inside the bytes the
  // buffer really holds. byteOffset is compared with the size before it is subtracted from it, so
  // that the difference cannot wrap. A stride below the element size would make neighbours
  // overlap.
  if (wraps || s < elementSize || need > view.byteLength || view.byteOffset > data.size() ||
      view.byteLength > data.size() - view.byteOffset)
    return *error = "accessor data runs past buffer view " + std::to_string(viewIndex), nullptr;
  return data.data() + view.byteOffset + offset;
}

// Reads accessor `index` into `out` with `convert(p, count, stride, comps, type, normalized,
// out)` over runs of elements. `out` keeps its capacity, so a caller that reads many
// accessors into one vector allocates once.
template <typename T, typename Convert>
bool ReadAccessor(const Model& model, int index, std::vector<T>* out, int* components, std::string* error,
                  Convert convert) {
  if (index < 0 || index >= static_cast<int>(model.accessors.size()))
    return *error = "accessor " + std::to_string(index) + " does not exist", false;
  const auto& acc = model.accessors[index];
  const int comps = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(acc.type));
  const int csize = ComponentSize(acc.componentType);
  // An unknown type gives a negative comps or csize. The count is capped here, before the next
  // check multiplies it by comps.
  if (comps <= 0 || csize <= 0 || acc.count > import::kMaxAccessorElements)
    return *error = "accessor " + std::to_string(index) + " has an unsupported type or size", false;
  *components = comps;
  // A second cap, on values rather than elements, because a MAT4 accessor holds 16 values per
  // element.
  if (acc.count * comps > import::kMaxAccessorValues)
    return *error = "accessor " + std::to_string(index) + " is unreasonably large", false;
  const std::size_t elementSize = static_cast<std::size_t>(comps) * csize;
  const std::uint8_t* p = nullptr;
  std::size_t stride = 0;
  if (acc.bufferView >= 0) {  // bounds first, so a lying count allocates nothing
    p = ViewData(model, acc.bufferView, acc.byteOffset, acc.count, elementSize, &stride, error);
    if (!p) return false;
  }
  if (p) {
    out->resize(acc.count * comps);  // every value is written below
    convert(p, acc.count, stride, comps, acc.componentType, acc.normalized, out->data());
  } else {
    // Without a buffer view glTF takes the base values as zeros, often with sparse data on top.
    // assign is needed, not resize, because a reused vector would keep its old values.
    out->assign(acc.count * comps, T{});
  }
  if (acc.sparse.isSparse) {
    const auto& sp = acc.sparse;
    // A negative count becomes 0 instead of turning into a huge size_t.
    const std::size_t n = static_cast<std::size_t>(std::max(sp.count, 0));
    const int isize = ComponentSize(sp.indices.componentType);
    if (isize <= 0 || n > acc.count) return *error = "sparse accessor " + std::to_string(index) + " is malformed", false;
    // The two strides are only there for ViewData to fill. It refuses a stride below the element
    // size, so the range it checks is never shorter than the packed range read below.
    std::size_t istride = 0, vstride = 0;
    const std::uint8_t* ip = ViewData(model, sp.indices.bufferView, sp.indices.byteOffset, n, isize, &istride, error);
    const std::uint8_t* vp = ip ? ViewData(model, sp.values.bufferView, sp.values.byteOffset, n, elementSize, &vstride, error) : nullptr;
    if (!ip || !vp) return false;
    // Sparse data is tightly packed whatever the views say.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t target = ReadComponentUInt(ip + i * isize, sp.indices.componentType);
      // The index comes from the file and decides where the next line writes, so it is tested
      // before each write. Entries before a bad one have been applied by then.
      if (target >= acc.count) return *error = "sparse accessor " + std::to_string(index) + " index out of range", false;
      // Converts a run of one element in place: target 5 of a three-component accessor overwrites
      // values 15 to 17. Widening target to size_t keeps the product out of 32-bit arithmetic. If
      // an index occurs twice, the later entry wins.
      convert(vp + i * elementSize, 1, elementSize, comps, acc.componentType, acc.normalized, out->data() + std::size_t{target} * comps);
    }
  }
  return true;
}

}  // namespace

bool ReadFloats(const Model& model, int index, std::vector<float>* out, int* components, std::string* error) {
  return ReadAccessor(model, index, out, components, error, &ConvertFloats);
}

// Null means only that the direct path does not apply; no reason is given, and *count is written
// on success alone. The pointer is valid while the model's buffer is neither freed nor resized,
// and it may be misaligned for float, so copy the values out with memcpy. The caps are those of
// ReadAccessor.
const std::uint8_t* PackedFloats(const Model& model, int index, int components, std::size_t* count) {
  if (index < 0 || index >= static_cast<int>(model.accessors.size())) return nullptr;
  const auto& acc = model.accessors[index];
  if (acc.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || acc.sparse.isSparse || acc.bufferView < 0 ||
      tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(acc.type)) != components ||
      acc.count > import::kMaxAccessorElements || acc.count * components > import::kMaxAccessorValues)
    return nullptr;
  const std::size_t elementSize = sizeof(float) * static_cast<std::size_t>(components);
  std::size_t stride = 0;
  std::string ignored;
  const std::uint8_t* p = ViewData(model, acc.bufferView, acc.byteOffset, acc.count, elementSize, &stride, &ignored);
  // An explicit byteStride is fine when it equals the element size, such as 12 for three floats;
  // 16 would leave gaps that the caller is not told of.
  if (!p || stride != elementSize) return nullptr;
  *count = acc.count;
  return p;
}

bool ReadUInts(const Model& model, int index, std::vector<std::uint32_t>* out, int* components, std::string* error) {
  // An index out of range is let through, as ReadAccessor reports it.
  if (index >= 0 && index < static_cast<int>(model.accessors.size())) {
    const auto& acc = model.accessors[index];
    const int type = acc.componentType;
    // Must be refused before reading: ConvertUInts would turn any other type into zeros without an
    // error.
    if (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
      return *error = "accessor " + std::to_string(index) + " is not unsigned integer data", false;
    // A normalized 255 in a byte stands for 1.0, so its stored integer is not the value meant.
    if (acc.normalized) return *error = "accessor " + std::to_string(index) + " is normalized, not plain integers", false;
  }
  return ReadAccessor(model, index, out, components, error, &ConvertUInts);
}

}  // namespace engine::gltf
