#pragma once
// Assembles the demo avatar and writes it as one binary glTF file (a bundle).

#include <string>

namespace avatar {

// Template (glTF scene) name; the bundle file is this name + ".bundle".
inline constexpr const char* kAvatarName = "girl01";

// Builds every part and writes the GLB to `path` (via a temporary file renamed into place).
// Returns false and fills `error` when the file cannot be written.
bool WriteAvatarBundle(const std::string& path, std::string& error);

}  // namespace avatar
