#pragma once
// What one bundle (GLB file) may make the importer hold, and the budget that enforces it.
//
// A bundle comes from outside (a download, a host's file), so no count in it is trusted:
// every size is checked against these caps before anything of that size is allocated. A file
// beyond a cap is refused with one error that names the cap; nothing large is allocated first.
//
//   per image     ImageCodec::kMaxDimension per side, ImageCodec::kMaxPixels in all
//   per accessor  kMaxAccessorElements elements, kMaxAccessorValues components in all
//   per mesh      kMaxMeshVertices vertices, kMaxMeshIndices indices (all its primitives)
//   per file      kMaxBundleVertices, kMaxBundleIndices, kMaxBundleMorphDeltas and
//                 kMaxBundleDecodedBytes (see ImportBudget)
//
// The per-file caps matter because per-item caps multiply: a 196-byte file can name many
// accessors of 2^24 zeros each (glTF allows an accessor without data), or many meshes.
#include <cstddef>
#include <string>

#include "engine/render/ImageCodec.h"

namespace engine::import {

inline constexpr int kMaxImageSide = ImageCodec::kMaxDimension;
inline constexpr long long kMaxImagePixels = ImageCodec::kMaxPixels;

// One accessor: elements, and components (floats or integers) over all its elements.
inline constexpr std::size_t kMaxAccessorElements = std::size_t{1} << 24;
inline constexpr std::size_t kMaxAccessorValues = std::size_t{1} << 25;

// One engine mesh (a glTF mesh with all its primitives).
inline constexpr std::size_t kMaxMeshVertices = std::size_t{1} << 21;
inline constexpr std::size_t kMaxMeshIndices = std::size_t{1} << 23;

// The whole file. Vertices count once per node that shows a mesh (every instance keeps its
// own deformed copy); indices and morph data once per mesh built (a glTF mesh used with two
// skins is built twice). An avatar of 100k vertices with 52 dense blend shapes needs 5% of
// the vertices and a third of the morph data.
inline constexpr std::size_t kMaxBundleVertices = std::size_t{1} << 21;
inline constexpr std::size_t kMaxBundleIndices = std::size_t{1} << 23;
// Morph-target data: vertices × targets, per primitive, summed.
inline constexpr std::size_t kMaxBundleMorphDeltas = std::size_t{1} << 24;
// Bytes the importer makes out of the file: buffer copies, meshopt-decoded views, decoded
// image pixels (RGBA) and every accessor read (4 bytes a component, also for accessors
// without a buffer view, which read as zeros). Holds one image of the largest size.
inline constexpr std::size_t kMaxBundleDecodedBytes = std::size_t{512} << 20;

// Counts what a file has used of kMaxBundleDecodedBytes. Charge before allocating. One per
// parse; not shared between threads.
class ImportBudget {
 public:
  explicit ImportBudget(std::size_t limit = kMaxBundleDecodedBytes) : limit_(limit) {}
  // Takes `bytes` from the budget; false (and nothing taken) when they do not fit, with
  // *error naming `what`.
  bool Charge(std::size_t bytes, const std::string& what, std::string* error);
  std::size_t bytesLeft() const { return limit_ - used_; }
  // The error Charge gives when `what` does not fit.
  std::string TooLarge(const std::string& what) const;

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

// a * b, or SIZE_MAX when the product does not fit (sizes from a file are summed with these,
// so a lying count saturates instead of wrapping past a cap).
std::size_t SaturatingMul(std::size_t a, std::size_t b);
std::size_t SaturatingAdd(std::size_t a, std::size_t b);

}  // namespace engine::import
