#pragma once
// Blend-shape names: from the spellings face-tracking exporters use ("eyeBlink_L",
// "eyeBlinkLeft", "EyeBlinkLeft", "blendShape1.eyeBlinkLeft", any case) to the avatar-side
// names of the module's name table, with the jaw shapes of teeth and tongue meshes given
// their own names.
#include <string>
#include <string_view>
#include <vector>

namespace lumo::bundle {

enum class MeshKind { Face, Teeth, Tongue };

// Teeth or tongue when the node or mesh name says so ("Wolf3D_Teeth", "tongue_geo").
MeshKind KindFromName(std::string_view nodeName, std::string_view meshName);

// The avatar-side name for `shape` on a mesh of `kind`, or "" when the name matches no row
// of the table.
std::string MapShapeName(std::string_view shape, MeshKind kind);

// The 60 received names in table order, and the avatar-side name of each.
const std::vector<std::string>& ReceivedNames();
std::string AvatarNameFor(const std::string& received);
// Received names that drive the avatar shape `avatarName` (its own row, plus "jawOpen" for
// "teeth_jawOpen" / "tongue_jawOpen" and the other three jaw names alike).
std::vector<std::string> ReceivedNamesDriving(const std::string& avatarName);

}  // namespace lumo::bundle
