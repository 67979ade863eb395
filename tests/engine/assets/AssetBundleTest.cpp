// Bundles (GLB files): templates, conversion to engine space, quantized and meshopt data,
// WebP, sparse accessors, undecodable textures, bad files, async loads and unloading.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/BundleContent.h"
#include "engine/assets/GlbContainer.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"
#include "engine/render/Material.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/render/SceneTestUtil.h"

namespace engine {
namespace {

using lumo::rendertest::GlbFixture;

// A file that cannot be opened gives an empty vector instead of an error, so a caller that indexes
// the bytes has to check the size first.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using lumo::rendertest::LogCapture;

class AssetBundleTest : public lumo::rendertest::SceneGlTest {
 protected:
  // Steps frames until `done` or 10 s of wall time; returns the frames stepped.
  template <typename F>
  int StepUntil(F done) {
    // The deadline uses the steady clock, so a change of the system time cannot shorten or stretch
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int frames = 0;
    // The condition is tested before the first step, so one that already holds returns 0 frames.
    // Running into the deadline only ends the loop and reports nothing; the caller has to check
    // the condition again afterwards.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      Runtime::Get().Step();
      ++frames;
      // Sleeping between frames leaves processor time for other threads instead of spinning
      // through thousands of empty frames.
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return frames;
  }
};

// The index codec may start a triangle at another corner; the winding stays.
std::vector<std::uint32_t> CanonicalTriangles(std::vector<std::uint32_t> idx) {
  // Rotates each triangle until its smallest index comes first: (5, 7, 2) becomes (7, 2, 5) and
  // then (2, 5, 7), the same cyclic order and so the same winding. The comparisons are strict, so
  // a triangle with repeated indices still ends the loop. The triangles themselves are not sorted,
  // so two lists match only if they hold them in the same order.
  for (std::size_t i = 0; i + 2 < idx.size(); i += 3)
    while (idx[i] > idx[i + 1] || idx[i] > idx[i + 2]) std::rotate(&idx[i], &idx[i + 1], &idx[i + 3]);
  return idx;
}

// Returns null both when there is no node named "Body" and when that node has no skinned renderer,
// so one check at the caller covers both. The pointer is borrowed from the node and must not
// outlive it.
SkinnedMeshRenderer* BodyOf(Node& avatar) {
  Node* body = avatar.FindInSubtree("Body");
  return body ? body->GetComponent<SkinnedMeshRenderer>() : nullptr;
}

TEST_F(AssetBundleTest, SkinnedFixtureBecomesAnEngineNodeTree) {
  // The count is static and covers bundles of the whole process, so the tests compare it with the
  // value at their start and not with zero.
  const int before = AssetBundle::LoadedCount();
  auto bundle = AssetBundle::LoadFromFile(GlbFixture("skinned.glb"));
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(AssetBundle::LoadedCount(), before + 1);
  EXPECT_EQ(bundle->name(), "skinned");
  EXPECT_EQ(bundle->GetAllTemplateNames(), std::vector<std::string>{"skinned"});
  // An unknown template name is answered with null, and the bundle stays usable: the next call
  // loads the real one.
  EXPECT_EQ(bundle->LoadTemplate("nope"), nullptr);
  auto tmpl = bundle->LoadTemplate("skinned");
  ASSERT_NE(tmpl, nullptr);
  auto avatar = Instantiate(*tmpl);
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->name(), "skinned");
  ASSERT_NE(avatar->FindChild("Avatar/Root/Upper"), nullptr);
  EXPECT_EQ(avatar->FindChild("Avatar/Root/Upper")->transform().localPosition(), (Vector3{0, 1, 0}));

  SkinnedMeshRenderer* body = BodyOf(*avatar);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->blendShapeCount(), 2);
  EXPECT_EQ(body->GetBlendShapeName(0), "smile");
  EXPECT_EQ(body->GetBlendShapeIndex("blink"), 1);
  EXPECT_EQ(body->GetBlendShapeIndex("frown"), -1);
  // The order of the bones matters, not just their number: the vertex joint indices refer to
  // positions in this list.
  ASSERT_EQ(body->bones().size(), 2u);
  EXPECT_EQ(body->bones()[0].get()->name(), "Root");
  EXPECT_EQ(body->bones()[1].get()->name(), "Upper");
  EXPECT_EQ(body->rootBone()->name(), "Root");

  const Mesh& mesh = *body->sharedMesh();
  ASSERT_EQ(mesh.subMeshCount(), 2);  // body and badge primitives
  // The badge's 4 vertices follow the body's 45 in one shared vertex array, so index 45 below is
  // the first badge vertex.
  EXPECT_EQ(mesh.vertexCount(), 45 + 4);
  // The badge sits at glTF z = +0.05 (towards the viewer): engine z = -0.05.
  EXPECT_FLOAT_EQ(mesh.vertices[45].z, -0.05f);
  // The same flip of z applies to normals: a front that faced +z in glTF faces -z here.
  EXPECT_FLOAT_EQ(mesh.normals[0].z, -1.0f);
  // glTF uv (0, 1) at the bottom-left corner: engine uv (0, 0) (textures start at the bottom).
  EXPECT_FLOAT_EQ(mesh.uv[0].x, 0.0f);
  EXPECT_FLOAT_EQ(mesh.uv[0].y, 0.0f);
  // Winding: each triangle's front normal ((c-a) x (b-a)) matches the vertex normals.
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    // Example: a = (0,0,0), b = (1,0,0), c = (0,1,0) gives (0,1,0) x (1,0,0) = (0,0,-1), which
    // agrees with a normal of -z. Flipping z without swapping the winding would turn the sign and
    // make the dot product negative.
    const Vector3 a = mesh.vertices[mesh.indices[i]], b = mesh.vertices[mesh.indices[i + 1]],
                  c = mesh.vertices[mesh.indices[i + 2]];
    EXPECT_GT(Vector3::Dot(Vector3::Cross(c - a, b - a), mesh.normals[mesh.indices[i]]), 0.0f) << "triangle " << i / 3;
  }
  // Blend shapes are sparse: "smile" moves only the upper rows of the body and the badge.
  EXPECT_EQ(mesh.GetBlendShape(0).vertices.size(), 2u * 5u + 4u);
  EXPECT_EQ(mesh.GetBlendShape(1).vertices.size(), 4u);  // the foot's outer vertices

  const auto& materials = body->materials();
  // One material per submesh in the same order, so index 0 belongs to the body and index 1 to the
  // badge.
  ASSERT_EQ(materials.size(), 2u);
  ASSERT_NE(materials[0]->mainTexture(), nullptr);
  EXPECT_EQ(materials[0]->mainTexture()->width(), 8);
  EXPECT_EQ(materials[0]->mainTexture()->filterMode(), FilterMode::Point);
  EXPECT_EQ(materials[1]->renderState().blend, BlendMode::AlphaBlend);
  EXPECT_EQ(materials[1]->renderState().cull, CullMode::Off);
  EXPECT_EQ(materials[1]->renderQueue(), 3000);
  EXPECT_NEAR(materials[1]->color().a, 0.7f, 1e-6f);

  // The loaded count falls within this call, with no frame stepped in between, although the
  // destruction of instances waits for the end of the frame.
  bundle->Unload(true);
  EXPECT_EQ(AssetBundle::LoadedCount(), before);
}

// Loads the same model twice, plain and packed, and checks that packing changes storage but not
// the result. Vertices are compared index by index, so both files must keep them in the same
// order.
TEST_F(AssetBundleTest, QuantizedMeshoptCopyMatchesThePlainModel) {
  auto plain = AssetBundle::LoadFromFile(GlbFixture("skinned.glb"));
  auto packed = AssetBundle::LoadFromFile(GlbFixture("skinned_meshopt.glb"));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(packed, nullptr);
  auto a = Instantiate(*plain->LoadTemplate("skinned"));
  auto b = Instantiate(*packed->LoadTemplate("skinned_meshopt"));
  SkinnedMeshRenderer* ra = BodyOf(*a);
  SkinnedMeshRenderer* rb = BodyOf(*b);
  ASSERT_TRUE(ra && rb);
  const Mesh& ma = *ra->sharedMesh();
  const Mesh& mb = *rb->sharedMesh();
  ASSERT_EQ(ma.vertexCount(), mb.vertexCount());
  // Both sides are put into canonical form, since a direct comparison would fail on triangles that
  // merely start at another corner.
  EXPECT_EQ(CanonicalTriangles(ma.indices), CanonicalTriangles(mb.indices));
  for (int v = 0; v < ma.vertexCount(); ++v) {
    // Each attribute has a tolerance for its own rounding loss. Positions are left out here
    // because the packed mesh holds them before dequantization; they are compared after skinning
    // further down.
    EXPECT_NEAR(ma.normals[v].z, mb.normals[v].z, 0.02f);
    EXPECT_NEAR(ma.uv[v].y, mb.uv[v].y, 1e-4f);
    EXPECT_NEAR(ma.boneWeights[v].weight[1], mb.boneWeights[v].weight[1], 0.01f);
  }
  EXPECT_EQ(rb->GetBlendShapeName(0), "smile");
  // Same pose on both: smile fully on, the upper joint turned. The quantized copy keeps its
  // dequantization in the bind poses, so the skinned results agree.
  for (Node* root : {a.get(), b.get()}) {
    root->FindInSubtree("Upper")->transform().SetLocalRotation(Quaternion::Euler(0, 0, 30));
    // Weights run from 0 to 100, so this is the full shape. The second shape is set to 40 as well,
    // so that a mix of two shapes is compared and not just one.
    BodyOf(*root)->SetBlendShapeWeight(0, 100);
    BodyOf(*root)->SetBlendShapeWeight(1, 40);
    // Has to come after the pose and the weights are set, because deformedVertices() is read below
    // as this call leaves it.
    BodyOf(*root)->UpdateDeformation();
  }
  const auto& va = ra->deformedVertices();
  const auto& vb = rb->deformedVertices();
  ASSERT_EQ(va.size(), vb.size());
  // A vertex takes 6 floats with the position in the first three, hence the step of 6 and the
  // inner loop over 3 axes.
  for (std::size_t i = 0; i < va.size(); i += 6)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(va[i + k], vb[i + k], 2e-3f) << "vertex " << i / 6 << " axis " << k;
}

TEST_F(AssetBundleTest, WebpTextureAndSparseAccessorsLoad) {
  auto webp = AssetBundle::LoadFromFile(GlbFixture("webp.glb"));
  ASSERT_NE(webp, nullptr);
  auto quad = Instantiate(*webp->LoadTemplate("webp"));
  // This quad has no blend shapes, so it gets the plain renderer; the sparse quad below has one
  // and gets the skinned renderer.
  auto* r = quad->FindInSubtree("Quad")->GetComponent<MeshRenderer>();
  ASSERT_NE(r, nullptr);
  auto tex = std::dynamic_pointer_cast<Texture2D>(r->material()->mainTexture());
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width(), 8);
  // Row 0 is the bottom of the image, so y = 7 reads the top row of the 8-pixel texture. A picture
  // loaded upside down would swap the two colours.
  EXPECT_EQ(tex->GetPixel32(0, 7), (Color32{240, 140, 30, 255}));  // top half: orange squares
  EXPECT_EQ(tex->GetPixel32(1, 0), (Color32{40, 90, 220, 255}));   // bottom half: blue squares

  auto sparse = AssetBundle::LoadFromFile(GlbFixture("sparse.glb"));
  ASSERT_NE(sparse, nullptr);
  auto sq = Instantiate(*sparse->LoadTemplate("sparse"));
  auto* s = sq->FindInSubtree("Quad")->GetComponent<SkinnedMeshRenderer>();  // morph targets: skinned renderer
  ASSERT_NE(s, nullptr);
  const Mesh& mesh = *s->sharedMesh();
  EXPECT_FLOAT_EQ(mesh.vertices[0].x, -0.7f);  // the sparse substitution over dense data
  EXPECT_FLOAT_EQ(mesh.vertices[1].x, 0.5f);
  ASSERT_EQ(s->blendShapeCount(), 1);
  EXPECT_EQ(s->GetBlendShapeName(0), "raise");
  const BlendShape& raise = mesh.GetBlendShape(0);
  // Only the vertex that the shape moves is stored, so deltaPositions[0] belongs to vertex 2 and
  // not to vertex 0.
  ASSERT_EQ(raise.vertices, std::vector<std::uint32_t>{2});
  EXPECT_FLOAT_EQ(raise.deltaPositions[0].y, 0.5f);
  s->SetBlendShapeWeight(0, 50);
  s->UpdateDeformation();
  // Float 2 * 6 + 1 = 13 is the y of vertex 2. Its resting height is 0.5 and half of the 0.5 delta
  // adds 0.25, giving 0.75.
  EXPECT_FLOAT_EQ(s->deformedVertices()[2 * 6 + 1], 0.5f + 0.25f);
}

TEST_F(AssetBundleTest, JpegTexturesAndSkinsOfHundredsOfJointsLoad) {
  auto jpeg = AssetBundle::LoadFromFile(GlbFixture("jpeg.glb"));
  ASSERT_NE(jpeg, nullptr);
  auto quad = Instantiate(*jpeg->LoadTemplate("jpeg"));
  auto* quadRenderer = quad->FindInSubtree("Quad")->GetComponent<MeshRenderer>();
  ASSERT_NE(quadRenderer, nullptr);
  auto tex = std::dynamic_pointer_cast<Texture2D>(quadRenderer->material()->mainTexture());
  ASSERT_NE(tex, nullptr);
  const Color32 top = tex->GetPixel32(0, 7);
  // The tolerance of 40 absorbs JPEG loss, while the low blue value below still tells the orange
  // half from the blue one.
  EXPECT_NEAR(top.r, 240, 40);  // lossy, but the orange top stays at the top
  EXPECT_LT(top.b, 100);

  auto bundle = AssetBundle::LoadFromFile(GlbFixture("many_joints.glb"));
  ASSERT_NE(bundle, nullptr);
  auto strip = Instantiate(*bundle->LoadTemplate("many_joints"));
  ASSERT_NE(strip->FindInSubtree("Strip"), nullptr);
  auto* r = strip->FindInSubtree("Strip")->GetComponent<SkinnedMeshRenderer>();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->sharedMesh()->vertexCount(), 602);
  // 300 joints are more than an 8-bit index can address.
  ASSERT_EQ(r->bones().size(), 300u);
  EXPECT_EQ(r->bones()[299].get()->name(), "J299");
  r->UpdateDeformation();
  // Taken as a copy, because the second UpdateDeformation() changes the renderer's vertices and
  // the two states are compared afterwards.
  const std::vector<float> rest = r->deformedVertices();
  ASSERT_EQ(rest.size(), 602u * 6u);
  // The strip has 2 vertices per row, so 200 * 2 * 6 + 1 is the y of the first vertex in row 200.
  // A height of 2.0 there fits rows that are 0.01 apart.
  EXPECT_NEAR(rest[200 * 2 * 6 + 1], 2.0f, 1e-4f);  // bind pose: vertices where the mesh has them
  // Bending joint 150 moves the vertices of segments 150 and up, nothing below.
  strip->FindInSubtree("J150")->transform().SetLocalRotation(Quaternion::Euler(0, 0, 90));
  r->UpdateDeformation();
  const auto& bent = r->deformedVertices();
  // 12 floats make one row, so these compare x in row 100, below the bent joint. The match is
  // exact, with no tolerance, since nothing that feeds this row has changed.
  EXPECT_EQ(bent[100 * 12 + 0], rest[100 * 12 + 0]);
  // Row 250 lies about 100 rows, or 1 unit, above the joint, so a quarter turn moves it sideways
  // by roughly 1, well over the 0.5 asked for.
  EXPECT_GT(std::abs(bent[250 * 12 + 0] - rest[250 * 12 + 0]), 0.5f);
}

TEST_F(AssetBundleTest, TexturesOfOneImageEachGetItsPixels) {
  glb::Container c;
  std::string why;
  ASSERT_TRUE(glb::Parse(ReadBytes(GlbFixture("jpeg.glb")), &c, &why));
  auto json = nlohmann::json::parse(c.json);
  // Three textures now name the one image, which the file's own data still holds only once.
  json["textures"] = {{{"source", 0}}, {{"source", 0}}, {{"source", 0}}};
  std::string error;
  std::vector<std::string> warnings, imageErrors;
  auto content = ParseGlb(glb::Build(json.dump(), c.bin), &error, &warnings, &imageErrors);
  ASSERT_NE(content, nullptr) << error;
  ASSERT_EQ(content->images.size(), 1u);
  // Copied before CreateGpuAssets runs, so the expected bytes do not depend on what that call does
  // with the decoded image.
  const std::vector<std::uint8_t> pixels = content->images[0].rgba;
  ASSERT_FALSE(pixels.empty());
  CreateGpuAssets(*content);
  ASSERT_EQ(content->textures.size(), 3u);
  for (const auto& texture : content->textures) {
    ASSERT_NE(texture, nullptr);
    const auto raw = texture->GetRawTextureData();
    // With both end iterators given, std::equal also fails when the lengths differ, so a short or
    // empty read-back cannot pass.
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), pixels.begin(), pixels.end()));
  }
}

TEST_F(AssetBundleTest, UndecodableTexturesKeepTheBaseColourAndTheModelLoads) {
  struct Case {
    // Each case names a file, the base colour the material must keep, and a piece of text the log
    // line must contain.
    const char* file;
    Color base;
    const char* reason;
    bool corrupt;  // an error line; an unsupported format is a warning
  };
  for (const Case& c : {Case{"ktx2.glb", {0, 1, 0, 1}, "unsupported image format (image/ktx2)", false},
                        Case{"broken_png.glb", {0, 0, 1, 1}, "image 0: ", true},
                        Case{"zero_png.glb", {1, 0, 1, 1}, "image 0: ", true}}) {
    SCOPED_TRACE(c.file);
    // A new capture for each file, so the line counts below cover this load alone.
    LogCapture log;
    auto bundle = AssetBundle::LoadFromFile(GlbFixture(c.file));
    ASSERT_NE(bundle, nullptr);
    ASSERT_EQ(bundle->GetAllTemplateNames().size(), 1u);
    auto node = Instantiate(*bundle->LoadTemplate(bundle->GetAllTemplateNames()[0]));
    auto* r = node->FindInSubtree("Quad")->GetComponent<MeshRenderer>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->material()->mainTexture(), nullptr);
    EXPECT_EQ(r->material()->color(), c.base);
    // An undecodable image is reported as an error and an unsupported format as a warning. The sum
    // checked below then proves that the other list stayed empty.
    const auto& lines = c.corrupt ? log.errors : log.warnings;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log.errors.size() + log.warnings.size(), 1u);
    EXPECT_NE(lines[0].find("could not be decoded"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
  }
}

// Each input spoils one thing and leaves the rest valid, so the load gets as far as the check
// whose message is expected.
TEST_F(AssetBundleTest, BadFilesAreOneClearErrorAndNoBundle) {
  const auto good = ReadBytes(GlbFixture("skinned.glb"));
  ASSERT_GT(good.size(), 100u);
  auto garbageJson = good;
  std::uint32_t jsonLength;
  // A GLB starts with a 12-byte header, then the JSON chunk's length at byte 12, its type at 16
  // and its text at 20. Only the text is overwritten, so the container still parses and the
  // failure comes from the JSON.
  std::memcpy(&jsonLength, &garbageJson[12], 4);
  std::memset(&garbageJson[20], '#', jsonLength);
  auto lyingLength = good;
  // Bytes 8 to 11 hold the total length in little-endian order. Setting the two low bytes to 0xFF
  // makes the header claim more bytes than the buffer has.
  lyingLength[8] = 0xFF;
  lyingLength[9] = 0xFF;
  auto badChunk = good;
  badChunk[12] = 0xFF;  // JSON chunk length far past the end
  badChunk[13] = 0xFF;
  badChunk[14] = 0xFF;
  // Valid glTF JSON but without the binary container around it, so it is rejected for its missing
  // GLB header.
  const std::string text = "{\"asset\":{\"version\":\"2.0\"}}";
  const auto draco = glb::Build(
      R"({"asset":{"version":"2.0"},"extensionsUsed":["KHR_draco_mesh_compression"],)"
      R"("extensionsRequired":["KHR_draco_mesh_compression"],"nodes":[{"name":"a"}],"scenes":[{"nodes":[0]}]})",
      {});
  // A buffer in another file: a bundle never reads files beside (or outside) itself.
  const auto external = glb::Build(
      R"({"asset":{"version":"2.0"},"buffers":[{"uri":"/etc/hostname","byteLength":4}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":4}],"nodes":[{"name":"a"}],"scenes":[{"nodes":[0]}]})",
      {});
  // A meshopt file whose first compressed stream has a wrong header byte.
  std::vector<std::uint8_t> meshoptBroken;
  {
    glb::Container c;
    std::string why;
    ASSERT_TRUE(glb::Parse(ReadBytes(GlbFixture("skinned_meshopt.glb")), &c, &why));
    const auto json = nlohmann::json::parse(c.json);
    for (const auto& view : json["bufferViews"])
      if (view.contains("extensions")) {
        // The extension's byteOffset counts from the start of the binary chunk, so it indexes
        // c.bin directly. The JSON stays as it was, and one spoiled stream is enough.
        c.bin[view["extensions"]["EXT_meshopt_compression"]["byteOffset"].get<std::size_t>()] = 0x00;
        break;
      }
    meshoptBroken = glb::Build(c.json, c.bin);
  }
  // Sparse values at a negative offset into a view at the start of the buffer: the offset must
  // not wrap the bounds check into a read before the buffer.
  std::vector<std::uint8_t> sparseNegativeOffset;
  {
    glb::Container c;
    std::string why;
    ASSERT_TRUE(glb::Parse(ReadBytes(GlbFixture("sparse.glb")), &c, &why));
    auto json = nlohmann::json::parse(c.json);
    // One triple of floats is 12 bytes. Taken as an unsigned number, -12 plus 12 wraps to 0, which
    // a check of the end position alone would accept.
    for (auto& accessor : json["accessors"])
      if (accessor.contains("sparse")) accessor["sparse"]["values"] = {{"bufferView", 0}, {"byteOffset", -12}};
    sparseNegativeOffset = glb::Build(json.dump(), c.bin);
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", {}, "not a GLB file"},
      {"json text", std::vector<std::uint8_t>(text.begin(), text.end()), "not a GLB file"},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2), "truncated GLB"},
      {"header length", lyingLength, "truncated GLB"},
      {"chunk length", badChunk, "truncated GLB"},
      {"garbage json", garbageJson, "invalid glTF"},
      {"draco", draco, "unsupported required extension KHR_draco_mesh_compression"},
      {"meshopt stream", meshoptBroken, "meshoptimizer could not decode"},
      {"external buffer", external, "refers to the external file '/etc/hostname'"},
      {"sparse offset", sparseNegativeOffset, "accessor data runs past buffer view"},
  };
  // Taken before the whole series and compared after it, so a failed load that still registered a
  // bundle would show in the count.
  const int before = AssetBundle::LoadedCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(AssetBundle::LoadFromMemory(c.bytes, "bad.bundle"), nullptr);
    // Exactly one error: a failure that is logged at two levels of the loader would break this as
    // surely as a silent one.
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("cannot load 'bad.bundle'"), std::string::npos) << log.errors[0];
    EXPECT_NE(log.errors[0].find(c.reason), std::string::npos) << log.errors[0];
  }
  LogCapture log;
  // The missing file goes through LoadFromFile, as the reason comes from opening the path and not
  // from parsing bytes.
  EXPECT_EQ(AssetBundle::LoadFromFile("/nonexistent/girl01.bundle"), nullptr);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_NE(log.errors[0].find("no such file"), std::string::npos);
  EXPECT_EQ(AssetBundle::LoadedCount(), before);
}

// The decoded streams go to buffer 0, which a file may not declare at all.
// Node weights come from the file: more of them than the mesh has blend shapes are dropped,
// and the ones that fit still apply.
TEST_F(AssetBundleTest, NodeWithMoreWeightsThanBlendShapesLoads) {
  glb::Container c;
  std::string why;
  ASSERT_TRUE(glb::Parse(ReadBytes(GlbFixture("skinned.glb")), &c, &why));
  auto json = nlohmann::json::parse(c.json);
  for (auto& node : json["nodes"])
    if (node.contains("mesh")) node["weights"] = {0.25, 0.5, 0.75, 1.0};
  LogCapture log;
  auto bundle = AssetBundle::LoadFromMemory(glb::Build(json.dump(), c.bin), "extraweights.bundle");
  ASSERT_NE(bundle, nullptr);
  ASSERT_FALSE(bundle->GetAllTemplateNames().empty());
  auto tmpl = bundle->LoadTemplate(bundle->GetAllTemplateNames().front());
  ASSERT_NE(tmpl, nullptr);
  auto avatar = Instantiate(*tmpl);
  ASSERT_NE(avatar, nullptr);
  SkinnedMeshRenderer* body = BodyOf(*avatar);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->blendShapeCount(), 2);
  // The file gives weights from 0 to 1 and the engine uses 0 to 100, so 0.25 becomes 25 and 0.5
  // becomes 50.
  EXPECT_FLOAT_EQ(body->GetBlendShapeWeight(0), 25.0f);
  EXPECT_FLOAT_EQ(body->GetBlendShapeWeight(1), 50.0f);
  EXPECT_TRUE(log.errors.empty()) << (log.errors.empty() ? "" : log.errors[0]);
  Node::Destroy(avatar.get());
  bundle->Unload(true);
}

TEST_F(AssetBundleTest, MeshoptFileThatDeclaresNoBufferLoadsFromItsBinChunk) {
  glb::Container c;
  std::string why;
  ASSERT_TRUE(glb::Parse(ReadBytes(GlbFixture("skinned_meshopt.glb")), &c, &why));
  auto json = nlohmann::json::parse(c.json);
  // Empties the list of buffers while the binary chunk stays in place, so the buffer views refer
  // to a buffer that the JSON no longer declares.
  json["buffers"] = nlohmann::json::array();
  LogCapture log;
  auto bundle = AssetBundle::LoadFromMemory(glb::Build(json.dump(), c.bin), "nobuffers.bundle");
  // Checked before the null test, so that a failed load prints its logged reason before the
  // assertion ends the test.
  EXPECT_TRUE(log.errors.empty()) << (log.errors.empty() ? "" : log.errors[0]);
  ASSERT_NE(bundle, nullptr);
  EXPECT_FALSE(bundle->GetAllTemplateNames().empty());
  bundle->Unload(true);
}

TEST_F(AssetBundleTest, AsyncLoadsCompleteOnLaterFrames) {
  Runtime::Get().Step();
  const std::int64_t start = Time::frameCount();
  auto request = AssetBundle::LoadFromFileAsync(GlbFixture("skinned.glb"));
  // Completion is delivered while a frame is stepped, so the request is still pending here however
  // small the file is.
  EXPECT_FALSE(request->isDone());
  std::int64_t doneFrame = -1;
  // The callback writes to a local by reference, so that variable has to live until the request is
  // done; the wait below happens in the same scope.
  request->OnCompleted([&] { doneFrame = Time::frameCount(); });
  StepUntil([&] { return request->isDone(); });
  ASSERT_TRUE(request->isDone());
  // doneFrame starts at -1, so this fails both when the callback never ran and when it ran in the
  // starting frame.
  EXPECT_GT(doneFrame, start);
  ASSERT_NE(request->assetBundle(), nullptr);
  EXPECT_TRUE(request->error().empty());

  auto bundle = request->assetBundle();
  const std::int64_t templateStart = Time::frameCount();
  auto tmplRequest = bundle->LoadTemplateAsync("skinned");
  EXPECT_FALSE(tmplRequest->isDone());
  // One step is enough for a template of a bundle that is already loaded, so no waiting loop is
  // needed.
  Runtime::Get().Step();
  ASSERT_TRUE(tmplRequest->isDone());
  EXPECT_GT(Time::frameCount(), templateStart);
  ASSERT_NE(tmplRequest->result(), nullptr);
  EXPECT_EQ(tmplRequest->result()->name(), "skinned");

  auto missing = bundle->LoadTemplateAsync("other");
  Runtime::Get().Step();
  // An unknown name completes like any other request, with a null result, so code that waits for
  // it does not hang.
  ASSERT_TRUE(missing->isDone());
  EXPECT_EQ(missing->result(), nullptr);

  // From memory, and a failure: both complete (no bundle for the failure, with its reason).
  auto fromMemory = AssetBundle::LoadFromMemoryAsync(ReadBytes(GlbFixture("sparse.glb")), "https://host/x/sparse.bundle");
  auto failing = AssetBundle::LoadFromFileAsync("/nonexistent/a.bundle");
  // Both requests are pending at once, and the wait ends only when the slower one is done.
  StepUntil([&] { return fromMemory->isDone() && failing->isDone(); });
  ASSERT_NE(fromMemory->assetBundle(), nullptr);
  // The name is the last part of the given path without its extension: x/sparse.bundle becomes
  // "sparse".
  EXPECT_EQ(fromMemory->assetBundle()->name(), "sparse");
  EXPECT_EQ(failing->assetBundle(), nullptr);
  EXPECT_NE(failing->error().find("no such file"), std::string::npos);
  bundle->Unload(true);
  fromMemory->assetBundle()->Unload(true);
}

TEST_F(AssetBundleTest, UnloadKeepsOrDestroysWhatWasMade) {
  const int before = AssetBundle::LoadedCount();
  auto bundle = AssetBundle::LoadFromFile(GlbFixture("skinned.glb"));
  ASSERT_NE(bundle, nullptr);
  auto tmpl = bundle->LoadTemplate("skinned");
  // A weak handle lets the test see whether the node still exists without keeping it alive itself.
  Weak<Node> kept(Instantiate(*tmpl));
  // With false the bundle gives up its templates and its place in the count, but the instance and
  // the mesh and texture it uses remain.
  bundle->Unload(false);
  EXPECT_FALSE(bundle->isLoaded());
  EXPECT_EQ(AssetBundle::LoadedCount(), before);
  EXPECT_EQ(bundle->LoadTemplate("skinned"), nullptr);
  EXPECT_TRUE(bundle->GetAllTemplateNames().empty());
  // Destruction takes effect at the end of a frame, so without this step the check of kept would
  // pass even for a node already marked for removal.
  Runtime::Get().Step();
  ASSERT_TRUE(kept);
  SkinnedMeshRenderer* body = BodyOf(*kept.get());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->sharedMesh()->vertexCount(), 49);
  ASSERT_NE(body->materials()[0]->mainTexture(), nullptr);

  auto second = AssetBundle::LoadFromFile(GlbFixture("skinned.glb"));
  Weak<Node> doomed(Instantiate(*second->LoadTemplate("skinned")));
  // The new bundle counts its own instances only: the one kept from the first bundle is not
  // included.
  EXPECT_EQ(second->liveInstanceCount(), 1);
  second->Unload(true);
  Runtime::Get().Step();  // destroys are deferred to the end of the frame
  EXPECT_FALSE(doomed);
  // Unload(true) destroys what its own bundle made, so the instance of the first bundle survives
  // although both came from the same file.
  EXPECT_TRUE(kept);
  EXPECT_EQ(AssetBundle::LoadedCount(), before);
}

}  // namespace
}  // namespace engine
