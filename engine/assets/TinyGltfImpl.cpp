// The tinygltf implementation, compiled once for lumo_assets (its settings are in
// CMakeLists.txt: no stb image loader or writer, no external images).
// tinygltf 2.7 uses std::ofstream in its writer even without file system support.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
