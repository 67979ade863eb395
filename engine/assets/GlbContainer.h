#pragma once
// The GLB container: a 12-byte header, a JSON chunk and an optional BIN chunk.
// Pure CPU code, safe on any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// The chunks of a GLB file where they lie in its bytes (valid while the bytes are).
struct Chunks {
  std::string_view json;
  std::span<const std::uint8_t> bin;
  bool hasBin = false;
  // The file is byte for byte what Build(json, bin) writes (no other chunks, padded, its
  // header's length the file's), so the glTF parser can take it as it is.
  bool canonical = false;
};

// Splits a GLB file. False with *error set when the header, the chunk table or the lengths
// are wrong (truncated or not a GLB at all).
bool Split(std::span<const std::uint8_t> bytes, Chunks* out, std::string* error);
// Split, with copies of the chunks that can be rewritten.
bool Parse(std::span<const std::uint8_t> bytes, Container* out, std::string* error);

// What the checks below read of the JSON chunk: its buffers and buffer views, and whether it
// uses EXT_meshopt_compression. Read once per file.
struct JsonFacts {
  // A member that should hold a byte count.
  struct Size {
    enum Kind { Absent, Invalid, Present } kind = Absent;  // Invalid: not a non-negative integer
    std::size_t value = 0;
  };
  struct Buffer {
    bool object = false;
    Size byteLength;
    bool hasUri = false;  // a string uri
    std::string uri;
  };
  struct View {
    bool object = false;
    Size buffer, byteOffset, byteLength, byteStride;
  };
  bool parsed = false;  // an object at the root; the checks pass unparsable JSON
  bool buffersArray = false, viewsArray = false;
  std::vector<Buffer> buffers;
  std::vector<View> views;
  bool usesMeshopt = false;  // listed in extensionsUsed or extensionsRequired
};
// Reads the facts with the engine's JSON reader, or with the glTF parser's own (nlohmann)
// where the engine's refuses the text (beyond its limits, say), so that both see the same
// file: a key written twice counts by its last occurrence, as the glTF parser reads it.
JsonFacts ReadJsonFacts(std::string_view json);
// False with *error set when a buffer lives in another file (a URI that is not a data: URI):
// bundles are self-contained and never read files beside them. Unparsable JSON passes (the
// glTF parser reports it).
bool CheckSelfContained(const std::string& json, std::string* error);
bool CheckSelfContained(const JsonFacts& facts, std::string* error);
// False with *error set when a buffer view names a missing buffer, lies outside it (offset +
// length past the buffer's byteLength, a length of 0) or has a stride glTF does not allow
// (not a multiple of 4, above 252, above the view's length); or when the buffers the glTF
// parser will hold (each BIN-backed buffer is its own copy of the chunk) do not fit `budget`.
// Run before the glTF parser: it hands image views to the image loader without checking them.
// Unparsable JSON passes (the glTF parser reports it).
bool CheckBuffers(const std::string& json, import::ImportBudget& budget, std::string* error);
bool CheckBuffers(const JsonFacts& facts, import::ImportBudget& budget, std::string* error);
// Builds a GLB file from its two chunks (padded to 4 bytes as the format requires).
std::vector<std::uint8_t> Build(std::string_view json, std::span<const std::uint8_t> bin);

}  // namespace engine::glb
