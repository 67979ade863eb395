#pragma once
// EXT_meshopt_compression: decodes every compressed buffer view with meshoptimizer into the
// BIN buffer and rewrites the JSON so that the views point at the decoded bytes, the
// fallback buffers (no URI, byteLength beyond the BIN chunk) are gone and the extension is
// no longer listed. tinygltf can then read the file like any other. Pure CPU, any thread.
#include <string>

#include "engine/assets/GlbContainer.h"

namespace engine::import {
class ImportBudget;
}

namespace engine::glb {

// Returns false with *error set when a view cannot be decoded (the file is then refused), or
// when the decoded views do not fit `budget` (checked before each view is decoded).
// Does nothing (true) when the file does not use the extension.
bool DecodeMeshopt(Container& container, std::string* error, import::ImportBudget* budget = nullptr);

}  // namespace engine::glb
