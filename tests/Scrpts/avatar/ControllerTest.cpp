// The blend-shape controller on avatars built in code: indexing at set-up, face values to
// targets, the jaw fan-out, easing through the frame loop, neutral reset, and the head, neck,
// spine and eye rig.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>

#include "Scrpts/GetTextureRender.h"
#include "tests/Scrpts/avatar/AvatarTestEnv.h"

using namespace avatartest;
using engine::JsonValue;
using engine::Quaternion;
using engine::Vector3;

namespace {

class ControllerTest : public AvatarEnv {
 protected:
  void Install(const FixtureAvatar& a, const std::string& name = "Fixture") {
    BlendShapeControllerTestAccess::Install(Controller(), name, a.root);
    Frames(1);  // the pose component starts
  }
  void Send(const std::string& blendShapes) { Controller().UpdateDigitalHuman(JsonValue::Parse(blendShapes)); }
  float Target(const std::string& key) {
    auto* m = ShapeMotion(key);
    EXPECT_NE(m, nullptr) << key;
    return m ? m->targetValue : -1.0f;
  }
  // Degrees between a rig motion's target and the rotation from Euler angles `euler`.
  float RigTargetOff(const std::string& key, Vector3 euler) {
    auto* m = RigMotion(key);
    EXPECT_NE(m, nullptr) << key;
    return m ? AngleBetween(m->targetValue, Quaternion::Euler(euler)) : 999.0f;
  }
  float SpineTargetOff(Vector3 euler) {
    PoseController* pose = Controller().poseController.get();
    EXPECT_NE(pose, nullptr);
    if (!pose || pose->spinesTargetRot.empty()) return 999.0f;
    return AngleBetween(pose->spinesTargetRot[0], Quaternion::Euler(euler));
  }
};

TEST_F(ControllerTest, SetUpIndexesDrivableShapesAndRegistersOneMotionEach) {
  FixtureAvatar a = MakeAvatar({"jawOpen", "eyeBlinking_Left", "eyeBlink_L", "notInTable"});
  AddMesh(a.root.get(), "Teeth", {"teeth_jawOpen"});
  AddMesh(a.root.get(), "Body", {});  // no blend shapes: ignored
  AddMesh(a.root.get(), "Tongue", {"tongue_jawOpen"});
  AddMesh(a.root.get(), "Tongue", {"tongue_jawLeft"});  // same node name: replaces the first
  engine::SkinnedMeshRenderer* hidden = AddMesh(a.root.get(), "Hidden", {"jawOpen"});
  hidden->node()->SetActive(false);  // inactive meshes are not collected
  Install(a);

  BlendShapeController& c = Controller();
  ASSERT_TRUE(c.dictSkinnedMeshRenderers);
  std::vector<std::string> meshes;
  for (auto& [name, renderer] : *c.dictSkinnedMeshRenderers) meshes.push_back(name);
  EXPECT_EQ(meshes, (std::vector<std::string>{"Face", "Teeth", "Tongue"}));
  EXPECT_EQ((*c.dictBlendShapesKeyValue)["Tongue"], (std::map<std::string, int>{{"tongue_jawLeft", 0}}));

  std::vector<std::string> keys;
  for (auto& m : ValueMotionMgr::valueMotions) keys.push_back(m->GetKey());
  // Blend shapes (mesh by mesh), then head, neck, left eye, right eye.
  EXPECT_EQ(keys, (std::vector<std::string>{"Face_eyeBlink_L", "Face_jawOpen", "Teeth_teeth_jawOpen",
                                            "Tongue_tongue_jawLeft", "Head", "Neck", "Eye_L", "Eye_R"}));
  // "eyeBlinking_Left" (index 1) is driven by the received "eyeBlink_L"; the shape spelled
  // "eyeBlink_L" (index 2) is not driven at all.
  EXPECT_EQ(ShapeMotion("Face_eyeBlink_L")->blendShapeIndex, 1);
  EXPECT_EQ(c.headRigKey, "Head");
  EXPECT_EQ(c.neckRigKey, "Neck");
  EXPECT_EQ(c.leftEyeKey, "Eye_L");
  EXPECT_EQ(c.rightEyeKey, "Eye_R");
  EXPECT_NE(c.poseController.get(), nullptr);
  EXPECT_EQ(c.poseController->node(), a.root.get());

  Send(R"({"eyeBlink_L":1})");
  EXPECT_EQ(Target("Face_eyeBlink_L"), 100.0f);
}

TEST_F(ControllerTest, FaceValuesBecomeClampedWeightsAndBadValuesAreLoggedAndSkipped) {
  Install(MakeAvatar({"jawOpen"}));
  const std::pair<const char*, float> good[] = {
      {"0.5", 50}, {"1.7", 100}, {"-0.2", 0}, {R"("0.25")", 25}, {R"(" 0.75 ")", 75}, {"1e-1", 10}, {"1", 100}};
  for (auto& [value, weight] : good) {
    Send(std::string(R"({"jawOpen":)") + value + "}");
    EXPECT_FLOAT_EQ(Target("Face_jawOpen"), weight) << value;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"true", "true"}, {"null", ""}, {R"("abc")", "abc"}, {R"("nan")", "nan"}, {R"({"a":1})", R"({"a":1})"}};
  for (auto& [value, text] : bad) {
    Send(std::string(R"({"jawOpen":0.33,"jawOpen":)") + value + R"(,"mouthLeft":0.1})");
    EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 33.0f) << value;  // the earlier good value stays
    EXPECT_TRUE(HasHost("showLumoLogMsg", std::string("jawOpen转化成浮点数失败---》") + text)) << value;
  }
}

TEST_F(ControllerTest, JawValuesFanOutToTeethAndTongueInKeyOrder) {
  FixtureAvatar a = MakeAvatar({"jawOpen", "jawLeft"});
  AddMesh(a.root.get(), "Teeth", {"teeth_jawOpen"});
  AddMesh(a.root.get(), "Tongue", {"tongue_jawOpen", "tongue_tongueOut"});
  Install(a);
  Send(R"({"jawOpen":0.4})");
  EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 40);
  EXPECT_FLOAT_EQ(Target("Teeth_teeth_jawOpen"), 40);
  EXPECT_FLOAT_EQ(Target("Tongue_tongue_jawOpen"), 40);
  EXPECT_FLOAT_EQ(Target("Face_jawLeft"), 0);

  Send(R"({"jawOpen":0.4,"teeth_jawOpen":0.1})");
  EXPECT_FLOAT_EQ(Target("Teeth_teeth_jawOpen"), 10);
  EXPECT_FLOAT_EQ(Target("Tongue_tongue_jawOpen"), 40);
  Send(R"({"teeth_jawOpen":0.1,"jawOpen":0.4})");
  EXPECT_FLOAT_EQ(Target("Teeth_teeth_jawOpen"), 40);

  Send(R"({"tongueOut":0.6,"unknownName":0.5})");  // differently spelled row; unknown names drive nothing
  EXPECT_FLOAT_EQ(Target("Tongue_tongueOut"), 60);  // keyed by the received name
}

TEST_F(ControllerTest, ManyUnknownNamesAndChangingKeyOrdersStillReachTheirTargets) {
  FixtureAvatar a = MakeAvatar({"jawOpen", "mouthLeft"});
  Install(a);
  std::string many = "{";
  for (int i = 0; i < 700; ++i) many += "\"unknown" + std::to_string(i) + "\":0.5,";
  Send(many + R"("jawOpen":0.3,"mouthLeft":0.2})");
  EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 30);
  EXPECT_FLOAT_EQ(Target("Face_mouthLeft"), 20);
  Send(R"({"mouthLeft":0.6,"jawOpen":0.7})");
  EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 70);
  EXPECT_FLOAT_EQ(Target("Face_mouthLeft"), 60);
  Send(R"({"jawOpen":0.1})");
  EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 10);
  EXPECT_FLOAT_EQ(Target("Face_mouthLeft"), 60);
}

TEST_F(ControllerTest, WeightsEaseThroughTheFrameLoopAndSettleExactlyOnThe14thFrame) {
  FixtureAvatar a = MakeAvatar({"jawOpen"});
  Install(a);
  Send(R"({"jawOpen":1})");
  const float expected[] = {50, 75, 87.5f};
  for (float e : expected) {
    Frames(1);
    EXPECT_FLOAT_EQ(a.face->GetBlendShapeWeight(0), e);
  }
  Frames(10);  // 13 updates
  EXPECT_LT(a.face->GetBlendShapeWeight(0), 100.0f);
  EXPECT_TRUE(ShapeMotion("Face_jawOpen")->isNewValue);
  Frames(1);
  EXPECT_EQ(a.face->GetBlendShapeWeight(0), 100.0f);
  EXPECT_FALSE(ShapeMotion("Face_jawOpen")->isNewValue);
  a.face->SetBlendShapeWeight(0, 20);  // another writer: a settled motion leaves it alone
  Frames(3);
  EXPECT_EQ(a.face->GetBlendShapeWeight(0), 20.0f);
}

TEST_F(ControllerTest, EmptyMessagesAndMessagesAfterResetChangeNothing) {
  FixtureAvatar a = MakeAvatar({"jawOpen"});
  Install(a);
  Send("{}");
  EXPECT_FALSE(RigMotion("Eye_L")->isNewValue);  // the eyes are not touched either
  EXPECT_FALSE(ShapeMotion("Face_jawOpen")->isNewValue);
  // The controller has now found the motions it drives; the reset takes them away.
  Send(R"({"jawOpen":0.5,"eyeLookIn_L":0.5})");
  Controller().ApplyHeadRotationToRig({5, 5, 5}, 0);

  Controller().Reset();
  EXPECT_EQ(Controller().digitalHuman.get(), nullptr);
  EXPECT_FALSE(Controller().dictSkinnedMeshRenderers);
  EXPECT_TRUE(ValueMotionMgr::valueMotions.empty());
  // The avatar lives on until the end of the frame: nothing sent now may reach it.
  const float jaw = a.face->GetBlendShapeWeight(0);
  const engine::Quaternion head = a.head->transform().localRotation();
  const engine::Quaternion eye = a.leftEye->transform().localRotation();
  Send(R"({"jawOpen":1,"eyeLookIn_L":1})");
  Controller().ApplyHeadRotationToRig({10, 10, 10}, 0);
  Controller().ResetBlendShapes();
  EXPECT_TRUE(ValueMotionMgr::valueMotions.empty()) << "no motion is made for a reset controller";
  EXPECT_EQ(a.face->GetBlendShapeWeight(0), jaw);
  EXPECT_LT(AngleBetween(a.head->transform().localRotation(), head), 1e-4f);
  EXPECT_LT(AngleBetween(a.leftEye->transform().localRotation(), eye), 1e-4f);
  Frames(2);
  EXPECT_EQ(engine::Node::Find("Avatar"), nullptr);  // destroyed at the end of the frame
}

TEST_F(ControllerTest, ResetBlendShapesEasesBackToTheSetUpWeights) {
  FixtureAvatar a = MakeAvatar({"jawOpen", "mouthClosed", "eyeLookIn_L"}, {}, {30, 0, 0});
  Install(a);
  Send(R"({"jawOpen":1,"mouthClose":0.8,"eyeLookIn_L":1})");
  Frames(20);
  EXPECT_EQ(a.face->GetBlendShapeWeight(0), 100.0f);
  Controller().ResetBlendShapes();
  EXPECT_NEAR(Target("Face_jawOpen"), 30.0f, 1e-4f);
  EXPECT_EQ(Target("Face_mouthClose"), 0.0f);
  EXPECT_LT(RigTargetOff("Eye_L", {0, 0, 0}), 0.01f);  // the eyes go back to rest too
  Frames(20);
  EXPECT_NEAR(a.face->GetBlendShapeWeight(0), 30.0f, 1e-4f);
  EXPECT_EQ(a.face->GetBlendShapeWeight(1), 0.0f);
}

TEST_F(ControllerTest, HeadAnglesAreWrappedNegatedAndClamped) {
  const float nan = std::nanf("");
  const std::pair<Vector3, Vector3> cases[] = {
      {{10, 20, 5}, {10, -20, -5}}, {{370, 0, 0}, {10, 0, 0}},  {{200, 0, 0}, {15, 0, 0}},
      {{0, -90, 0}, {0, 45, 0}},    {{0, 0, 50}, {0, 0, -30}},  {{-370, 380, -725}, {-10, -20, 5}},
      {{-14, 44, 29}, {-14, -44, -29}}};
  for (auto& [in, out] : cases) {
    Vector3 e = in;
    BlendShapeController::FormatHeadEulerAngles(e);
    EXPECT_FLOAT_EQ(e.x, out.x) << in.x;
    EXPECT_FLOAT_EQ(e.y, out.y) << in.y;
    EXPECT_FLOAT_EQ(e.z, out.z) << in.z;
  }
  Vector3 e{nan, 0, 0};
  BlendShapeController::FormatHeadEulerAngles(e);
  EXPECT_TRUE(std::isnan(e.x));
}

TEST_F(ControllerTest, HeadAnglesSplitBetweenNeckAndHeadOnTopOfTheirSetUpRotation) {
  RigOptions o;
  o.headEuler = {5, 10, 0};
  o.neckEuler = {0, 0, 3};
  o.spineEuler = {0, 0, 6};
  Install(MakeAvatar({"jawOpen"}, o));
  BlendShapeController& c = Controller();
  c.ApplyHeadRotationToRig({10, 20, 5}, 123.0f);
  EXPECT_LT(RigTargetOff("Head", {5 + 6, 10 - 12, -3}), 0.01f);
  EXPECT_LT(RigTargetOff("Neck", {4, -8, 3 - 2}), 0.01f);
  EXPECT_LT(SpineTargetOff({0, 0, 6 - 0.25f}), 0.01f);  // spine angle 2.5 - 2 = 0.5, rolled by -a/2

  // Head z (before negation) -> spine roll: a dead zone of +-4, a quarter of the excess, at most 5.
  const std::pair<float, float> spine[] = {{3, 0}, {-4, 0}, {4, 0}, {8, -1}, {-8, 1}, {50, -5}, {-50, 5}};
  for (auto& [z, roll] : spine) {
    c.ApplyHeadRotationToRig({0, 0, z}, 0);
    EXPECT_LT(SpineTargetOff({0, 0, 6 + roll}), 0.01f) << z;
  }

  c.ResetHeadRotationToRig();
  EXPECT_LT(RigTargetOff("Head", {5, 10, 0}), 0.01f);
  EXPECT_LT(RigTargetOff("Neck", {0, 0, 3}), 0.01f);
  EXPECT_LT(SpineTargetOff({0, 0, 6}), 0.01f);
}

TEST_F(ControllerTest, EyeLookValuesTurnEachEyeAndKeepThePairWithinTenDegrees) {
  RigOptions o;
  o.leftEyeEuler = {2, 0, 0};
  o.rightEyeEuler = {0, 3, 1};
  Install(MakeAvatar({"jawOpen"}, o));
  struct Case {
    const char* json;
    Vector3 left, right;  // (x, y) angles added to each eye's set-up rotation
  } cases[] = {
      {R"({"jawOpen":0})", {0, 0, 0}, {0, 0, 0}},
      {R"({"eyeLookUp_L":1,"eyeLookUp_R":1})", {-20, 0, 0}, {-20, 0, 0}},
      {R"({"eyeLookDown_L":0.5,"eyeLookDown_R":0.5})", {10, 0, 0}, {10, 0, 0}},
      // Both eyes to the user's left: the mirrored axis turns them the same way.
      {R"({"eyeLookOut_L":0.5,"eyeLookIn_R":0.5})", {0, -15, 0}, {0, -15, 0}},
      {R"({"eyeLookOut_L":"0.5","eyeLookIn_R":"0.5"})", {0, -15, 0}, {0, -15, 0}},
      // Pairs more than 10 apart are placed 10 apart about their mean, in the same order.
      {R"({"eyeLookIn_L":1})", {0, 20, 0}, {0, 10, 0}},            // 30 and 0
      {R"({"eyeLookUp_L":1})", {-15, 0, 0}, {-5, 0, 0}},           // -20 and 0
      {R"({"eyeLookIn_L":1,"eyeLookIn_R":1})", {0, 5, 0}, {0, -5, 0}},   // 30 and -30
      {R"({"eyeLookOut_L":1,"eyeLookOut_R":1})", {0, -5, 0}, {0, 5, 0}}, // -30 and 30
      {R"({"eyeLookIn_L":2,"eyeLookOut_R":2})", {0, 30, 0}, {0, 30, 0}}, // raw 60: clamped to 30
      {R"({"eyeLookIn_L":1,"eyeLookIn_L":"bad"})", {0, 0, 0}, {0, 0, 0}}, // the last one counts
  };
  for (const Case& k : cases) {
    Send(k.json);
    EXPECT_LT(RigTargetOff("Eye_L", {2 + k.left.x, 0 + k.left.y, 0}), 0.01f) << k.json;
    EXPECT_LT(RigTargetOff("Eye_R", {0 + k.right.x, 3 + k.right.y, 1}), 0.01f) << k.json;
  }
}

// The eye angles are worked out in closed form; they match composing the two turns as
// quaternions and reading their Euler angles back, across the whole range and at the poles.
TEST(EyeLookEulerAngles, MatchTheComposedRotation) {
  const float values[] = {-90.0f, -60.0f, -30.0f, -7.5f, 0.0f, 3.0f, 20.0f, 45.0f, 89.9f, 90.0f, 135.0f};
  for (const bool mirrored : {false, true})
    for (const float h : values)
      for (const float v : values) {
        const Vector3 expected = (Quaternion::AngleAxis(v, {-1, 0, 0}) *
                                  Quaternion::AngleAxis(h, {0, mirrored ? -1.0f : 1.0f, 0})).eulerAngles();
        const engine::Vector2 got = BlendShapeController::EyeLookEulerAngles(h, v, mirrored);
        auto off = [](float a, float b) { return std::fabs(std::remainder(a - b, 360.0f)); };
        // Near the poles the float quaternion's rounding moves the yaw the most.
        const float tolerance = std::fabs(v) >= 89.0f ? 0.05f : 2e-3f;
        EXPECT_LT(off(got.x, expected.x), tolerance) << h << " " << v << " " << mirrored;
        EXPECT_LT(off(got.y, expected.y), tolerance) << h << " " << v << " " << mirrored;
      }
}

TEST_F(ControllerTest, AnAvatarWithoutNeckTurnsItsEyesButNotItsHead) {
  RigOptions o;
  o.neck = false;
  FixtureAvatar a = MakeAvatar({"jawOpen"}, o);
  Install(a);
  EXPECT_EQ(Controller().neckRigKey, "");
  Controller().ApplyHeadRotationToRig({10, 20, 5}, 0);
  EXPECT_FALSE(RigMotion("Head")->isNewValue);
  Send(R"({"eyeLookIn_L":0.2,"eyeLookOut_R":0.2})");
  EXPECT_LT(RigTargetOff("Eye_L", {0, 6, 0}), 0.01f);
  Frames(40);
  EXPECT_NEAR(a.leftEye->transform().localEulerAngles().y, 6.0f, 0.05f);
}

TEST_F(ControllerTest, AnAvatarWithoutChestGetsBlendShapeMotionsOnly) {
  RigOptions o;
  o.chest = false;
  Install(MakeAvatar({"jawOpen", "eyeLookIn_L"}, o));
  EXPECT_EQ(ValueMotionMgr::valueMotions.size(), 2u);
  EXPECT_EQ(Controller().headRigKey, "");
  EXPECT_EQ(Controller().leftEyeKey, "");
  Send(R"({"jawOpen":0.5,"eyeLookIn_L":1})");
  Controller().ApplyHeadRotationToRig({10, 20, 5}, 0);
  EXPECT_FLOAT_EQ(Target("Face_jawOpen"), 50);
}

TEST_F(ControllerTest, ANewSetUpReplacesTheShownAvatarAndItsMotions) {
  auto textureRender = std::make_shared<GetTextureRender>();
  textureRender->protectedSendScreenImgCount = 0;
  controller = std::make_unique<BlendShapeController>(textureRender.get());
  FixtureAvatar first = MakeAvatar({"jawOpen"});
  Install(first, "First");
  EXPECT_EQ(textureRender->protectedSendScreenImgCount, 150);  // the capture window reopens
  Send(R"({"jawOpen":1,"eyeLookIn_L":0.5})");
  Controller().ApplyHeadRotationToRig({10, 20, 5}, 0);
  engine::Weak<engine::SkinnedMeshRenderer> firstFace(first.face);

  textureRender->protectedSendScreenImgCount = 0;
  FixtureAvatar second = MakeAvatar({"mouthLeft"});
  second.root->SetName("Second");
  Install(second, "Second");
  EXPECT_EQ(textureRender->protectedSendScreenImgCount, 150);
  EXPECT_EQ(ShapeMotion("Face_jawOpen"), nullptr);
  EXPECT_NE(ShapeMotion("Face_mouthLeft"), nullptr);
  Send(R"({"jawOpen":1,"mouthLeft":0.5,"eyeLookIn_L":0.2})");
  // The rig keys are the same names, but the motions behind them are the new avatar's.
  Controller().ApplyHeadRotationToRig({10, 0, 0}, 0);
  EXPECT_LT(RigTargetOff("Head", {6, 0, 0}), 0.01f);
  EXPECT_LT(RigTargetOff("Neck", {4, 0, 0}), 0.01f);
  EXPECT_LT(RigTargetOff("Eye_L", {0, 6, 0}), 0.01f);
  Frames(1);
  EXPECT_GT(AngleBetween(second.head->transform().localRotation(), Quaternion::identity()), 1.0f);
  EXPECT_EQ(engine::Node::Find("Avatar"), nullptr);
  EXPECT_FALSE(firstFace);  // destroyed with its avatar
  EXPECT_FLOAT_EQ(second.face->GetBlendShapeWeight(0), 25.0f);
  EXPECT_EQ(Controller().digitalHuman.get(), second.root.get());
}

TEST_F(ControllerTest, FindChildrenWalksPreOrderAndFindsNestedMatches) {
  auto root = engine::Node::Create("Eye_L");
  auto* a = engine::Node::Create("A", root.get()).get();
  auto* inner = engine::Node::Create("Eye_L", a).get();
  auto* b = engine::Node::Create("Eye_L", root.get()).get();
  std::vector<engine::Node*> found;
  BlendShapeController::FindChildren(root.get(), "Eye_L", found);
  EXPECT_EQ(found, (std::vector<engine::Node*>{root.get(), inner, b}));
  EXPECT_EQ(BlendShapeController::FindChild(a, "Eye_L"), inner);
  EXPECT_EQ(BlendShapeController::FindChild(a, "Nope"), nullptr);
  found.clear();
  BlendShapeController::FindChildren(nullptr, "Eye_L", found);
  EXPECT_TRUE(found.empty());
}

// Short decimals take a fast path; it must give exactly the float a full parse gives.
TEST(ParseBlendShapeValue, ShortDecimalsParseExactlyAsAFullParse) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> digitsDist(1, 9), expDist(-14, 14), formDist(0, 3);
  for (int i = 0; i < 400000; ++i) {
    const int digits = digitsDist(rng);
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + rng() % 10);
    std::string text;
    switch (formDist(rng)) {
      case 0: text = "0." + mantissa; break;
      case 1: text = mantissa.substr(0, 1) + "." + mantissa.substr(1); break;
      case 2: text = "-" + mantissa.substr(0, 1) + "." + mantissa.substr(1) + "e" + std::to_string(expDist(rng)); break;
      default: text = mantissa + "E+" + std::to_string(std::abs(expDist(rng)) % 4); break;
    }
    float expected = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(ec, std::errc()) << text;
    float got = -1;
    ASSERT_TRUE(BlendShapeController::ParseBlendShapeValue(text, got)) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected)) << text;
  }
  const char* rejected[] = {"", " ", "abc", "1.2.3", "0x10", "1e", "--1", "nan", "inf", "1e400", "true"};
  for (const char* t : rejected) {
    float v = 5;
    EXPECT_FALSE(BlendShapeController::ParseBlendShapeValue(t, v)) << t;
    EXPECT_EQ(v, 0.0f) << t;
  }
  // Face values read from JSON numbers: the same float as a full parse of their text.
  std::uniform_int_distribution<int> lengthDist(1, 12);
  for (int i = 0; i < 200000; ++i) {
    const int digits = lengthDist(rng);
    std::string text;
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + rng() % 10);
    const std::size_t dot = 1 + rng() % digits;
    if (dot < text.size()) text.insert(dot, ".");
    else text += ".0";
    if (text[0] == '0' && text.size() > 1 && text[1] != '.') text[0] = '1';
    if (rng() % 3 == 0) text = "-" + text;
    if (rng() % 4 == 0) text += "e-" + std::to_string(rng() % 16);
    float expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    const JsonValue json = JsonValue::Parse("[" + text + "]");
    float got = -1;
    ASSERT_TRUE(BlendShapeController::ReadFaceValue(json.At(0), got)) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected)) << text;
  }
  float v = 0;
  // A number below float range reads as zero; one beyond it is not a face value.
  const JsonValue kinds = JsonValue::Parse(R"([true,null,"0.5",{},[],1e-3,7,"x",1e-50,1e50])");
  const std::pair<bool, float> read[] = {{false, 0}, {false, 0}, {true, 0.5f}, {false, 0}, {false, 0},
                                         {true, 1e-3f}, {true, 7}, {false, 0}, {true, 0}, {false, 0}};
  for (std::size_t i = 0; i < std::size(read); ++i) {
    v = 9;
    EXPECT_EQ(BlendShapeController::ReadFaceValue(kinds.At(i), v), read[i].first) << i;
    EXPECT_EQ(v, read[i].second) << i;
  }
  EXPECT_TRUE(BlendShapeController::ParseBlendShapeValue("+.5", v));
  EXPECT_EQ(v, 0.5f);
  EXPECT_TRUE(BlendShapeController::ParseBlendShapeValue("5.", v));
  EXPECT_EQ(v, 5.0f);
}

}  // namespace
