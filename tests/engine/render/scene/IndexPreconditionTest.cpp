// Blend-shape and sub-mesh indexes out of range are programmer errors: fatal in tests, and
// answered with the documented safe value (and one logged line) in a release build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Precondition.h"
#include "engine/render/Mesh.h"
#include "engine/render/SkinnedMeshRenderer.h"

namespace engine {
namespace {

class IndexPreconditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style starts the test binary afresh for each death check instead of carrying
    // on in a plain fork, so threads already running in the parent cannot upset the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The flag outlives the fixture, so its value is saved before a test changes it, and TearDown
    // puts it back for the tests that follow.
    wasFatal_ = precondition::Fatal();
    mesh = std::make_shared<Mesh>();
    mesh->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->normals.assign(3, Vector3{0, 0, -1});
    mesh->indices = {0, 1, 2};
    // Only vertex 1 moves, and this is the mesh's one shape: index 0 is valid, while -1 and 1 are
    // the nearest indexes outside the range.
    const std::vector<Vector3> moved = {{0, 0, 0}, {0.5f, 0, 0}, {0, 0, 0}}, none(3);
    ASSERT_TRUE(mesh->AddBlendShape("jawOpen", moved, none));
    node = Node::Create("Face");
    renderer = node->AddComponent<SkinnedMeshRenderer>();
    renderer->SetSharedMesh(mesh);
  }
  void TearDown() override { precondition::SetFatalForTests(wasFatal_); }

  std::shared_ptr<Mesh> mesh;
  std::shared_ptr<Node> node;
  SkinnedMeshRenderer* renderer = nullptr;

 private:
  bool wasFatal_ = false;
};

// Each EXPECT_DEATH runs its statement in a child process, so the mesh and renderer here survive
// and the four checks can follow one another.
TEST_F(IndexPreconditionTest, OutOfRangeIndexStopsWithItsMessageWhenFatal) {
  precondition::SetFatalForTests(true);
  EXPECT_EQ(mesh->GetBlendShape(0).name, "jawOpen");
  EXPECT_DEATH(mesh->GetBlendShape(1), "blend-shape index out of range");
  EXPECT_DEATH(mesh->GetBlendShapeName(-1), "blend-shape index out of range");
  EXPECT_DEATH(renderer->SetBlendShapeWeight(1, 50.0f), "blend-shape index out of range");
  EXPECT_DEATH(renderer->GetBlendShapeWeight(-1), "blend-shape index out of range");
}

TEST_F(IndexPreconditionTest, OutOfRangeIndexGivesTheSafeValueOtherwise) {
  precondition::SetFatalForTests(false);
  std::vector<std::string> errors;
  // The callback writes to a local vector by reference, so it must be unsubscribed before that
  // vector goes out of scope.
  const auto token = Log::Subscribe([&](const std::string& message, const std::string&, LogType type) {
    if (type == LogType::Error) errors.push_back(message);
  });
  EXPECT_TRUE(mesh->GetBlendShape(5).name.empty());
  EXPECT_TRUE(mesh->GetBlendShape(5).vertices.empty());
  EXPECT_EQ(mesh->GetBlendShapeName(-1), "");
  renderer->SetBlendShapeWeight(1, 50.0f);
  EXPECT_EQ(renderer->GetBlendShapeWeight(1), 0.0f);
  renderer->SetBlendShapeWeight(0, 50.0f);  // in range: works as ever
  EXPECT_EQ(renderer->GetBlendShapeWeight(0), 50.0f);
  Log::Unsubscribe(token);
  // Five calls above fail but four messages are expected: the two GetBlendShape(5) calls share one
  // check, which logs only the first time.
  EXPECT_EQ(errors.size(), 4u) << "each failing call site logs once";
}

}  // namespace
}  // namespace engine
