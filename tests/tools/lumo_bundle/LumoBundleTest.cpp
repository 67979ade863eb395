// lumo-bundle on synthetic avatars of the kinds it meets (bare head scan, skinned full body,
// anime face with eye primitives, Mixamo .gltf): the bundle loads through the engine with the
// template named like it, the rig nodes exist where the module looks for them and turn the
// right vertices, shape names are mapped, the report tells driven from undriven names, and
// bad input fails with a reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/GlbContainer.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "tests/tools/lumo_bundle/SyntheticAvatars.h"
#include "tools/lumo-bundle/BundlePacker.h"
#include "tools/lumo-bundle/GltfFile.h"
#include "tools/lumo-bundle/Placement.h"
#include "tools/lumo-bundle/ShapeNames.h"

namespace lumo::bundle {
namespace {

using engine::Node;
using engine::Quaternion;
using engine::Vector3;
namespace fs = std::filesystem;

// ---- shape names ----

struct NameCase {
  const char* shape;
  MeshKind kind;
  const char* expected;
};

TEST(ShapeNames, MapsTheUsualSpellingsToAvatarNames) {
  const NameCase cases[] = {
      {"eyeBlink_L", MeshKind::Face, "eyeBlinking_Left"},   {"eyeBlinkLeft", MeshKind::Face, "eyeBlinking_Left"},
      {"EyeBlinkLeft", MeshKind::Face, "eyeBlinking_Left"}, {"EYEBLINK_R", MeshKind::Face, "eyeBlinking_Right"},
      {"blendShape1.eyeBlinkLeft", MeshKind::Face, "eyeBlinking_Left"},
      {"eyeBlinking_Left", MeshKind::Face, "eyeBlinking_Left"},
      {"mouthClose", MeshKind::Face, "mouthClosed"},        {"tongueOut", MeshKind::Teeth, "tongue_tongueOut"},
      {"browDownRight", MeshKind::Face, "browDown_Right"},  {"eyeWideLeft", MeshKind::Face, "eyeWide_Left"},
      {"mouthSmileLeft", MeshKind::Face, "mouthSmile_L"},   {"eyeLookIn_R", MeshKind::Face, "eyeLookIn_R"},
      {"cheekPuff", MeshKind::Face, "cheekPuff"},           {"jawOpen", MeshKind::Face, "jawOpen"},
      {"jawOpen", MeshKind::Teeth, "teeth_jawOpen"},        {"JawLeft", MeshKind::Tongue, "tongue_jawLeft"},
      {"teeth_jawOpen", MeshKind::Face, "teeth_jawOpen"},   {"mouthClose", MeshKind::Teeth, "mouthClosed"},
      {"Fcl_ALL_Joy", MeshKind::Face, ""},                  {"eyeBlink", MeshKind::Face, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MapShapeName(c.shape, c.kind), c.expected) << c.shape;
  EXPECT_EQ(KindFromName("Wolf3D_Teeth", ""), MeshKind::Teeth);
  EXPECT_EQ(KindFromName("", "tongue_geo"), MeshKind::Tongue);
  EXPECT_EQ(KindFromName("Wolf3D_Head", "Wolf3D_Head"), MeshKind::Face);
  EXPECT_EQ(ReceivedNames().size(), 60u);
}

// ---- packing ----

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::json BundleJson(const std::string& path) {
  engine::glb::Container c;
  std::string error;
  if (!engine::glb::Parse(ReadBytes(path), &c, &error)) return {};
  return nlohmann::json::parse(c.json);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<Vector3> WorldVertices(Node* node) {
  std::vector<Vector3> out;
  const auto& t = node->transform();
  if (auto* s = node->GetComponent<engine::SkinnedMeshRenderer>()) {
    s->UpdateDeformation();
    const auto& d = s->deformedVertices();
    for (std::size_t i = 0; i + 5 < d.size(); i += 6) out.push_back(t.TransformPoint({d[i], d[i + 1], d[i + 2]}));
  } else if (auto* r = node->GetComponent<engine::MeshRenderer>()) {
    for (const Vector3& v : r->mesh()->vertices) out.push_back(t.TransformPoint(v));
  }
  return out;
}

float MaxMove(const std::vector<Vector3>& a, const std::vector<Vector3>& b) {
  float m = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const Vector3 d = a[i] - b[i];
    m = std::max(m, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }
  return a.size() == b.size() ? m : 1e9f;
}

Vector3 Centroid(const std::vector<Vector3>& v) {
  Vector3 c;
  for (const Vector3& p : v) c += p;
  return v.empty() ? c : c / float(v.size());
}

bool IsUnder(const Node* node, const Node* ancestor) {
  for (const Node* p = node ? node->parent() : nullptr; p; p = p->parent())
    if (p == ancestor) return true;
  return false;
}

// The first node with a renderer in the subtree (the node itself included).
Node* FirstRendererIn(Node* node) {
  if (node->GetComponent<engine::MeshRenderer>() || node->GetComponent<engine::SkinnedMeshRenderer>()) return node;
  for (const auto& c : node->children())
    if (Node* r = FirstRendererIn(c.get())) return r;
  return nullptr;
}

void CollectRenderers(Node* node, std::vector<Node*>* out) {
  if (node->GetComponent<engine::MeshRenderer>() || node->GetComponent<engine::SkinnedMeshRenderer>()) out->push_back(node);
  for (const auto& c : node->children()) CollectRenderers(c.get(), out);
}

// A copy of a GLB with its JSON changed by `edit`.
std::vector<std::uint8_t> EditJson(const std::vector<std::uint8_t>& glb, const std::function<void(nlohmann::json&)>& edit) {
  engine::glb::Container c;
  std::string error;
  if (!engine::glb::Parse(glb, &c, &error)) return {};
  nlohmann::json root = nlohmann::json::parse(c.json);
  edit(root);
  return engine::glb::Build(root.dump(), c.bin);
}

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Log::SetConsoleEnabled(false);
    engine::Runtime::Get().ResetForTests();
    engine::SceneManager::NewEmptyScene("Test");
    dir_ = fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_bundle" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    root_.reset();
    if (bundle_) bundle_->Unload(true);
    bundle_.reset();
    engine::Runtime::Get().ResetForTests();
  }

  // Packs `bytes` (written as IN) under --name `name`; the report is kept in report_.
  bool PackBytes(const std::vector<std::uint8_t>& bytes, const std::string& name, std::map<std::string, std::string> rig = {},
                 const std::string& file = "in.glb") {
    const std::string in = (dir_ / file).string();
    EXPECT_TRUE(testing::WriteFile(in, bytes));
    return PackFile(in, name, std::move(rig));
  }
  bool PackFile(const std::string& in, const std::string& name, std::map<std::string, std::string> rig = {}) {
    PackOptions o{in, (dir_ / "out").string(), name, std::move(rig)};
    report_ = {};
    error_.clear();
    const bool ok = Pack(o, &report_, &error_);
    text_ = ok ? FormatReport(report_, true) : "";
    return ok;
  }

  // Loads the bundle through the engine and instantiates the template named like it.
  Node* Load(const std::string& expectedFile) {
    const std::string path = (dir_ / "out" / expectedFile).string();
    EXPECT_EQ(report_.output, path);
    bundle_ = engine::AssetBundle::LoadFromFile(path);
    if (!bundle_) return nullptr;
    const std::string stem = fs::path(expectedFile).stem().string();
    EXPECT_EQ(bundle_->GetAllTemplateNames(), std::vector<std::string>{stem});
    auto tmpl = bundle_->LoadTemplate(stem);
    if (!tmpl) return nullptr;
    root_ = engine::Instantiate(*tmpl);
    return root_.get();
  }

  Node* Rig(const char* name) { return root_ ? root_->FindInSubtree(name) : nullptr; }

  // The module finds Head, Neck and the eyes under Chest, and Spine / Spine1 / Neck under
  // BNBip001; the head turns the eyes with it.
  void ExpectRigLayout() {
    Node* chest = Rig("Chest");
    ASSERT_NE(chest, nullptr) << text_;
    for (const char* n : {"Neck", "Head", "Eye_L", "Eye_R"}) EXPECT_TRUE(IsUnder(Rig(n), chest)) << n << "\n" << text_;
    EXPECT_TRUE(IsUnder(Rig("Head"), Rig("Neck"))) << text_;
    EXPECT_TRUE(IsUnder(Rig("Eye_L"), Rig("Head"))) << text_;
    EXPECT_TRUE(IsUnder(Rig("Eye_R"), Rig("Head"))) << text_;
    Node* hips = Rig("BNBip001");
    ASSERT_NE(hips, nullptr) << text_;
    for (const char* n : {"Spine", "Spine1", "Chest", "Neck"}) EXPECT_TRUE(IsUnder(Rig(n), hips)) << n << "\n" << text_;
  }

  // Turning Head moves `head`'s vertices; turning Eye_L turns `leftEye` about its centre and
  // leaves `rightEye` alone.
  void ExpectRigTurns(Node* head, Node* leftEye, Node* rightEye) {
    ASSERT_TRUE(head && leftEye && rightEye) << text_;
    const auto head0 = WorldVertices(head), left0 = WorldVertices(leftEye), right0 = WorldVertices(rightEye);
    ASSERT_FALSE(head0.empty());
    EXPECT_GT(Centroid(left0).x, Centroid(right0).x) << "Eye_L must be the model's left (+x)";

    Rig("Eye_L")->transform().SetLocalRotation(Quaternion::Euler(20, 25, 0));
    const auto left1 = WorldVertices(leftEye), right1 = WorldVertices(rightEye), head1 = WorldVertices(head);
    EXPECT_GT(MaxMove(left0, left1), 0.002f) << "turning Eye_L must turn the left eye\n" << text_;
    const Vector3 c0 = Centroid(left0), c1 = Centroid(left1);
    EXPECT_LT(std::fabs(c0.x - c1.x) + std::fabs(c0.y - c1.y) + std::fabs(c0.z - c1.z), 0.002f)
        << "the left eye must turn about its own centre";
    EXPECT_LT(MaxMove(right0, right1), 1e-5f);
    EXPECT_LT(MaxMove(head0, head1), 1e-5f);
    Rig("Eye_L")->transform().SetLocalRotation(Quaternion::identity());

    Rig("Head")->transform().SetLocalRotation(Quaternion::Euler(0, 0, 30));
    EXPECT_GT(MaxMove(head0, WorldVertices(head)), 0.02f) << "turning Head must turn the head\n" << text_;
    EXPECT_GT(MaxMove(left0, WorldVertices(leftEye)), 0.02f) << "the eyes turn with the head";
    Rig("Head")->transform().SetLocalRotation(Quaternion::identity());
  }

  fs::path dir_;
  PackReport report_;
  std::string error_, text_;
  std::shared_ptr<engine::AssetBundle> bundle_;
  std::shared_ptr<Node> root_;
};

TEST_F(PackTest, BareHeadScanQuantizedAndMeshoptGetsABuiltRig) {
  ASSERT_TRUE(PackBytes(testing::HeadScanGlb(), "HeadScan")) << error_;
  EXPECT_NE(text_.find("eyes guessed from geometry"), std::string::npos) << text_;
  ASSERT_NE(Load("headscan.bundle"), nullptr);
  ExpectRigLayout();

  // Head = the largest mesh; the eyes are the meshes under the eye pivots.
  std::vector<Node*> renderers;
  CollectRenderers(root_.get(), &renderers);
  ASSERT_EQ(renderers.size(), 4u);
  Node* head = *std::max_element(renderers.begin(), renderers.end(),
                                 [](Node* a, Node* b) { return WorldVertices(a).size() < WorldVertices(b).size(); });
  ExpectRigTurns(head, FirstRendererIn(Rig("Eye_L")), FirstRendererIn(Rig("Eye_R")));

  auto* shapes = head->GetComponent<engine::SkinnedMeshRenderer>();
  ASSERT_NE(shapes, nullptr);
  for (const char* n : {"eyeBlinking_Left", "eyeBlinking_Right", "jawOpen", "mouthClosed", "browDown_Left", "mouthSmile_L"})
    EXPECT_GE(shapes->GetBlendShapeIndex(n), 0) << n;
  EXPECT_GE(shapes->GetBlendShapeIndex("Expression_Happy"), 0) << "unknown names are kept";

  EXPECT_TRUE(Contains(report_.driven, "eyeBlink_L"));
  EXPECT_TRUE(Contains(report_.driven, "jawOpen"));
  EXPECT_TRUE(Contains(report_.driven, "mouthClose"));
  EXPECT_EQ(report_.zeroOnly, std::vector<std::string>{"cheekPuff"});
  EXPECT_TRUE(Contains(report_.undriven, "tongueOut"));
  EXPECT_EQ(report_.driven.size() + report_.zeroOnly.size() + report_.undriven.size(), 60u);
  EXPECT_NE(text_.find("Expression_Happy"), std::string::npos) << "unknown names are reported";

  // Decoded and self-contained: no meshopt left; the quantized attributes stay declared.
  const auto json = BundleJson(report_.output);
  EXPECT_EQ(json["buffers"].size(), 1u);
  EXPECT_EQ(json.dump().find("EXT_meshopt_compression"), std::string::npos);
  EXPECT_NE(json["extensionsRequired"].dump().find("KHR_mesh_quantization"), std::string::npos);
}

TEST_F(PackTest, HeadMeshNodeCalledHeadMakesWayForThePivot) {
  // A mesh node named "Head" is geometry: turning it would swing the head about the scene
  // origin. The built pivot takes the name; the mesh keeps turning with it.
  ASSERT_TRUE(PackBytes(testing::HeadScanGlb("Head"), "scan2")) << error_;
  ASSERT_NE(Load("scan2.bundle"), nullptr);
  ExpectRigLayout();
  Node* head = Rig("Head_orig");
  ASSERT_NE(head, nullptr) << text_;
  EXPECT_TRUE(IsUnder(head, Rig("Head")));
  EXPECT_EQ(Rig("Head")->GetComponent<engine::SkinnedMeshRenderer>(), nullptr);
  ExpectRigTurns(head, FirstRendererIn(Rig("Eye_L")), FirstRendererIn(Rig("Eye_R")));
}

TEST_F(PackTest, FullBodySkinnedAvatarIsRenamedInPlace) {
  ASSERT_TRUE(PackBytes(testing::FullBodyGlb(), "Avatar_Full")) << error_;
  ASSERT_NE(Load("avatar_full.bundle"), nullptr);
  ExpectRigLayout();
  EXPECT_EQ(Rig("Spine2"), nullptr) << "Spine2 became Chest";
  EXPECT_NE(Rig("Head_T"), nullptr) << "HeadTop_End became Head_T";
  EXPECT_NE(text_.find("'Hips' (guessed"), std::string::npos) << text_;
  ExpectRigTurns(Rig("Wolf3D_Head"), Rig("EyeLeft"), Rig("EyeRight"));

  auto* teeth = Rig("Wolf3D_Teeth")->GetComponent<engine::SkinnedMeshRenderer>();
  ASSERT_NE(teeth, nullptr);
  for (const char* n : {"teeth_jawOpen", "teeth_jawForward", "teeth_jawLeft", "teeth_jawRight", "tongue_tongueOut", "mouthClosed"})
    EXPECT_GE(teeth->GetBlendShapeIndex(n), 0) << n;
  EXPECT_GE(Rig("EyeLeft")->GetComponent<engine::SkinnedMeshRenderer>()->GetBlendShapeIndex("eyeLookIn_L"), 0);
  EXPECT_GE(Rig("Wolf3D_Head")->GetComponent<engine::SkinnedMeshRenderer>()->GetBlendShapeIndex("eyeBlinking_Left"), 0);

  // 52 coefficients less the all-zero cheekPuff, plus the four teeth jaw names; the tongue's
  // own jaw shapes do not exist (it shares the teeth mesh).
  EXPECT_EQ(report_.driven.size(), 55u) << text_;
  EXPECT_EQ(report_.zeroOnly, std::vector<std::string>{"cheekPuff"});
  EXPECT_EQ(report_.undriven,
            (std::vector<std::string>{"tongue_jawOpen", "tongue_jawForward", "tongue_jawLeft", "tongue_jawRight"}));
}

TEST_F(PackTest, AnimeFaceEyePrimitivesGetTheirOwnPivotsAndWebpStays) {
  ASSERT_TRUE(PackBytes(testing::AnimeGlb(), "anime")) << error_;
  ASSERT_NE(Load("anime.bundle"), nullptr);
  ExpectRigLayout();
  Node* face = Rig("Face");
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(IsUnder(face, Rig("Head"))) << "the face hangs under the renamed head joint";
  ExpectRigTurns(face, FirstRendererIn(Rig("Eye_L")), FirstRendererIn(Rig("Eye_R")));

  auto* shapes = face->GetComponent<engine::SkinnedMeshRenderer>();
  ASSERT_NE(shapes, nullptr);
  for (const char* n : {"eyeBlinking_Left", "eyeBlinking_Right", "jawOpen", "mouthClosed", "tongue_tongueOut", "Fcl_ALL_Joy"})
    EXPECT_GE(shapes->GetBlendShapeIndex(n), 0) << n;
  EXPECT_TRUE(Contains(report_.driven, "tongueOut"));
  EXPECT_NE(text_.find("Fcl_ALL_Joy"), std::string::npos);
  // The split-off eyes keep only the shapes that move them (none here).
  EXPECT_EQ(FirstRendererIn(Rig("Eye_L"))->GetComponent<engine::SkinnedMeshRenderer>(), nullptr);
  EXPECT_TRUE(report_.inertShapes.empty()) << text_;

  const auto json = BundleJson(report_.output);
  EXPECT_NE(json["extensionsUsed"].dump().find("EXT_texture_webp"), std::string::npos);
  ASSERT_TRUE(json["textures"][0]["extensions"].contains("EXT_texture_webp")) << json["textures"].dump();
  const int image = json["textures"][0]["extensions"]["EXT_texture_webp"]["source"];
  EXPECT_EQ(json["images"][image]["mimeType"], "image/webp");
  engine::glb::Container c;
  std::string error;
  ASSERT_TRUE(engine::glb::Parse(ReadBytes(report_.output), &c, &error));
  const auto& view = json["bufferViews"][json["images"][image]["bufferView"].get<int>()];
  const std::size_t at = view.value("byteOffset", std::size_t{0});
  const std::vector<std::uint8_t> kept(c.bin.begin() + at, c.bin.begin() + at + view["byteLength"].get<std::size_t>());
  EXPECT_EQ(kept, testing::AnimeWebp());
}

TEST_F(PackTest, MixamoGltfWithBufferBesideItGetsRigNamesGuessed) {
  const std::string in = (dir_ / "mixamo.gltf").string();
  ASSERT_TRUE(testing::WriteMixamoGltf(in));
  ASSERT_TRUE(PackFile(in, "Mixamo")) << error_;
  ASSERT_NE(Load("mixamo.bundle"), nullptr);
  ExpectRigLayout();
  EXPECT_EQ(Rig("Eye_L")->transform().localPosition().x, 0.03f) << "eye.L is the left eye";
  EXPECT_NE(text_.find("'mixamorig:Head' (guessed"), std::string::npos) << text_;
}

TEST_F(PackTest, RigOptionOverridesTheGuess) {
  ASSERT_TRUE(PackBytes(testing::MixamoGlb(), "m", {{"Eye_L", "eye.R"}, {"Eye_R", "eye.L"}})) << error_;
  ASSERT_NE(Load("m.bundle"), nullptr);
  EXPECT_EQ(Rig("Eye_L")->transform().localPosition().x, -0.03f);
  EXPECT_NE(text_.find("given by --rig"), std::string::npos);
}

TEST_F(PackTest, BadInputIsAClearError) {
  const std::string text = (dir_ / "notes.glb").string();
  ASSERT_TRUE(testing::WriteFile(text, {'h', 'e', 'l', 'l', 'o'}));
  struct Case {
    std::string input;
    std::map<std::string, std::string> rig;
    std::string message;
  };
  const std::string good = (dir_ / "good.glb").string();
  ASSERT_TRUE(testing::WriteFile(good, testing::MixamoGlb()));
  const std::string truncated = (dir_ / "truncated.glb").string();
  const auto whole = testing::HeadScanGlb();
  ASSERT_TRUE(testing::WriteFile(truncated, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 200)));
  const std::string draco = (dir_ / "draco.glb").string();
  ASSERT_TRUE(testing::WriteFile(draco, testing::RequiringExtension(testing::MixamoGlb(), "KHR_draco_mesh_compression")));
  // Found by mutating the synthetic avatars' JSON: members of the wrong type ended the program.
  const std::string badView = (dir_ / "bad_view.glb").string();
  ASSERT_TRUE(testing::WriteFile(badView, EditJson(testing::MixamoGlb(), [](nlohmann::json& j) { j["bufferViews"][2]["buffer"] = "x"; })));
  const std::string badMode = (dir_ / "bad_mode.glb").string();
  ASSERT_TRUE(testing::WriteFile(badMode, EditJson(testing::HeadScanGlb(), [](nlohmann::json& j) {
    for (auto& view : j["bufferViews"])
      if (view.contains("extensions")) return void(view["extensions"]["EXT_meshopt_compression"]["mode"] = 3);
  })));
  // A view past the end of its buffer (an image's, say) is refused before anything reads it.
  const std::string pastEnd = (dir_ / "view_past_end.glb").string();
  ASSERT_TRUE(testing::WriteFile(pastEnd, EditJson(testing::MixamoGlb(), [](nlohmann::json& j) {
    j["bufferViews"][0]["byteOffset"] = j["buffers"][0]["byteLength"].get<long long>() - 4;
  })));
  const Case cases[] = {
      {pastEnd, {}, "invalid glTF"},
      {badView, {}, "a buffer view has no valid buffer index"},
      {badMode, {}, "wrong type"},
      {text, {}, "not a glTF file"},
      {(dir_ / "missing.glb").string(), {}, "does not exist"},
      {good, {{"Head", "NoSuchBone"}}, "no node named 'NoSuchBone'"},
      {good, {{"Hand", "mixamorig:Head"}}, "unknown rig name 'Hand'"},
      {draco, {}, "needs KHR_draco_mesh_compression"},
      {truncated, {}, "not a GLB file"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(PackFile(c.input, "x", c.rig)) << c.input;
    EXPECT_NE(error_.find(c.message), std::string::npos) << error_;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out" / "x.bundle"));
}

TEST_F(PackTest, NodeGraphThatIsNoTreeIsRefused) {
  // Mixamo: node 0 Hips > 1 Spine > 2 Spine1 > ...; node 9 is the Body mesh at the root.
  struct Case {
    const char* label;
    std::function<void(nlohmann::json&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"cycle", [](nlohmann::json& j) { j["nodes"][1]["children"].push_back(0); }, "cycle"},
      {"own child", [](nlohmann::json& j) { j["nodes"][2]["children"].push_back(2); }, "itself"},
      {"two parents", [](nlohmann::json& j) { j["nodes"][9]["children"].push_back(2); }, "two parents"},
      {"missing child", [](nlohmann::json& j) { j["nodes"][3]["children"].push_back(99); }, "does not exist"},
      {"root that is a child", [](nlohmann::json& j) { j["scenes"][0]["nodes"].push_back(3); }, "as a root"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PackBytes(EditJson(testing::MixamoGlb(), c.edit), "graph")) << c.label;
    EXPECT_NE(error_.find(c.message), std::string::npos) << c.label << ": " << error_;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out" / "graph.bundle")) << "nothing is written for a refused file";
}

// ---- placement ----

// The head of the bundle as the packer measures it, with the placement root applied.
HeadMeasure MeasureBundle(const std::string& path) {
  tinygltf::Model model;
  std::vector<std::string> warnings;
  std::string error;
  HeadMeasure m;
  EXPECT_TRUE(ReadGltf(path, &model, &warnings, &error)) << error;
  EXPECT_TRUE(MeasureHead(model, Facing::PlusZ, &m, &error)) << error;
  return m;
}

// The head stands where the demo avatar's does; its height is the demo head's unless the
// source's units already give a head of a person's size (then that size is kept).
void ExpectDemoHead(const HeadMeasure& m, const std::string& context, float height = DemoHead().height) {
  const HeadTarget& demo = DemoHead();
  EXPECT_NEAR(m.box.size().y, height, 0.01f * height) << context;
  EXPECT_NEAR(m.box.centre().x, demo.centre.x, 0.005f) << context;
  EXPECT_NEAR(m.box.centre().y, demo.centre.y, 0.005f) << context;
  EXPECT_NEAR(m.box.centre().z, demo.centre.z, 0.005f) << context;
}

TEST_F(PackTest, DemoHeadIsTheDemoAvatarsHead) {
  // The target is the demo avatar's own head: a new look of the demo avatar must move it too.
  ExpectDemoHead(MeasureBundle(LUMO_AVATAR_BUNDLE), "girl01");
}

TEST_F(PackTest, PlacementIsOneRootTransformWhateverTheUnitsAndFacing) {
  // The Mixamo head (metres, facing +z) under parents that make it centimetres, millimetres,
  // a chain of scales, or a model turned away from the camera.
  struct Case {
    const char* label;
    std::vector<nlohmann::json> parents;  // outermost first
    const char* printed;
  };
  const double half[4] = {0, 1, 0, 0};  // 180 degrees about y
  const Case cases[] = {
      // Its head is 0.200 m, within a unit's snap of the demo head: it keeps its size.
      {"metres", {}, "raised"},
      {"centimetres", {{{"scale", {100, 100, 100}}}}, "scaled 0.01,"},
      {"millimetres", {{{"scale", {1000, 1000, 1000}}}}, "scaled 0.001,"},
      {"chain of scales", {{{"scale", {10, 10, 10}}}, {{"scale", {20, 20, 20}}}, {{"scale", {0.5, 0.5, 0.5}}}}, "scaled 0.01,"},
      {"facing -z", {{{"rotation", {half[0], half[1], half[2], half[3]}}, {"translation", {3, 0, -2}}}}, "turned 180°"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto source = EditJson(testing::MixamoGlb(), [&](nlohmann::json& j) {
      nlohmann::json roots = j["scenes"][0]["nodes"];
      for (auto it = c.parents.rbegin(); it != c.parents.rend(); ++it) {
        nlohmann::json parent = *it;
        parent["children"] = roots;
        j["nodes"].push_back(parent);
        roots = nlohmann::json::array({j["nodes"].size() - 1});
      }
      j["scenes"][0]["nodes"] = roots;
    });
    ASSERT_TRUE(PackBytes(source, "placed")) << error_;
    EXPECT_NE(report_.placement.find(c.printed), std::string::npos) << report_.placement;
    ExpectDemoHead(MeasureBundle(report_.output), report_.placement, 0.200f);
    // The correction is the root's translation, rotation and scale; the vertices are the
    // source's own.
    const auto json = BundleJson(report_.output);
    ASSERT_EQ(json["scenes"][0]["nodes"].size(), 1u);
    const auto& root = json["nodes"][json["scenes"][0]["nodes"][0].get<int>()];
    EXPECT_EQ(root["name"], "placed_placement");
    EXPECT_FALSE(root.contains("matrix"));
    EXPECT_TRUE(root.contains("translation"));
    const auto in = nlohmann::json::parse(
        [&] { engine::glb::Container k; std::string e; engine::glb::Parse(source, &k, &e); return k.json; }());
    const int position = in["meshes"][0]["primitives"][0]["attributes"]["POSITION"];
    const int packed = json["meshes"][0]["primitives"][0]["attributes"]["POSITION"];
    EXPECT_EQ(json["accessors"][packed]["min"], in["accessors"][position]["min"]);
    EXPECT_EQ(json["accessors"][packed]["max"], in["accessors"][position]["max"]);
  }
  // A bundle packed again is already in place: nothing more is inserted.
  const std::string first = (dir_ / "first.bundle").string();
  fs::copy_file(report_.output, first);
  ASSERT_TRUE(PackFile(first, "again")) << error_;
  EXPECT_NE(report_.placement.find("already in place"), std::string::npos) << report_.placement;
}

TEST_F(PackTest, ScanFacingMinusZIsTurnedWithItsEyesOnTheRightSides) {
  // The scan turned half round: its face looks along -z, its eyes are found from geometry.
  const auto turned = EditJson(testing::HeadScanGlb(), [](nlohmann::json& j) {
    j["nodes"][0]["rotation"] = {0, 1, 0, 0};
  });
  ASSERT_TRUE(PackBytes(turned, "turned")) << error_;
  EXPECT_NE(report_.placement.find("turned 180°"), std::string::npos) << report_.placement;
  ASSERT_NE(Load("turned.bundle"), nullptr);
  ExpectRigLayout();
  // Facing the camera, the avatar's own left eye is at +x, as the module's eye rig expects.
  EXPECT_GT(Centroid(WorldVertices(FirstRendererIn(Rig("Eye_L")))).x, Centroid(WorldVertices(FirstRendererIn(Rig("Eye_R")))).x)
      << text_;
  // And the eyes are in front of the head centre (towards the camera, engine -z).
  const Vector3 eye = Rig("Eye_L")->transform().position();
  EXPECT_LT(eye.z, -DemoHead().centre.z) << text_;
}

TEST_F(PackTest, NodesThePackerInsertsCarryTrsNotMatrices) {
  // The scan's eyes (scaled by their quantization) move under new pivots; the anime face's
  // eyes are split into nodes of their own.
  for (const auto& source : {testing::HeadScanGlb(), testing::AnimeGlb()}) {
    ASSERT_TRUE(PackBytes(source, "trs")) << error_;
    const auto nodes = BundleJson(report_.output)["nodes"];
    ASSERT_FALSE(nodes.empty());
    for (const auto& node : nodes) EXPECT_FALSE(node.contains("matrix")) << node.dump();
  }
}

// ---- VRM ----

TEST_F(PackTest, VrmRigComesFromTheBoneMapAndExpressionsAreBaked) {
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    const std::string name = "vrm" + std::to_string(version);
    ASSERT_TRUE(PackBytes(testing::VrmGlb(version), name, {}, name + ".vrm")) << error_;
    EXPECT_EQ(report_.format, version == 0 ? "VRM 0.x" : "VRM 1.0");
    for (const char* line : {"Head: 'J_head' (VRM humanoid head)", "Neck: 'J_neck' (VRM humanoid neck)",
                             "Eye_L: 'J_leftEye' (VRM humanoid leftEye)", "BNBip001: 'J_hips' (VRM humanoid hips)"})
      EXPECT_TRUE(Contains(report_.rig, line)) << line << "\n" << text_;
    EXPECT_TRUE(Contains(report_.rig, version == 0 ? "Chest: 'J_chest' (VRM humanoid chest)"
                                                   : "Chest: 'J_upperChest' (VRM humanoid upperChest)"))
        << text_;
    ASSERT_NE(Load(name + ".bundle"), nullptr);
    ExpectRigLayout();
    // The avatar's own left eye is on the camera's right, whichever way the file faced.
    EXPECT_GT(Rig("Eye_L")->transform().position().x, Rig("Eye_R")->transform().position().x);

    // Each baked shape is the weighted sum of the expression's binds: at 100 it deforms the
    // face as the bound VRM shapes do at the bind weights.
    auto* face = Rig("Face")->GetComponent<engine::SkinnedMeshRenderer>();
    ASSERT_NE(face, nullptr);
    struct Baked {
      const char* avatar;
      const char* vrm;
      float weight;
    };
    for (const Baked& b : {Baked{"eyeBlinking_Left", "Fcl_EYE_Close_L", 100}, Baked{"eyeBlinking_Right", "Fcl_EYE_Close_R", 100},
                           Baked{"jawOpen", "Fcl_MTH_A", 100}, Baked{"mouthPucker", "Fcl_MTH_U", 60},
                           Baked{"mouthSmile_L", "Fcl_ALL_Joy", 100}, Baked{"mouthSmile_R", "Fcl_ALL_Joy", 100}}) {
      const int avatar = face->GetBlendShapeIndex(b.avatar), vrm = face->GetBlendShapeIndex(b.vrm);
      ASSERT_GE(avatar, 0) << b.avatar << "\n" << text_;
      ASSERT_GE(vrm, 0) << b.vrm;
      for (int i = 0; i < face->blendShapeCount(); ++i) face->SetBlendShapeWeight(i, 0);
      const auto rest = WorldVertices(Rig("Face"));
      face->SetBlendShapeWeight(avatar, 100);
      const auto baked = WorldVertices(Rig("Face"));
      face->SetBlendShapeWeight(avatar, 0);
      face->SetBlendShapeWeight(vrm, b.weight);
      EXPECT_GT(MaxMove(rest, baked), 1e-4f) << b.avatar << " moves nothing";
      EXPECT_LT(MaxMove(baked, WorldVertices(Rig("Face"))), 1e-5f) << b.avatar << " is not " << b.vrm << " at " << b.weight;
    }
    EXPECT_LT(face->GetBlendShapeIndex("mouthStretch_L"), 0) << "no ih expression, nothing baked";
    EXPECT_TRUE(Contains(report_.driven, "eyeBlink_L"));
    EXPECT_TRUE(Contains(report_.driven, "jawOpen"));
    EXPECT_TRUE(Contains(report_.notCarried, "happy: 1 material-colour bind(s)")) << text_;
    if (version == 1) {
      EXPECT_TRUE(Contains(report_.notCarried, "surprised: 1 texture-transform bind(s)")) << text_;
    }

    const auto json = BundleJson(report_.output);
    EXPECT_FALSE(json.contains("extensions") && (json["extensions"].contains("VRM") || json["extensions"].contains("VRMC_vrm")));
    // MToon: the engine draws the glTF material, which now carries the MToon colour, texture and alpha mode.
    EXPECT_EQ(json["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 0);
    EXPECT_EQ(json["materials"][1]["alphaMode"], "MASK");
    EXPECT_TRUE(Contains(report_.materials, "'EyeDark': MToon drawn as base colour + texture, MASK")) << text_;
    root_.reset();
    bundle_->Unload(true);
    bundle_.reset();
  }
}

TEST_F(PackTest, MalformedVrmDataIsRefusedOrReportedNeverTrusted) {
  struct Case {
    const char* label;
    int version;
    std::function<void(nlohmann::json&)> edit;
    bool packs;
    const char* message;  // in the error, or in what the report lists as not carried
  };
  const Case cases[] = {
      {"bone names a missing node", 1, [](nlohmann::json& j) { j["extensions"]["VRMC_vrm"]["humanoid"]["humanBones"]["head"]["node"] = 999; },
       false, "names node 999, which does not exist"},
      {"bind to a missing shape", 1,
       [](nlohmann::json& j) { j["extensions"]["VRMC_vrm"]["expressions"]["preset"]["aa"]["morphTargetBinds"][0]["index"] = 42; },
       true, "aa: a morph-target bind to a shape that does not exist (skipped)"},
      {"bind to a node without mesh", 1,
       [](nlohmann::json& j) { j["extensions"]["VRMC_vrm"]["expressions"]["preset"]["ou"]["morphTargetBinds"][0]["node"] = 0; },
       true, "ou: a morph-target bind to a shape that does not exist (skipped)"},
      {"bind to a missing mesh", 0,
       [](nlohmann::json& j) { j["extensions"]["VRM"]["blendShapeMaster"]["blendShapeGroups"][0]["binds"][0]["mesh"] = -3; },
       true, "blink: a morph-target bind to a shape that does not exist (skipped)"},
      {"bone without a node index", 0, [](nlohmann::json& j) { j["extensions"]["VRM"]["humanoid"]["humanBones"][0]["node"] = "three"; },
       false, "the VRM humanoid bone 'hips' has no node index"},
      {"values of the wrong type", 0,
       [](nlohmann::json& j) {
         j["extensions"]["VRM"]["blendShapeMaster"]["blendShapeGroups"][1]["binds"] = "none";
         j["extensions"]["VRM"]["materialProperties"][0]["vectorProperties"]["_Color"] = {1, 2};
         j["extensions"]["VRM"]["materialProperties"][1]["textureProperties"]["_MainTex"] = 77;
       },
       true, ""},
      {"extension is not an object", 0, [](nlohmann::json& j) { j["extensions"]["VRM"] = nlohmann::json::array({1, 2}); }, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool ok = PackBytes(EditJson(testing::VrmGlb(c.version), c.edit), "bad", {}, "bad.vrm");
    EXPECT_EQ(ok, c.packs) << error_;
    if (!c.packs) {
      EXPECT_NE(error_.find(c.message), std::string::npos) << error_;
    } else if (*c.message) {
      EXPECT_TRUE(Contains(report_.notCarried, c.message)) << text_;
    }
  }
}

TEST_F(PackTest, AvatarWithNothingToSeeIsRefused) {
  // Nodes but no mesh: a bundle of it would show nothing at all.
  const auto empty = EditJson(testing::MixamoGlb(), [](nlohmann::json& j) {
    j["nodes"][9].erase("mesh");
  });
  EXPECT_FALSE(PackBytes(empty, "empty"));
  EXPECT_NE(error_.find("no geometry"), std::string::npos) << error_;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "empty.bundle"));
}

TEST_F(PackTest, TurnedAvatarNodsAndLooksAsTheDemoAvatarDoes) {
  // The module adds angles to each rig node's rest Euler angles. On the VRM 0.x avatar (turned
  // round by its placement) the same angles must move the face as on the VRM 1.0 one, which
  // faces the camera as it comes: a nod lowers the face the same way, a look up lifts the eyes.
  struct Move {
    const char* rig;
    Vector3 angles;
    const char* mesh;
  };
  const Move moves[] = {{"Head", {15, 0, 0}, "Face"}, {"Head", {0, 0, 12}, "Face"}, {"Neck", {0, 20, 0}, "Face"},
                        {"Spine", {0, 0, 8}, "Face"}};
  std::map<int, std::vector<Vector3>> shifts;  // version -> centroid shift per move
  for (int version : {0, 1}) {
    const std::string name = "nod" + std::to_string(version);
    ASSERT_TRUE(PackBytes(testing::VrmGlb(version), name, {}, name + ".vrm")) << error_;
    ASSERT_NE(Load(name + ".bundle"), nullptr);
    for (const Move& m : moves) {
      Node* rig = Rig(m.rig);
      ASSERT_NE(rig, nullptr) << m.rig;
      const Vector3 rest = rig->transform().localEulerAngles();
      const Vector3 before = Centroid(WorldVertices(Rig(m.mesh)));
      rig->transform().SetLocalRotation(Quaternion::Euler(rest + m.angles));
      shifts[version].push_back(Centroid(WorldVertices(Rig(m.mesh))) - before);
      rig->transform().SetLocalRotation(Quaternion::Euler(rest));
    }
    root_.reset();
    bundle_->Unload(true);
    bundle_.reset();
  }
  for (std::size_t i = 0; i < std::size(moves); ++i) {
    const Vector3 a = shifts[0][i], b = shifts[1][i];
    EXPECT_GT(std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z), 1e-3f) << moves[i].rig << " moves the face";
    EXPECT_NEAR(a.x, b.x, 2e-3f) << moves[i].rig << " " << i << "\n" << text_;
    EXPECT_NEAR(a.y, b.y, 2e-3f) << moves[i].rig << " " << i;
    EXPECT_NEAR(a.z, b.z, 2e-3f) << moves[i].rig << " " << i;
  }
}

TEST_F(PackTest, RigOptionWinsOverTheVrmBoneMap) {
  ASSERT_TRUE(PackBytes(testing::VrmGlb(1), "vrmrig", {{"Eye_L", "J_rightEye"}, {"Eye_R", "J_leftEye"}}, "a.vrm")) << error_;
  EXPECT_TRUE(Contains(report_.rig, "Eye_L: 'J_rightEye' (given by --rig)")) << text_;
  EXPECT_TRUE(Contains(report_.rig, "Eye_R: 'J_leftEye' (given by --rig)")) << text_;
}

TEST(ParseArgs, RequiresInOutAndName) {
  PackOptions o;
  std::string error;
  EXPECT_TRUE(ParseArgs({"in.glb", "out", "--name", "Girl02", "--rig", "Head=h,Eye_L=l"}, &o, &error)) << error;
  EXPECT_EQ(o.name, "Girl02");
  EXPECT_EQ(o.rig.at("Head"), "h");
  EXPECT_EQ(o.rig.at("Eye_L"), "l");
  const std::vector<std::vector<std::string>> bad = {
      {"in.glb", "out"}, {"in.glb", "--name", "x"}, {"in.glb", "out", "--name", "a/b"},
      {"in.glb", "out", "--name", "x", "--rig", "Head"}, {"in.glb", "out", "--name", "x", "--rig", "Jaw=j"},
      {"in.glb", "out", "--name", "x", "--verbos"}, {"in.glb", "out", "--name", "--json"}, {"-o", "in.glb", "out", "--name", "x"}};
  for (const auto& args : bad) {
    PackOptions p;
    EXPECT_FALSE(ParseArgs(args, &p, &error)) << args.back();
  }
  for (const char* help : {"--help", "-h"}) {
    PackOptions p;
    EXPECT_TRUE(ParseArgs({help}, &p, &error)) << help;
    EXPECT_TRUE(p.help);
  }
  PackOptions v;
  EXPECT_TRUE(ParseArgs({"in.glb", "out", "--name", "x", "--verbose", "--json"}, &v, &error)) << error;
  EXPECT_TRUE(v.verbose && v.json);
}

// The command itself: exit status and what it prints.
int RunTool(const std::string& args, std::string* output) {
  // One log per test: ctest runs the tests of this file side by side.
  const std::string log = (fs::path(LUMO_BINARY_DIR) / "test_output" /
                           ("lumo_bundle_cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".txt"))
                              .string();
  fs::create_directories(fs::path(log).parent_path());
  const int rc = std::system((std::string(LUMO_BUNDLE_TOOL) + " " + args + " > " + log + " 2>&1").c_str());
  const auto bytes = ReadBytes(log);
  output->assign(bytes.begin(), bytes.end());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(LumoBundleCommand, ExitsNonZeroWithAReasonAndZeroWithAReport) {
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_bundle" / "command";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string out;
  EXPECT_EQ(RunTool((dir / "none.glb").string() + " " + dir.string() + " --name x", &out), 1);
  EXPECT_NE(out.find("error: "), std::string::npos) << out;
  EXPECT_EQ(RunTool("only-one-arg", &out), 2);
  EXPECT_NE(out.find("usage: lumo-bundle"), std::string::npos) << out;
  ASSERT_TRUE(testing::WriteFile((dir / "body.glb").string(), testing::FullBodyGlb()));
  EXPECT_EQ(RunTool((dir / "body.glb").string() + " " + (dir / "out").string() + " --name Body --rig Head=NoBone", &out), 1);
  EXPECT_NE(out.find("NoBone"), std::string::npos) << out;
  EXPECT_EQ(RunTool((dir / "body.glb").string() + " " + (dir / "out").string() + " --name Body", &out), 0) << out;
  EXPECT_NE(out.find("drives 55 of 60 received names"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(dir / "out" / "body.bundle"));
  // A node cycle gives no bundle, a reason and status 1.
  ASSERT_TRUE(testing::WriteFile((dir / "cycle.glb").string(), testing::WithNodeCycle(testing::MixamoGlb(), 0, 1)));
  EXPECT_EQ(RunTool((dir / "cycle.glb").string() + " " + (dir / "out").string() + " --name cycle", &out), 1);
  EXPECT_NE(out.find("error: "), std::string::npos) << out;
  EXPECT_NE(out.find("cycle"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "out" / "cycle.bundle"));
}

TEST(LumoBundleCommand, ReportIsShortByDefaultLongWithVerboseWholeAsJson) {
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_bundle" / "report";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_TRUE(testing::WriteFile((dir / "body.glb").string(), testing::FullBodyGlb()));
  const std::string base = (dir / "body.glb").string() + " " + (dir / "out").string() + " --name Body";
  std::string brief, verbose, json;
  ASSERT_EQ(RunTool(base, &brief), 0) << brief;
  ASSERT_EQ(RunTool(base + " --verbose", &verbose), 0) << verbose;
  ASSERT_EQ(RunTool(base + " --json", &json), 0) << json;
  // One line per mesh with its counts; the long name lists only with --verbose.
  EXPECT_NE(brief.find("'Wolf3D_Head': 52 shapes, 51 driven, 38 renamed, 1 all-zero"), std::string::npos) << brief;
  EXPECT_NE(brief.find("placed: "), std::string::npos) << brief;
  EXPECT_NE(brief.find("rig:\n  Head: 'Head'"), std::string::npos) << brief;
  EXPECT_EQ(brief.find("mouthRollUpper"), std::string::npos) << "the summary lists no names\n" << brief;
  EXPECT_LT(std::count(brief.begin(), brief.end(), '\n'), 30) << brief;
  EXPECT_NE(verbose.find("mouthRollUpper"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("eyeBlinkLeft -> eyeBlinking_Left"), std::string::npos) << verbose;
  const auto report = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << json;
  EXPECT_EQ(report["driven"].size(), 55u);
  EXPECT_EQ(report["meshes"][0]["node"], "Wolf3D_Head");
  EXPECT_EQ(report["meshes"][0]["allZero"], nlohmann::json::array({"cheekPuff"}));
  EXPECT_FALSE(report["placement"].get<std::string>().empty());
  // The source head is 0.2 m tall, a person's size in metres: it is moved, not scaled.
  EXPECT_EQ(report["placementTransform"]["scale"].get<double>(), 1.0);
}

// Every tool answers --help / -h with its usage and status 0, and never takes an option for
// a path (an unknown option is an error, and no folder named like it appears).
TEST(ToolCommands, HelpAndOptionLookingArguments) {
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "lumo_bundle" / "help";
  for (const char* tool : {LUMO_BUNDLE_TOOL, LUMO_AVATAR_GEN_TOOL, LUMO_FIXTURES_TOOL}) {
    SCOPED_TRACE(tool);
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto run = [&](const std::string& args, std::string* out) {
      const fs::path log = dir.parent_path() / "help.txt";
      const std::string command = "cd '" + dir.string() + "' && '" + tool + "' " + args + " > '" + log.string() + "' 2>&1";
      const int rc = std::system(command.c_str());
      const auto bytes = ReadBytes(log.string());
      out->assign(bytes.begin(), bytes.end());
      return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    std::string out;
    for (const char* help : {"--help", "-h"}) {
      EXPECT_EQ(run(help, &out), 0) << help << ": " << out;
      EXPECT_NE(out.find("usage: "), std::string::npos) << out;
    }
    EXPECT_EQ(run("--bogus", &out), 2) << out;
    EXPECT_NE(out.find("usage: "), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(dir)) << "an option was taken for a path";
  }
}

}  // namespace
}  // namespace lumo::bundle
