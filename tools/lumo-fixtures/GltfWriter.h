#pragma once
// A small builder of GLB files for test fixtures: buffer views, accessors and the JSON
// around them, written with nlohmann::json. Plain or EXT_meshopt_compression views.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fixtures {

class GltfWriter {
 public:
  GltfWriter();
  nlohmann::json& json() { return root_; }

  // A view over `bytes` (4-byte aligned in the BIN chunk). stride 0 = none.
  int AddView(const void* bytes, std::size_t size, std::size_t stride = 0, int target = 0);
  // A view whose data is meshopt-compressed: `raw` is `count` elements of `stride` bytes;
  // mode "ATTRIBUTES", "TRIANGLES" or "INDICES"; filter names the filter the data was
  // encoded with ("NONE", "OCTAHEDRAL", "QUATERNION", "EXPONENTIAL").
  int AddMeshoptView(const void* raw, std::size_t count, std::size_t stride, const std::string& mode,
                     const std::string& filter);
  int AddAccessor(int view, int componentType, std::size_t count, const std::string& type, bool normalized = false,
                  std::size_t byteOffset = 0);
  // Float accessor with min/max (POSITION needs them).
  int AddFloats(const std::vector<float>& data, const std::string& type, bool withBounds = false);
  int AddIndices(const std::vector<std::uint32_t>& indices);
  int AddImage(const std::vector<std::uint8_t>& bytes, const std::string& mimeType);

  void RequireExtension(const std::string& name, bool required = true);
  std::vector<std::uint8_t> Finish();  // the GLB file

 private:
  nlohmann::json root_;
  std::vector<std::uint8_t> bin_;
  std::size_t fallbackSize_ = 0;
  bool usesMeshopt_ = false;
};

}  // namespace fixtures
