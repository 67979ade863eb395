#pragma once
// Reading glTF accessors as floats: every component type, normalized integers scaled as glTF
// says, KHR_mesh_quantization plain integers as they are, interleaved views and sparse
// substitution. Every read is bounds-checked against its view and buffer, and absurd counts
// are refused before anything is allocated, so a lying file gives an error, never a crash.
// Safe on any thread (it only reads the model).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace engine::gltf {

// Accessors beyond import::kMaxAccessorElements / kMaxAccessorValues (ImportLimits.h) are
// refused before anything is allocated.

// Accessor `index` as `*components` floats per element; false with *error set when the
// accessor, its views or its sparse part are out of range or malformed. `out` is resized, not
// rebuilt: reading many accessors through one vector reuses its memory.
bool ReadFloats(const tinygltf::Model& model, int index, std::vector<float>* out, int* components,
                std::string* error);
// Accessor `index`'s floats where they lie in its buffer, when it holds them exactly as
// ReadFloats would give them: `components` float components per element, tightly packed, not
// sparse, its view and buffer in bounds. Null otherwise (read it with ReadFloats). The bytes
// need not be aligned; *count is the element count.
const std::uint8_t* PackedFloats(const tinygltf::Model& model, int index, int components, std::size_t* count);
// Accessor `index` of unsigned integers (indices, joints) as they are stored, exactly: no
// float on the way. Other component types and normalized accessors are refused.
bool ReadUInts(const tinygltf::Model& model, int index, std::vector<std::uint32_t>* out, int* components,
               std::string* error);

}  // namespace engine::gltf
