#pragma once
// The rig the module turns: "Chest" holding "Neck" > "Head" > "Eye_L" / "Eye_R" (head and
// eye rotation) and "BNBip001" > "Spine" > "Spine1" (> ... "Neck", "Head_T") (spine roll).
//
// Each rig node is taken from the caller's choice (--rig Head=...), else guessed from the
// usual rig names ("mixamorig:Head", "LeftEye", "eye.L", "J_Bip_C_Neck", "Spine2", "Hips",
// ...), else built: for meshes that are not skinned, pivot nodes are inserted so that turning
// Head turns the head meshes and turning Eye_L / Eye_R turns the eyes, the eyes found from
// their geometry (two small round pieces left and right of the centre at the same height);
// gaps in a named rig are closed with inserted parents that change no world transform.
// Every decision is described in `log`.
#include <map>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace lumo::bundle {

// The rig names the --rig option accepts.
const std::vector<std::string>& RigNames();

// Works on model.scenes[scene]. `known` holds rig nodes the file itself names (by index: the
// VRM humanoid map); `chosen` (--rig, by node name) overrides them. False with *error set
// when an explicit choice names an unknown rig name or a node that does not exist.
bool BuildRig(tinygltf::Model& model, int scene, const std::map<std::string, std::string>& chosen,
              std::vector<std::string>* log, std::string* error, const std::map<std::string, int>& known = {});

}  // namespace lumo::bundle
