#pragma once
// The avatar's meshes, rig layout and painted textures.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lumo-avatar-gen/FaceModel.h"
#include "tools/lumo-avatar-gen/MeshData.h"

namespace avatar {

enum Material : int {
  kSkinFace = 0,
  kMouthInside,
  kTeeth,
  kTongue,
  kEyeWhite,
  kIris,
  kPupil,
  kHair,
  kBody,
  kMaterialCount
};

// Rest positions of the rig joints in model space (rotations are identity at rest).
struct RigLayout {
  Vec3 hips{0.0, 1.00, 0.0};     // BNBip001
  Vec3 spine{0.0, 1.10, 0.0};
  Vec3 spine1{0.0, 1.22, 0.0};
  Vec3 chest{0.0, 1.34, 0.0};
  Vec3 neck{0.0, 1.472, -0.012};
  Vec3 head{0.0, 1.550, -0.005};
  Vec3 headTopOffset{0.0, 0.19, 0.01};  // Head_T relative to Head
};

// Joint order of the avatar's single skin.
enum SkinJoint : uint16_t { kJointSpine1 = 0, kJointChest, kJointNeck, kJointHead };

// Rows and columns of the face grid; the texture of the face is laid out in the same grid.
struct FaceGrid {
  struct Row {
    double phi;
    bool aboveEyeSeam;
    bool aboveMouthSeam;
  };
  std::vector<double> thetas;  // cols + 1 entries, the last one wraps to the first
  std::vector<Row> rows;       // top (crown) to bottom
  int eyeSeamUpperRow = -1;    // the slit rows: the lower copy is the next row
  int mouthSeamUpperRow = -1;
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per texel, top row first
};

FaceGrid MakeFaceGrid(const FaceModel& face);

// Head-local meshes (Face, Teeth and Tongue carry their morph targets).
MeshData BuildFace(const FaceModel& face, const FaceGrid& grid);
MeshData BuildTeeth(const FaceModel& face);
MeshData BuildTongue(const FaceModel& face);
MeshData BuildHair(const FaceModel& face);
// Eye-local meshes: the eyeball centre is the origin, the eye looks toward +z.
MeshData BuildEyeWhite(const FaceModel& face);
MeshData BuildIris(const FaceModel& face);
MeshData BuildPupil(const FaceModel& face);
// Model-space skinned torso, shoulders and neck; bodyRowY receives each ring's height.
MeshData BuildBody(const RigLayout& rig, std::vector<double>& bodyRowY);

// Moves a Head-local mesh to model space and binds every vertex to the Head joint.
void BindToHead(MeshData& mesh, const RigLayout& rig);

Image PaintFaceTexture(const FaceModel& face, const FaceGrid& grid);
Image PaintIrisTexture();
Image PaintEyeWhiteTexture();
Image PaintHairTexture();
// Where the hair bulges into a clump (1) or parts between two (0), by longitude.
inline double HairClump(double theta) { return 0.5 + 0.5 * std::sin(theta * 8.0 + 0.7); }
// Latitude of the hair's lower edge at longitude theta (the face texture shades the skin
// the hair overhangs).
double HairEdge(double theta);
Image PaintBodyTexture(const std::vector<double>& bodyRowY);

}  // namespace avatar
