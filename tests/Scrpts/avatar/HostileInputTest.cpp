// The controller and the pose component under input a host or a bundle should never send:
// endless new names and empty keys, values whose weights or angles overflow, malformed signs,
// and rigs of nested search roots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/Scrpts/avatar/AvatarTestEnv.h"

using namespace avatartest;
using engine::JsonValue;
using engine::Quaternion;
using engine::Vector3;

namespace {

bool Finite(Quaternion q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// A "blendShapes" object with `count` names prefix0, prefix1, ..., then the members `tail`.
std::string ManyNames(const std::string& prefix, int count, const std::string& tail) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += "\"" + prefix + std::to_string(i) + "\":0.5,";
  return text + tail + "}";
}

class HostileInput : public AvatarEnv {
 protected:
  void Install(const FixtureAvatar& a) {
    BlendShapeControllerTestAccess::Install(Controller(), "Fixture", a.root);
    Frames(1);  // the pose component starts
  }
  void Send(const std::string& blendShapes) { Controller().UpdateDigitalHuman(JsonValue::Parse(blendShapes)); }
  float Target(const std::string& key) {
    auto* m = ShapeMotion(key);
    return m ? m->targetValue : -1.0f;
  }
  // Every motion's target and every rig node's rotation is a finite number.
  void ExpectAllFinite(const FixtureAvatar& a) {
    for (const auto& m : ValueMotionMgr::valueMotions) {
      if (auto* s = dynamic_cast<BlendShapeValueMotion*>(m.get())) {
        EXPECT_TRUE(std::isfinite(s->targetValue)) << m->GetKey();
        EXPECT_TRUE(std::isfinite(s->currValue)) << m->GetKey();
      }
      if (auto* r = dynamic_cast<TransformEulerAnglesValueMotion*>(m.get())) {
        EXPECT_TRUE(Finite(r->targetValue)) << m->GetKey();
      }
    }
    for (engine::Node* n : {a.spine, a.neck, a.head, a.leftEye, a.rightEye})
      if (n) {
        EXPECT_TRUE(Finite(n->transform().localRotation())) << n->name();
      }
    if (PoseController* pose = Controller().poseController.get()) {
      for (const Quaternion& q : pose->spinesTargetRot) EXPECT_TRUE(Finite(q));
    }
  }
};

// Once 512 distinct names had been seen, positions beyond them kept empty slots, and a later
// message with the key "" at such a position followed a null pointer (fuzzing found it; the
// two messages are kept in fuzz/regressions/face_message).
TEST_F(HostileInput, EmptyKeysAndNamesBeyondTheRememberedOnesAreSafe) {
  FixtureAvatar a = MakeAvatar({"jawOpen", "mouthLeft"});
  Install(a);
  Send(ManyNames("u", 600, R"("u0":0.5)"));
  Send(ManyNames("u", 512, R"("":0.5)"));
  // Empty keys and new names at every kind of position, in changing orders.
  Send(ManyNames("v", 700, R"("":0.1,"jawOpen":0.3,"":0.2)"));
  Send(R"({"":1,"mouthLeft":0.2,"":2})");
  Send(ManyNames("w", 520, R"("jawOpen":0.7,"mouthLeft":0.6)"));
  EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 70);
  EXPECT_FLOAT_EQ(Target("Face_mouthLeft"), 60);
  Send(R"({"jawOpen":0.1})");
  EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 10);
}

// 2,048 nested nodes named Chest and Head in turn: the head motion used to get every Head
// once per Chest above it (half a million nodes slerped each frame).
TEST_F(HostileInput, NestedSearchRootsCollectEachRigNodeOnce) {
  constexpr int kLevels = 2048;
  auto root = engine::Node::Create("Deep");
  engine::Node* at = root.get();
  engine::Node* bip = engine::Node::Create("BNBip001", at).get();
  at = bip;
  for (int i = 0; i < kLevels; ++i) {
    at = engine::Node::Create(i % 2 ? "Head" : "Chest", at).get();
    if (i % 2 == 0) engine::Node::Create("Neck", at);
    if (i % 4 == 0) engine::Node::Create("BNBip001", at);
    if (i % 4 == 2) engine::Node::Create("Spine", at);
  }
  AddMesh(root.get(), "Face", {"jawOpen"});
  BlendShapeControllerTestAccess::Install(Controller(), "Deep", root);
  Frames(1);
  auto* head = RigMotion("Head");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->transforms.size(), static_cast<std::size_t>(kLevels / 2));
  EXPECT_EQ(RigMotion("Neck")->transforms.size(), static_cast<std::size_t>(kLevels / 2));
  PoseController* pose = Controller().poseController.get();
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->spines.size(), static_cast<std::size_t>(kLevels / 4));
  Controller().ApplyHeadRotationToRig({10, 0, 0}, 0);
  Frames(2);
  EXPECT_GT(AngleBetween(at->transform().localRotation(), Quaternion::identity()), 0.5f);
}

// A value that parses but whose weight (x 100) or eye angle (x 30) overflows fails as "nan"
// text does: one log line, no weight, 0 for the eyes. Nothing downstream becomes NaN.
TEST_F(HostileInput, FaceValuesThatOverflowFailLikeNanText) {
  FixtureAvatar a = MakeAvatar({"jawOpen", "eyeLookIn_L"});
  Install(a);
  Send(R"({"jawOpen":0.4,"eyeLookIn_L":0.5})");
  const Quaternion eyeBefore = RigMotion("Eye_L")->targetValue;
  struct Case {
    const char* message;
    const char* logged;
  } cases[] = {
      {R"({"eyeLookIn_L":1e38,"jawOpen":0.4})", "eyeLookIn_L转化成浮点数失败---》1e38"},
      {R"({"eyeLookIn_L":"3e37","jawOpen":0.4})", "eyeLookIn_L转化成浮点数失败---》3e37"},
      {R"({"eyeLookIn_L":-1e37,"jawOpen":0.4})", "eyeLookIn_L转化成浮点数失败---》-1e37"},
      {R"({"jawOpen":1e37})", "jawOpen转化成浮点数失败---》1e37"},
      {R"({"jawOpen":"+-0.5"})", "jawOpen转化成浮点数失败---》+-0.5"},
      {R"({"jawOpen":"-+0.5"})", "jawOpen转化成浮点数失败---》-+0.5"},
      {R"({"jawOpen":"inf"})", "jawOpen转化成浮点数失败---》inf"},
  };
  for (const Case& c : cases) {
    Send(c.message);
    EXPECT_TRUE(HasHost("showLumoLogMsg", c.logged)) << c.message;
    EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 40) << c.message;
    // The failed eye value counts as 0: the left eye goes back to rest, a finite target.
    EXPECT_LT(AngleBetween(RigMotion("Eye_L")->targetValue, Quaternion::identity()), 0.01f) << c.message;
  }
  EXPECT_GT(AngleBetween(eyeBefore, Quaternion::identity()), 1.0f);  // the good value did turn it
  // Large values that stay finite at every stage still count (and clamp).
  Send(R"({"jawOpen":1e30,"eyeLookIn_L":"+0.2"})");
  EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 100);
  Frames(30);
  ExpectAllFinite(a);
}

// Angles and targets handed straight to the rig: what is not finite moves nothing.
TEST_F(HostileInput, NonFiniteAnglesAndTargetsAreRefusedWhereverTheyArrive) {
  FixtureAvatar a = MakeAvatar({"jawOpen"});
  Install(a);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  Controller().ApplyHeadRotationToRig({10, 0, 4}, 0);
  const Quaternion head = RigMotion("Head")->targetValue;
  const Quaternion spine = Controller().poseController->spinesTargetRot.at(0);
  for (Vector3 bad : {Vector3{inf, 0, 0}, Vector3{0, nan, 0}, Vector3{0, 0, -inf}, Vector3{1e38f, 1e38f, nan}}) {
    Controller().ApplyHeadRotationToRig(bad, 0);
    EXPECT_EQ(RigMotion("Head")->targetValue, head);
  }
  Controller().poseController->SetSpineAngle(nan);
  Controller().poseController->SetSpineAngle(inf);
  EXPECT_EQ(Controller().poseController->spinesTargetRot.at(0), spine);
  ShapeMotion("Face_jawOpen")->SetValue(nan);
  ShapeMotion("Face_jawOpen")->SetValue(-inf);
  RigMotion("Eye_L")->SetValue(Quaternion{nan, 0, 0, 1});
  EXPECT_EQ(RigMotion("Eye_L")->targetValue, Quaternion::identity());
  Frames(30);
  ExpectAllFinite(a);
}

}  // namespace
