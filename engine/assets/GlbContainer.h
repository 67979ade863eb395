#pragma once
// The GLB container: a 12-byte header, a JSON chunk and an optional BIN chunk.
// Pure CPU code, safe on any thread.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine::import {
class ImportBudget;
}

namespace engine::glb {

struct Container {
  std::string json;
  std::vector<std::uint8_t> bin;
  bool hasBin = false;
};

// Splits a GLB file. False with *error set when the header, the chunk table or the lengths
// are wrong (truncated or not a GLB at all).
bool Parse(std::span<const std::uint8_t> bytes, Container* out, std::string* error);
// False with *error set when a buffer lives in another file (a URI that is not a data: URI):
// bundles are self-contained and never read files beside them. Unparsable JSON passes (the
// glTF parser reports it).
bool CheckSelfContained(const std::string& json, std::string* error);
// False with *error set when a buffer view names a missing buffer, lies outside it (offset +
// length past the buffer's byteLength, a length of 0) or has a stride glTF does not allow
// (not a multiple of 4, above 252, above the view's length); or when the buffers the glTF
// parser will hold (each BIN-backed buffer is its own copy of the chunk) do not fit `budget`.
// Run before the glTF parser: it hands image views to the image loader without checking them.
// Unparsable JSON passes (the glTF parser reports it).
bool CheckBuffers(const std::string& json, import::ImportBudget& budget, std::string* error);
// Builds a GLB file from its two chunks (padded to 4 bytes as the format requires).
std::vector<std::uint8_t> Build(const std::string& json, std::span<const std::uint8_t> bin);

}  // namespace engine::glb
