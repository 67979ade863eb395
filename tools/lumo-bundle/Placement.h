#pragma once
// Where a packed avatar stands: the scenes' camera is set up for the demo avatar, so every
// bundle is placed like it. The head is measured (the vertices the rig's "Head" carries:
// skinned vertices weighted mostly to Head and the joints under it, unskinned meshes under
// Head; the whole model when there is no head to measure), then one new root node scales,
// turns and moves the model so that the head is the demo avatar's height, faces the camera
// (glTF +z) and has its centre where the demo avatar's head centre is. Vertices are never
// rewritten: the correction is that node's translation, rotation and scale.
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "engine/math/Vector.h"
#include "tools/lumo-bundle/Accessors.h"

namespace lumo::bundle {

// The demo avatar's head, in glTF model space (metres), measured the same way.
struct HeadTarget {
  engine::Vector3 centre{0.0f, 1.6315f, 0.0052f};
  float height = 0.2142f;
};
const HeadTarget& DemoHead();

enum class Facing { Guess, PlusZ, MinusZ };

struct HeadMeasure {
  Bounds box;                  // glTF world space, before any correction
  std::string source;          // "the vertices carried by Head", "the whole model"
  std::size_t vertices = 0;
  bool facesMinusZ = false;    // the face looks along -z (VRM 0.x, or eyes behind the centre)
};

// Measures scene 0 of `model` (rig names already applied). False when it has no geometry.
bool MeasureHead(const tinygltf::Model& model, Facing facing, HeadMeasure* out, std::string* error);

struct PlacementResult {
  bool moved = false;       // false: already in place, nothing inserted
  float scale = 1;
  bool turned = false;      // 180 degrees about y
  engine::Vector3 translation;
  std::string summary;      // "scaled 0.01, raised 1.52 m, turned 180°"
};

// Measures, then wraps scene 0's roots in a node carrying the correction (named
// `rootName`). Skinned mesh nodes at the root stay there: their vertices follow the joints,
// and glTF wants skinned meshes at the root. False with *error set when there is nothing to
// measure.
bool PlaceAvatar(tinygltf::Model& model, Facing facing, const std::string& rootName, PlacementResult* result,
                 HeadMeasure* measure, std::string* error);

// After a half turn of the root, the rig nodes the module turns (Spine, Neck, Head, Eye_L,
// Eye_R) would have their local axes turned too, and a nod or an upward look would go the
// other way. Each of them gets a half turn of its own (its rest rotation then faces the
// camera, so angles added to it mean what they mean on the demo avatar); its children and
// the inverse bind matrices take the opposite turn, so nothing moves. Lines go to `log`.
void FaceRigForward(tinygltf::Model& model, std::vector<std::string>* log);

}  // namespace lumo::bundle
