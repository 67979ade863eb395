// The CPU deformer: incremental blend shapes agree with a full rebuild, sparse storage, and
// skinning with the bind poses.
#include <gtest/gtest.h>

#include <random>

#include "engine/render/Mesh.h"

namespace engine {
namespace {

std::shared_ptr<Mesh> RandomMesh(int vertices, int shapes, std::mt19937& rng) {
  auto mesh = std::make_shared<Mesh>();
  std::uniform_real_distribution<float> d(-1, 1);
  for (int v = 0; v < vertices; ++v) {
    mesh->vertices.push_back({d(rng), d(rng), d(rng)});
    mesh->normals.push_back({0, 0, -1});
  }
  for (int s = 0; s < shapes; ++s) {
    std::vector<Vector3> dp(vertices), dn(vertices);
    for (int v = s; v < vertices; v += 7) {  // each shape moves a seventh of the vertices
      dp[v] = {d(rng), d(rng), d(rng)};
      dn[v] = {d(rng) * 0.1f, 0, 0};
    }
    EXPECT_TRUE(mesh->AddBlendShape("s" + std::to_string(s), dp, dn));
  }
  return mesh;
}

TEST(MeshDeformerTest, IncrementalUpdatesMatchAFullEvaluation) {
  std::mt19937 rng(7);
  auto mesh = RandomMesh(500, 12, rng);
  EXPECT_EQ(mesh->GetBlendShape(0).vertices.size(), (500u + 6u) / 7u);  // sparse: only moved vertices
  MeshDeformer deformer;
  deformer.Reset(*mesh);
  std::vector<float> weights(12, 0.0f);
  std::uniform_real_distribution<float> w(0, 100);
  for (int frame = 0; frame < 3000; ++frame) {
    for (int k = 0; k < 3; ++k) weights[rng() % 12] = (rng() % 5 == 0) ? 0.0f : w(rng);
    deformer.ApplyBlendShapes(weights);
  }
  MeshDeformer fresh;
  fresh.Reset(*mesh);
  fresh.ApplyBlendShapes(weights);
  ASSERT_EQ(deformer.blended().size(), fresh.blended().size());
  for (std::size_t i = 0; i < fresh.blended().size(); ++i) EXPECT_NEAR(deformer.blended()[i], fresh.blended()[i], 1e-4f);
  EXPECT_GT(deformer.rebuilds(), 0);  // rounding is flushed now and then
  // Back to all zeros: exactly the base again.
  std::fill(weights.begin(), weights.end(), 0.0f);
  deformer.ApplyBlendShapes(weights);
  EXPECT_EQ(deformer.blended(), mesh->InterleavedBase());
  EXPECT_FALSE(deformer.ApplyBlendShapes(weights));  // nothing changed
}

TEST(MeshDeformerTest, SkinningBlendsBoneMatricesByWeight) {
  Mesh mesh;
  mesh.vertices = {{1, 0, 0}, {0, 2, 0}};
  mesh.normals = {{1, 0, 0}, {1, 0, 0}};
  mesh.boneWeights.resize(2);
  mesh.boneWeights[0].weight[0] = 1;
  mesh.boneWeights[1].boneIndex[0] = 0;
  mesh.boneWeights[1].boneIndex[1] = 1;
  mesh.boneWeights[1].weight[0] = 0.5f;
  mesh.boneWeights[1].weight[1] = 0.5f;
  mesh.bindPoses = {Matrix4x4::identity(), Matrix4x4::identity()};
  ASSERT_TRUE(mesh.Validate());
  MeshDeformer d;
  d.Reset(mesh);
  d.ApplyBlendShapes({});
  const Matrix4x4 bones[2] = {Matrix4x4::Translate({0, 0, 1}), Matrix4x4::Rotate(Quaternion::Euler(0, 0, 90))};
  d.ApplySkin(bones);
  const auto& s = d.skinned();
  EXPECT_NEAR(s[0], 1, 1e-5f);
  EXPECT_NEAR(s[2], 1, 1e-5f);
  // Half translated (0, 2, 1), half rotated by 90 degrees about z.
  const Vector3 rotated = Quaternion::Euler(0, 0, 90) * Vector3{0, 2, 0};
  EXPECT_NEAR(s[6], 0.5f * 0 + 0.5f * rotated.x, 1e-5f);
  EXPECT_NEAR(s[7], 0.5f * 2 + 0.5f * rotated.y, 1e-5f);
  EXPECT_NEAR(s[8], 0.5f * 1, 1e-5f);
}

TEST(MeshTest, BadGeometryIsRefusedWithAReason) {
  Mesh mesh;
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.indices = {0, 1, 3};
  EXPECT_FALSE(mesh.Validate());
  mesh.indices = {0, 1, 2};
  EXPECT_TRUE(mesh.Validate());
  // A weighted bone must have a bind pose; an unweighted slot's index is not looked at.
  mesh.boneWeights.resize(3);
  mesh.bindPoses = {Matrix4x4::identity()};
  mesh.boneWeights[2].boneIndex[3] = 1;
  EXPECT_TRUE(mesh.Validate());
  mesh.boneWeights[2].weight[3] = 0.5f;
  EXPECT_FALSE(mesh.Validate());
  mesh.boneWeights.clear();
  mesh.bindPoses.clear();
  std::vector<Vector3> shortDeltas(2);
  EXPECT_FALSE(mesh.AddBlendShape("bad", shortDeltas, {}));
  BlendShape unordered{"u", {2, 1}, {{0, 1, 0}, {0, 1, 0}}, {}};
  EXPECT_FALSE(mesh.AddSparseBlendShape(unordered));
  EXPECT_EQ(mesh.blendShapeCount(), 0);
}

}  // namespace
}  // namespace engine
