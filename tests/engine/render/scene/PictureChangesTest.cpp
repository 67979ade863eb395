// The picture-change counter: every kind of state that reaches the picture moves it, setting a
// value it already has does not, and the frame's own drawing does not either.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/Node.h"
#include "engine/core/PictureChanges.h"
#include "engine/math/Quaternion.h"
#include "engine/render/Camera.h"
#include "engine/render/Material.h"
#include "engine/render/Mesh.h"
#include "engine/render/RenderPipeline.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Resources.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "engine/render/Texture2D.h"
#include "engine/render/ui/RawImage.h"
#include "tests/engine/render/SceneTestUtil.h"

namespace engine {
namespace {

// One fresh set of objects for each tested change. Members are initialised in the order written,
// so node must stay above skinned, which is added to it. The camera and the image sit on nodes of
// their own and are held by raw pointer only, so the test relies on the engine to keep those nodes
// alive.
struct Things {
  std::shared_ptr<Node> node = Node::Create("Thing");
  Camera* camera = Node::Create("Camera")->AddComponent<Camera>();
  SkinnedMeshRenderer* skinned = node->AddComponent<SkinnedMeshRenderer>();
  RawImage* image = Node::Create("Image")->AddComponent<RawImage>();
  std::shared_ptr<Material> material = std::make_shared<Material>(nullptr);
  std::shared_ptr<Texture2D> texture = std::make_shared<Texture2D>(2, 2, TextureFormat::RGBA32, false);
  std::shared_ptr<RenderTexture> target = std::make_shared<RenderTexture>(4, 4, 0);
};

struct Change {
  const char* what;
  std::function<void(Things&)> make;
  bool againIsNoChange;  // making it a second time leaves the counter where it was
};

// The table is built once and shared. Its functions capture nothing and work only on the Things
// passed in, so a row can be run twice and in any order. A row's value must differ from what a
// fresh Things holds, or its first run would not move the counter.
const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"local position", [](Things& s) { s.node->transform().SetLocalPosition({1, 2, 3}); }, true},
      {"world position", [](Things& s) { s.node->transform().SetPosition({3, 2, 1}); }, true},
      {"local rotation", [](Things& s) { s.node->transform().SetLocalRotation(Quaternion::Euler(0, 1, 0)); }, true},
      {"Euler angles", [](Things& s) { s.node->transform().SetLocalEulerAngles({10, 0, 0}); }, true},
      {"local scale", [](Things& s) { s.node->transform().SetLocalScale({2, 2, 2}); }, true},
      {"blend-shape weight", [](Things& s) { s.skinned->SetBlendShapeWeight(0, 40); }, true},
      {"material float", [](Things& s) { s.material->SetFloat("_MirrorU", 1); }, true},
      {"material colour", [](Things& s) { s.material->SetColor(Color{1, 0, 0, 1}); }, true},
      {"material texture", [](Things& s) { s.material->SetMainTexture(s.texture); }, true},
      {"material render queue", [](Things& s) { s.material->SetRenderQueue(3000); }, true},
      {"node inactive", [](Things& s) { s.node->SetActive(false); }, true},
      {"component disabled", [](Things& s) { s.skinned->SetEnabled(false); }, true},
      {"camera field of view", [](Things& s) { s.camera->SetFieldOfView(20); }, true},
      {"camera background", [](Things& s) { s.camera->SetBackgroundColor(Color{0, 1, 0, 1}); }, true},
      {"camera target", [](Things& s) { s.camera->SetTargetTexture(s.target); }, true},
      {"raw image colour", [](Things& s) { s.image->SetColor(Color{0, 0, 1, 1}); }, true},
      // Uploads are not compared with what the GPU holds: each one counts.
      {"texture upload", [](Things& s) { s.texture->Apply(false); }, false},
      {"texture resized", [](Things& s) { s.texture->Reinitialize(3, 3); }, false},
      {"component added", [](Things& s) { s.node->AddComponent<Camera>(); }, false},
      {"node made", [](Things&) { Node::Create("Another"); }, false},
  };
  return changes;
}

class PictureChangesTest : public lumo::rendertest::SceneGlTest {};

// The weight row of the table sets shape 0, so the mesh needs at least one shape for that index to
// be in range. The shape has no normal deltas, and none are required.
std::shared_ptr<Mesh> OneShapeMesh() {
  auto mesh = std::make_shared<Mesh>();
  mesh->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Vector3> up = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  EXPECT_TRUE(mesh->AddBlendShape("up", up, {}));
  return mesh;
}

TEST_F(PictureChangesTest, EveryKindOfChangeMovesTheCounterAndTheSameValueAgainDoesNot) {
  for (const Change& change : Changes()) {
    // New objects for every row keep an earlier change from hiding a later one, since both
    // position rows write to the same transform, for example.
    Things s;
    s.skinned->SetSharedMesh(OneShapeMesh());
    // Read after the mesh is assigned, so that building the objects and giving them a mesh do not
    // count as the change under test.
    const std::uint64_t before = PictureChanges::count();
    change.make(s);
    const std::uint64_t after = PictureChanges::count();
    EXPECT_GT(after, before) << change.what;
    // The same function runs again on the same objects. The result is compared with the count
    // after the first run, not with the one before it.
    change.make(s);
    if (change.againIsNoChange) {
      EXPECT_EQ(PictureChanges::count(), after) << change.what << ", set again";
    } else {
      EXPECT_GT(PictureChanges::count(), after) << change.what << ", again";
    }
  }
}

TEST_F(PictureChangesTest, RoundingNoiseOfAnEasedRotationIsNoChange) {
  Things s;
  Transform& t = s.node->transform();
  // Easing towards where it already is moves only the last bits (for most rotations).
  for (int k = 0; k < 40; ++k) {
    const Quaternion target = Quaternion::Euler(7.3f * k, 13.1f * k + 5, 3.7f * k);
    t.SetLocalRotation(target);
    // Read after the target has been set, so that only the five easing steps below could move the
    // counter.
    const std::uint64_t before = PictureChanges::count();
    // Each step starts from the stored rotation, so a setter that let tiny differences through
    // would drift and count up to five times.
    for (int i = 0; i < 5; ++i) t.SetLocalRotation(Quaternion::Slerp(t.localRotation(), target, 0.3f));
    EXPECT_EQ(PictureChanges::count(), before) << "rotation " << k;
    // Exact equality shows that the noise is not stored either: the setter drops it rather than
    // storing it without counting.
    EXPECT_EQ(t.localRotation(), target) << "rotation " << k;
  }
  // A hundredth of a degree is a change.
  t.SetLocalRotation(Quaternion::Euler(12, 34, 5));
  const std::uint64_t before = PictureChanges::count();
  // Only the second angle differs, 34 against 34.01 degrees, which sets an upper bound on how
  // coarse the comparison in the setter may be.
  t.SetLocalRotation(Quaternion::Euler(12, 34.01f, 5));
  EXPECT_GT(PictureChanges::count(), before);
}

TEST_F(PictureChangesTest, DrawingAFrameAndQuietWorkChangeNothing) {
  Things s;
  s.skinned->SetSharedMesh(OneShapeMesh());
  s.skinned->SetBlendShapeWeight(0, 60);
  const std::uint64_t before = PictureChanges::count();
  RenderPipeline::RenderFrame();
  EXPECT_TRUE(RenderPipeline::frameDrawn());
  EXPECT_EQ(PictureChanges::count(), before) << "the cameras' drawing";
  // The frame records the count it has shown, so an equal count later means there is nothing new
  // to draw.
  EXPECT_EQ(RenderPipeline::pictureChangesShown(), before);
  {
    // Quiet works for as long as this object lives, hence the extra braces. The same upload
    // without it counts, as the texture upload row of the table shows.
    const PictureChanges::Quiet quiet;
    s.texture->Apply(false);
  }
  EXPECT_EQ(PictureChanges::count(), before) << "an upload inside quiet work";
  // Outside the frame's drawing, rendering a camera into a target is a change of that target.
  s.camera->SetTargetTexture(s.target);
  // Setting the target is itself a change, so the count is taken again before the render.
  const std::uint64_t targeted = PictureChanges::count();
  s.camera->Render();
  EXPECT_GT(PictureChanges::count(), targeted);
}

}  // namespace
}  // namespace engine
