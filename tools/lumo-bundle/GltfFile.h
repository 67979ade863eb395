#pragma once
// Reading a third-party glTF (GLB or .gltf with its buffers and images beside it) into a
// tinygltf model with one buffer: EXT_meshopt_compression views are decoded first (tinygltf
// refuses their fallback buffers), images stay the encoded bytes they were (PNG, JPEG, WebP)
// as buffer views. Writing gives a plain GLB.
#include <cstdint>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace lumo::bundle {

// False with *error set when the file is missing, not glTF, or cannot be decoded.
bool ReadGltf(const std::string& path, tinygltf::Model* model, std::vector<std::string>* warnings,
              std::string* error);
bool ReadGltfFromMemory(const std::vector<std::uint8_t>& bytes, const std::string& baseDir, bool binary,
                        tinygltf::Model* model, std::vector<std::string>* warnings, std::string* error);
// The model as a GLB file; false with *error set when it cannot be serialised or written.
bool WriteGlb(const tinygltf::Model& model, const std::string& path, std::string* error);

}  // namespace lumo::bundle
