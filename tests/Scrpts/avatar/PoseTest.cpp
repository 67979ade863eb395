// The body pose component: spine roll from the head tilt and from the shoulder line of pose
// data, the change test, the return to rest after 15 frames; and the blend-shape test scene's
// component.
#include <gtest/gtest.h>

#include "Scrpts/BlendShapeTest.h"
#include "engine/core/Application.h"
#include "tests/Scrpts/avatar/AvatarTestEnv.h"

using namespace avatartest;
using engine::JsonValue;
using engine::Quaternion;
using engine::Vector3;

namespace {

class PoseTest : public AvatarEnv {
 protected:
  // An avatar rig with the spine at rest roll 6 and the pose component started.
  PoseController* Start(RigOptions o = {}) {
    if (o.spineEuler == Vector3{0, 0, 0}) o.spineEuler = {0, 0, 6};
    avatar = MakeAvatar({}, o);
    PoseController* pose = avatar.root->AddComponent<PoseController>();
    Frames(1);
    return pose;
  }
  float SpineTargetOff(PoseController* pose, float roll) {
    if (pose->spinesTargetRot.empty()) return 999.0f;
    return AngleBetween(pose->spinesTargetRot[0], Quaternion::Euler(0, 0, 6 + roll));
  }
  static std::string Shoulders(const std::string& left, const std::string& right) {
    return R"({"left_shoulder":)" + left + R"(,"right_shoulder":)" + right + "}";
  }
  FixtureAvatar avatar;
};

TEST_F(PoseTest, StartFindsTheRigUnderBNBip001AndTargetsItsRest) {
  PoseController* pose = Start();
  ASSERT_EQ(pose->spines.size(), 1u);
  EXPECT_EQ(pose->spine1s.size(), 1u);
  EXPECT_EQ(pose->necks.size(), 1u);
  EXPECT_EQ(pose->headTs.size(), 1u);
  EXPECT_NEAR(pose->spinesInitRot[0].z, 6.0f, 1e-4f);
  EXPECT_LT(SpineTargetOff(pose, 0), 0.01f);
  EXPECT_EQ(LumoAppBridgeApi::screenOrientationListeners.size(), 1u);
  engine::Node::Destroy(avatar.root.get());
  Frames(1);
  EXPECT_TRUE(LumoAppBridgeApi::screenOrientationListeners.empty());  // removed at teardown
}

TEST_F(PoseTest, SpineAngleIsClampedAndHalvedIntoARoll) {
  PoseController* pose = Start();
  const std::pair<float, float> cases[] = {{4, -2}, {-30, 5}, {30, -5}, {0, 0}, {-10, 5}};
  for (auto& [angle, roll] : cases) {
    pose->SetSpineAngle(angle);
    EXPECT_LT(SpineTargetOff(pose, roll), 0.01f) << angle;
  }
  Frames(15);  // past the one return to rest, 15 frames after start
  pose->SetSpineAngle(8);
  Frames(60);
  EXPECT_LT(AngleBetween(avatar.spine->transform().localRotation(), Quaternion::Euler(0, 0, 2)), 0.05f);
  EXPECT_LT(AngleBetween(avatar.spine->children()[0]->transform().localRotation(),
                         Quaternion::identity()),
            1e-3f);  // Spine1 gets no targets and is left alone
}

TEST_F(PoseTest, SpineAngleBeforeStartDoesNothing) {
  avatar = MakeAvatar({}, {});
  PoseController* pose = avatar.root->AddComponent<PoseController>();
  pose->SetSpineAngle(8);
  EXPECT_TRUE(pose->spinesTargetRot.empty());
  Frames(1);
  EXPECT_NEAR(Quaternion::Angle(pose->spinesTargetRot.at(0), Quaternion::identity()), 0.0f, 1e-3f);
}

TEST_F(PoseTest, ShoulderLineRollsTheSpineAndSmallMovesAreNotChanges) {
  PoseController* pose = Start();
  pose->SetPoseData(JsonValue::Parse(Shoulders(R"({"x":0.6,"y":0.5,"z":0.0})", R"({"x":0.4,"y":0.5,"z":0.0})")));
  EXPECT_LT(SpineTargetOff(pose, 0), 0.01f);  // level shoulders
  ASSERT_TRUE(pose->prevJsonData);

  // The right shoulder 0.1 higher: atan2(0.1, 0.2) = 26.6 degrees, clamped to 10, rolled -5.
  pose->SetPoseData(JsonValue::Parse(Shoulders(R"({"x":0.6,"y":0.5,"z":0.0})", R"({"x":0.4,"y":0.6,"z":0.0})")));
  EXPECT_LT(SpineTargetOff(pose, -5), 0.01f);
  const std::string changed = pose->prevJsonData->ToJson();

  // Moves of at most 0.08 on both shoulders are not a change: targets and the stored message
  // stay, but the frame counter restarts.
  Frames(5);
  EXPECT_EQ(pose->blendShapesInterruptedFrames, 5);
  pose->SetPoseData(JsonValue::Parse(Shoulders(R"({"x":0.65,"y":0.5,"z":0.0})", R"({"x":0.4,"y":0.55,"z":0.9})")));
  EXPECT_EQ(pose->blendShapesInterruptedFrames, 0);
  EXPECT_LT(SpineTargetOff(pose, -5), 0.01f);
  EXPECT_EQ(pose->prevJsonData->ToJson(), changed);

  // 0.1 on the left shoulder is a change; strings are read as numbers when "x" is a string.
  pose->SetPoseData(
      JsonValue::Parse(Shoulders(R"({"x":"0.6","y":"0.6","z":"0"})", R"({"x":"0.4","y":"0.6","z":"0"})")));
  EXPECT_LT(SpineTargetOff(pose, 0), 0.01f);
}

TEST_F(PoseTest, UnreadablePoseMessagesAreIgnored) {
  PoseController* pose = Start();
  pose->SetPoseData(JsonValue::Parse(Shoulders(R"({"x":0.6,"y":0.5,"z":0.0})", R"({"x":0.4,"y":0.6,"z":0.0})")));
  ASSERT_LT(SpineTargetOff(pose, -5), 0.01f);
  const char* ignored[] = {
      R"({"right_shoulder":{"x":0.4,"y":0.5,"z":0.0}})",                                    // no left shoulder
      R"({"left_shoulder":{"x":1,"y":0.5,"z":0.0},"right_shoulder":{"x":0.4,"y":0.5,"z":0.0}})",  // integer literal
      R"({"left_shoulder":{"x":"a","y":"0.5","z":"0"},"right_shoulder":{"x":0.4,"y":0.5,"z":0.0}})",
      R"({"left_shoulder":{"x":0.9,"y":0.5},"right_shoulder":{"x":0.4,"y":0.5,"z":0.0}})",  // no z
  };
  for (const char* json : ignored) {
    pose->SetPoseData(JsonValue::Parse(json));
    EXPECT_LT(SpineTargetOff(pose, -5), 0.01f) << json;
  }
  // A shoulder without "x" counts as (0, 0, 0): right (0,0) against left (0.6, 0.5).
  pose->SetPoseData(JsonValue::Parse(Shoulders(R"({"x":0.6,"y":0.5,"z":0.0})", "{}")));
  EXPECT_LT(SpineTargetOff(pose, 5), 0.01f);  // atan2(-0.5, 0.6) = -39.8, clamped to -10
}

TEST_F(PoseTest, FifteenFramesAfterStartTheSpineReturnsToRestOnce) {
  PoseController* pose = Start();  // one frame has run
  Frames(3);
  pose->SetSpineAngle(10);
  Frames(10);  // 14 frames since start
  EXPECT_LT(SpineTargetOff(pose, -5), 0.01f);
  Frames(1);  // the 15th
  EXPECT_LT(SpineTargetOff(pose, 0), 0.01f);
  pose->SetSpineAngle(10);  // later tilts move it again, and it stays
  Frames(60);
  EXPECT_LT(SpineTargetOff(pose, -5), 0.01f);
  EXPECT_LT(AngleBetween(avatar.spine->transform().localRotation(), Quaternion::Euler(0, 0, 1)), 0.05f);
}

TEST_F(PoseTest, WithoutBNBip001NothingMoves) {
  RigOptions o;
  o.spineRoot = false;
  PoseController* pose = Start(o);
  EXPECT_TRUE(pose->spines.empty());
  EXPECT_TRUE(pose->spinesTargetRot.empty());
  pose->SetSpineAngle(10);
  pose->SetPoseData(JsonValue::Parse(Shoulders(R"({"x":0.6,"y":0.5,"z":0.0})", R"({"x":0.4,"y":0.6,"z":0.0})")));
  Frames(20);
  EXPECT_LT(AngleBetween(avatar.spine->transform().localRotation(), Quaternion::Euler(0, 0, 6)), 1e-3f);
}

TEST_F(PoseTest, BlendShapeTestSceneRunsAt15FramesAndCollectsActiveMeshes) {
  auto root = engine::Node::Create("Model");
  AddMesh(root.get(), "Face", {"jawOpen"});
  AddMesh(root.get(), "Hidden", {"jawOpen"})->node()->SetActive(false);
  auto* test = root->AddComponent<BlendShapeTest>();
  Frames(1);
  EXPECT_EQ(engine::Application::targetFrameRate(), 15);
  EXPECT_EQ(BlendShapeNamesMapper::dict2.Count(), 60u);
  ASSERT_EQ(test->skinnedMeshRenderers.size(), 1u);
  EXPECT_EQ(test->skinnedMeshRenderers[0]->node()->name(), "Face");
  test->UpdateBlendShapes(JsonValue::Parse(R"({"jawOpen":1})"));  // accepted, does nothing
  Frames(2);
  EXPECT_EQ(test->skinnedMeshRenderers[0]->GetBlendShapeWeight(0), 0.0f);
}

}  // namespace
