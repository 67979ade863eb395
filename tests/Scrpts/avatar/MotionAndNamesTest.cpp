/*
 * Checks how blend shape weights and node rotations are eased towards a target, how the shared
 * motion registry runs and drops such motions, and how avatar blend shape names map to received
 * keys. In the motion tests SetValue stores a target and OnUpdate moves the current value part of
 * the way, then writes it to the mesh or node. The registry and the log are process-wide, so the
 * fixture records log messages through a subscription and resets the registry and runtime after
 * each of its tests. The name table test needs none of that and runs without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Scrpts/BlendShapeNamesMapper.h"
#include "Scrpts/Motion/BlendShapeValueMotion.h"
#include "Scrpts/Motion/TransformEulerAnglesValueMotion.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "tests/Scrpts/avatar/ShapeMesh.h"

using namespace engine;

namespace {

// The renderer comes back as a raw pointer to a component of the returned node, so callers hold on
// to the node for as long as they use it.
std::shared_ptr<Node> MeshNode(const std::string& name, const std::vector<std::string>& shapes,
                               SkinnedMeshRenderer*& renderer) {
  auto node = Node::Create(name);
  renderer = node->AddComponent<SkinnedMeshRenderer>();
  renderer->SetSharedMesh(avatartest::ShapeMesh(shapes));
  return node;
}

class MotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetConsoleEnabled(false);
    token = Log::Subscribe([this](const std::string& m, const std::string&, LogType) { log.push_back(m); });
  }
  void TearDown() override {
    // The callback captures this fixture, so it must be gone before the fixture is. Unsubscribing
    // first also keeps the Reset below out of the recorded log.
    Log::Unsubscribe(token);
    ValueMotionMgr::Reset();
    Runtime::Get().ResetForTests();
  }
  std::vector<std::string> log;
  Log::Token token{};
};

// For a target of 100 the distance left after n updates is 100 / 2^n. After 13 it is 0.0122, still
// above the 0.01 limit; the 14th halving would leave 0.0061, so that update writes the target
// itself and clears isNewValue.
TEST_F(MotionTest, BlendShapeMotionHalvesTheDistanceAndSnapsOnThe14thUpdate) {
  SkinnedMeshRenderer* r = nullptr;
  auto n = MeshNode("Face", {"jawOpen"}, r);
  BlendShapeValueMotion m(r, "Face_jawOpen", 0);
  r->SetBlendShapeWeight(0, 40.0f);
  m.OnUpdate();  // inactive: writes nothing
  EXPECT_FLOAT_EQ(r->GetBlendShapeWeight(0), 40.0f);
  m.SetValue(100.0f);
  const float expected[] = {50, 75, 87.5f};
  for (float e : expected) {
    m.OnUpdate();
    EXPECT_FLOAT_EQ(r->GetBlendShapeWeight(0), e);  // from 0, not from the mesh's 40
  }
  // Starts at 4 because the loop above already ran three updates.
  for (int i = 4; i <= 13; ++i) {
    m.OnUpdate();
    EXPECT_TRUE(m.isNewValue) << "update " << i;
  }
  EXPECT_LT(r->GetBlendShapeWeight(0), 100.0f);
  m.OnUpdate();  // 14th
  // Compared exactly: halving alone would give about 99.994 here, so only the snap can pass.
  EXPECT_EQ(r->GetBlendShapeWeight(0), 100.0f);
  EXPECT_FALSE(m.isNewValue);
  // A target within 0.01 is written exactly on the next update.
  m.SetValue(100.005f);
  m.OnUpdate();
  EXPECT_EQ(m.currValue, 100.005f);
  EXPECT_FALSE(m.isNewValue);
}

TEST_F(MotionTest, MotionOfADestroyedMeshDoesNothing) {
  SkinnedMeshRenderer* r = nullptr;
  auto n = MeshNode("Face", {"jawOpen"}, r);
  BlendShapeValueMotion m(r, "k", 0);
  m.SetValue(100);
  // The motion still has a pending target at this point. If it stepped without checking its mesh,
  // currValue would become 50 rather than stay at 0.
  Node::DestroyImmediate(n.get());
  EXPECT_NO_FATAL_FAILURE(m.OnUpdate());
  EXPECT_EQ(m.currValue, 0.0f);
}

TEST_F(MotionTest, RegistryKeepsTheFirstMotionUnderAKeyAndResetsOnce) {
  SkinnedMeshRenderer* r = nullptr;
  auto n = MeshNode("Face", {"a", "b"}, r);
  ValueMotionMgr::Reset();
  EXPECT_TRUE(log.empty());  // empty registry: nothing logged
  auto first = std::make_shared<BlendShapeValueMotion>(r, "Face_a", 0);
  EXPECT_TRUE(ValueMotionMgr::AddMotion(first));
  // Same key but another shape index: the key alone decides what counts as a duplicate, and the
  // refused motion does not replace the stored one.
  EXPECT_FALSE(ValueMotionMgr::AddMotion(std::make_shared<BlendShapeValueMotion>(r, "Face_a", 1)));
  EXPECT_EQ(ValueMotionMgr::GetMotion("Face_a"), first.get());
  EXPECT_EQ(ValueMotionMgr::valueMotions.size(), 1u);
  ValueMotionMgr::Reset();
  EXPECT_EQ(ValueMotionMgr::GetMotion("Face_a"), nullptr);
  // The test's own shared pointer keeps the motion alive after the registry lets go, so its
  // cleared mesh reference can still be looked at.
  EXPECT_FALSE(first->meshRenderer);  // disposed
  // One entry from two Reset calls, since the first found the registry empty.
  EXPECT_EQ(std::count(log.begin(), log.end(), "LumoEditor：ValueMotionMgr--->Reset()"), 1);
}

// Counts its updates and disposals; the first update may register another motion.
class CountingMotion : public ValueMotionBase {
 public:
  CountingMotion(std::string motionKey, std::function<void()> onFirstUpdate = {})
      : ValueMotionBase(std::move(motionKey)), onFirstUpdate_(std::move(onFirstUpdate)) {}
  void OnUpdate() override {
    // The counter goes up before the callback runs, so the callback is called at most once, even
    // if it led back into OnUpdate.
    if (updates++ == 0 && onFirstUpdate_) onFirstUpdate_();
  }
  void Dispose() override { ++disposals; }
  int updates = 0;
  int disposals = 0;

 private:
  std::function<void()> onFirstUpdate_;
};

TEST_F(MotionTest, UpdateRunsInInsertionOrderIncludingMotionsAddedMeanwhileAndResetDisposesEachOnce) {
  auto late = std::make_shared<CountingMotion>("late");
  // The callback holds its own reference to the late motion and registers it while the manager is
  // in the middle of its update pass.
  auto first = std::make_shared<CountingMotion>("first", [late] { ValueMotionMgr::AddMotion(late); });
  auto second = std::make_shared<CountingMotion>("second");
  ValueMotionMgr::AddMotion(first);
  ValueMotionMgr::AddMotion(second);
  // The registry grows from two motions to three during this call, so the manager's loop has to
  // tolerate additions made by the motions it runs.
  ValueMotionMgr::OnUpdate();
  EXPECT_EQ(first->updates, 1);
  EXPECT_EQ(second->updates, 1);
  EXPECT_EQ(late->updates, 1);  // the count is read again on every step
  EXPECT_EQ(ValueMotionMgr::GetMotion("late"), late.get());
  EXPECT_EQ(ValueMotionMgr::GetMotion("First"), nullptr);  // keys are case-sensitive
  ValueMotionMgr::Reset();
  // The second Reset finds nothing to dispose, which keeps each disposal count and the number of
  // log entries at 1.
  ValueMotionMgr::Reset();
  for (auto* m : {first.get(), second.get(), late.get()}) EXPECT_EQ(m->disposals, 1) << m->GetKey();
  EXPECT_EQ(std::count(log.begin(), log.end(), "LumoEditor：ValueMotionMgr--->Reset()"), 1);
  ValueMotionMgr::OnUpdate();  // empty: nothing to do
  EXPECT_EQ(first->updates, 1);
}

TEST_F(MotionTest, RotationMotionKeepsPullingItsNodesBack) {
  auto head = Node::Create("Head");
  head->transform().SetLocalEulerAngles({0, 10, 0});
  TransformEulerAnglesValueMotion m(head.get(), "Head");
  EXPECT_FLOAT_EQ(m.lerpValue, 0.2f);
  m.OnUpdate();  // no target yet: the node is left alone
  EXPECT_NEAR(head->transform().localEulerAngles().y, 10.0f, 1e-4f);
  m.SetValue(Quaternion::Euler(0, 50, 0));
  // Each update covers a fifth of the remaining angle, so 60 updates shrink the 40 degree gap by
  // 0.8^60, to well under the 0.01 tolerance.
  for (int i = 0; i < 60; ++i) m.OnUpdate();
  EXPECT_NEAR(head->transform().localEulerAngles().y, 50.0f, 0.01f);
  head->transform().SetLocalEulerAngles({0, 0, 0});  // someone else turns it
  for (int i = 0; i < 60; ++i) m.OnUpdate();
  EXPECT_NEAR(head->transform().localEulerAngles().y, 50.0f, 0.01f);
  EXPECT_TRUE(m.isNewValue);  // never stops
}

// With several nodes, currValue is taken from the first one, but each step starts from the
// rotation the node itself has. Nodes that begin apart therefore meet only as they near the shared
// target.
TEST_F(MotionTest, RotationMotionTurnsEveryNodeFromItsOwnRotationAndStartsFromTheFirst) {
  auto a = Node::Create("Head");
  auto b = Node::Create("Head");
  a->transform().SetLocalEulerAngles({0, 0, 20});
  b->transform().SetLocalEulerAngles({40, 0, 0});
  TransformEulerAnglesValueMotion m(std::vector<Node*>{a.get(), b.get()}, "Head");
  EXPECT_NEAR(Quaternion::Angle(m.currValue, Quaternion::Euler(0, 0, 20)), 0.0f, 1e-3f);
  // Until SetValue is called the target equals the starting rotation, not the identity.
  EXPECT_NEAR(Quaternion::Angle(m.targetValue, m.currValue), 0.0f, 1e-3f);
  m.SetValue(Quaternion::Euler(0, 30, 0));
  m.OnUpdate();
  // One fifth of the way from each node's own rotation.
  EXPECT_NEAR(Quaternion::Angle(a->transform().localRotation(),
                                Quaternion::Slerp(Quaternion::Euler(0, 0, 20), Quaternion::Euler(0, 30, 0), 0.2f)),
              0.0f, 1e-3f);
  for (int i = 0; i < 80; ++i) m.OnUpdate();
  EXPECT_LT(Quaternion::Angle(a->transform().localRotation(), b->transform().localRotation()), 0.01f);
  auto parent = Node::Create("Neck");
  // Only this node gets a parent; the other has none, and SetParentAngle must cope with that mix.
  a->SetParent(parent.get());
  parent->transform().SetLocalEulerAngles({10, 20, 30});
  m.SetParentAngle(5);  // nodes with a parent: the parent's z is replaced, x and y kept
  EXPECT_NEAR(Quaternion::Angle(parent->transform().localRotation(), Quaternion::Euler(10, 20, 5)), 0.0f, 1e-3f);
  m.Dispose();
  b->transform().SetLocalEulerAngles({0, 0, 0});
  m.OnUpdate();  // disposed: inert
  // A motion that was still active would have turned this node a fifth of the way to 30 degrees,
  // about 6.
  EXPECT_LT(Quaternion::Angle(b->transform().localRotation(), Quaternion::identity()), 1e-3f);
}

TEST(BlendShapeNamesMapper, TableLookupsAndJawFanOut) {
  BlendShapeNamesMapper::Initialization();
  // Called twice on purpose: the tables must still hold 60 rows, not 120.
  BlendShapeNamesMapper::Initialization();
  EXPECT_EQ(BlendShapeNamesMapper::dict2.Count(), 60u);
  EXPECT_EQ(BlendShapeNamesMapper::dict3.Count(), 60u);
  EXPECT_EQ(BlendShapeNamesMapper::lsSpecialBlendShapeKeys.size(), 4u);
  // Pairs of avatar shape name and expected received key. The lookup runs one way: mouthClosed
  // gives mouthClose, while mouthClose itself is no avatar name and gives an empty string, as an
  // unknown name does.
  const std::pair<const char*, const char*> cases[] = {
      {"eyeBlinking_Left", "eyeBlink_L"}, {"eyeBlink_L", ""},           {"jawOpen", "jawOpen"},
      {"tongue_tongueOut", "tongueOut"},  {"teeth_jawLeft", "teeth_jawLeft"}, {"mouthClosed", "mouthClose"},
      {"mouthClose", ""},                 {"browDown_Right", "browDown_R"}, {"nothing", ""}};
  for (auto& [avatar, received] : cases) EXPECT_EQ(BlendShapeNamesMapper::GetIOSKey(avatar), received) << avatar;
  EXPECT_EQ(BlendShapeNamesMapper::GetSpecialBlendShapeKeys("jawOpen"),
            (std::vector<std::string>{"teeth_jawOpen", "tongue_jawOpen"}));
  EXPECT_FALSE(BlendShapeNamesMapper::GetSpecialBlendShapeKeys("mouthClose"));
  // The fan-out is a single level: a shape reached from jawOpen has no further shapes of its own.
  EXPECT_FALSE(BlendShapeNamesMapper::GetSpecialBlendShapeKeys("teeth_jawOpen"));
  // Rows 40, 49 and 55-60 are the differently spelled ones, in table order.
  EXPECT_EQ(BlendShapeNamesMapper::dict2.rows[39].second, "mouthClosed");
  EXPECT_EQ(BlendShapeNamesMapper::dict2.rows[48].second, "tongue_tongueOut");
  EXPECT_EQ(BlendShapeNamesMapper::dict2.rows[59].second, "eyeWide_Left");
}

}  // namespace
