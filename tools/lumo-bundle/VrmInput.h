#pragma once
// VRM avatars (.vrm: a GLB with the VRM 0.x extension "VRM" or the 1.0 extension "VRMC_vrm").
//  - The rig comes from the humanoid bone map: hips, spine, chest / upperChest, neck, head,
//    leftEye, rightEye become BNBip001, Spine, Spine1 / Chest, Neck, Head, Eye_L, Eye_R.
//  - The preset expressions drive the avatar-side blend-shape names the avatar has no shape
//    of its own for: each such name gets a new morph target, the weighted sum of the
//    expression's morph-target binds, on every mesh the expression moves.
//  - VRM 0.x MToon materials keep their colour, texture and alpha mode in the extension:
//    they are written onto the glTF material, which is what the engine draws.
// Material-colour and texture-transform binds have no blend-shape form; they are reported
// as not carried.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace lumo::bundle {

enum class VrmVersion { None, V0, V1 };

struct VrmReport {
  VrmVersion version = VrmVersion::None;
  std::map<std::string, int> rig;           // rig name -> node, from the humanoid bone map
  std::vector<std::string> rigLines;        // "Head: 'J_Bip_C_Head' (humanoid head)"
  std::vector<std::string> baked;           // "eyeBlinking_Left <- blinkLeft (2 binds on 'Face')"
  std::vector<std::string> notCarried;      // "happy: 1 material-colour bind", ...
  std::vector<std::string> materials;       // "'Skin': MToon drawn as base colour + texture, MASK"
};

// Which VRM the model is (None for plain glTF).
VrmVersion DetectVrm(const tinygltf::Model& model);

// Reads the humanoid map and converts MToon materials (VRM 0.x). False with *error set when
// the extension is malformed beyond use (a bone naming a node that does not exist).
bool ReadVrmRig(tinygltf::Model& model, VrmReport* report, std::string* error);

// Bakes the preset expressions onto the avatar-side names in `wanted` that no mesh answers to
// yet (`own` holds the avatar-side names the meshes already have). Then removes the
// extension's root object, whose mesh and node references the packer's changes would break.
bool BakeVrmExpressions(tinygltf::Model& model, const std::set<std::string>& own, VrmReport* report,
                        std::string* error);

// VRM expression name -> the avatar-side names it drives (listed in the report).
const std::vector<std::pair<std::string, std::vector<std::string>>>& VrmExpressionTargets();

}  // namespace lumo::bundle
