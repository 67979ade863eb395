#pragma once
// Small third-party-style avatars built in code (no model can be downloaded here), one per
// kind the packer must handle:
//  - HeadScan: a bare head whose eyes and teeth are separate meshes on unnamed nodes,
//    quantized (KHR_mesh_quantization) and meshopt-compressed (EXT_meshopt_compression),
//    its skin a KTX2/BasisLZ texture (KHR_texture_basisu);
//  - FullBody: a skinned body of about 70 joints ("Hips" ... "LeftEye"), eyes and teeth as
//    separate skinned meshes with face shapes, the tongue inside the teeth mesh;
//  - HeadScan is in centimetres, centred on the origin, under parents whose scales cancel;
//  - Anime: the face mesh holds the eyes as primitives and hangs rigidly under a VRM-style
//    head joint ("J_Bip_C_Head"), with a WebP texture (EXT_texture_webp).
#include <cstdint>
#include <string>
#include <vector>

namespace lumo::bundle::testing {

// `headNodeName` names the head mesh's node (unnamed by default, as scans come).
std::vector<std::uint8_t> HeadScanGlb(const std::string& headNodeName = "");
std::vector<std::uint8_t> FullBodyGlb();
std::vector<std::uint8_t> AnimeGlb();
// A VRM avatar (version 0: the "VRM" extension, facing -z, MToon colours in the extension;
// version 1: "VRMC_vrm", facing +z, with an upper chest): skinned face with two dark eyes,
// VRM-style shape names ("Fcl_EYE_Close"), preset expressions with morph-target, material-
// colour and texture-transform binds, and a body bound to the chest.
std::vector<std::uint8_t> VrmGlb(int version);
// A plain (uncompressed, float) head with Mixamo joint names and "eye.L"-style eye joints,
// for name guesses; written as .gltf + .bin when `gltfPath` is given.
std::vector<std::uint8_t> MixamoGlb();
bool WriteMixamoGltf(const std::string& gltfPath);

// The WebP image of the anime avatar (to compare with the bundle's bytes).
std::vector<std::uint8_t> AnimeWebp();
// The head scan's skin texture (KTX2, ETC1S, mipmapped, made by scripts/make-ktx2-fixtures):
// its rows above the middle are kHeadScanSkinTop, those below kHeadScanSkinBottom.
std::vector<std::uint8_t> HeadScanSkinKtx2();
inline constexpr std::uint8_t kHeadScanSkinTop[3] = {230, 120, 40};
inline constexpr std::uint8_t kHeadScanSkinBottom[3] = {30, 150, 190};

// A copy of a GLB with its vertex, index and inverse-bind-matrix views compressed with
// EXT_meshopt_compression (as compressed scans and avatars come).
std::vector<std::uint8_t> MeshoptCompressed(const std::vector<std::uint8_t>& glb);

// A copy of a GLB that lists `extension` as required.
std::vector<std::uint8_t> RequiringExtension(const std::vector<std::uint8_t>& glb, const std::string& extension);

// A copy of a GLB whose node `child` also lists node `parent` as its child (a cycle).
std::vector<std::uint8_t> WithNodeCycle(const std::vector<std::uint8_t>& glb, int parent, int child);

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace lumo::bundle::testing
