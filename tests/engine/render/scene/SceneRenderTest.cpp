// Cameras, lights, renderers and UI on llvmpipe: the golden image of the skinned fixture,
// a kept copy after its bundle is unloaded, RawImage over the 3D scene in a target texture,
// camera order, and the scene-file fields of every render component.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/assets/AssetBundle.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/host/EngineComponents.h"
#include "engine/render/Camera.h"
#include "engine/render/GlStats.h"
#include "engine/render/Light.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/RenderPipeline.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "engine/render/Texture2D.h"
#include "engine/render/ui/Canvas.h"
#include "engine/render/ui/RawImage.h"
#include "tests/engine/render/SceneTestUtil.h"

namespace engine {
namespace {

using lumo::rendertest::Image;
using lumo::rendertest::MatchesGolden;
using lumo::rendertest::ReadTarget;
using lumo::rendertest::Tolerance;

using lumo::rendertest::GlbFixture;
std::string Golden(const std::string& name) {
  return std::string(LUMO_SOURCE_DIR) + "/tests/engine/render/scene/golden/" + name + ".png";
}

class SceneRenderTest : public lumo::rendertest::SceneGlTest {
 protected:
  Camera* MakeCamera(Vector3 position, std::shared_ptr<RenderTexture> target, Color background) {
    auto node = Node::Create("Main Camera");
    node->transform().SetLocalPosition(position);
    auto* cam = node->AddComponent<Camera>();
    cam->SetTargetTexture(std::move(target));
    cam->SetBackgroundColor(background);
    cam->SetFieldOfView(40);
    cam->SetTag("MainCamera");
    return cam;
  }
  void MakeLight() {
    auto node = Node::Create("Light");
    node->transform().SetLocalRotation(Quaternion::Euler(30, 20, 0));  // shining forward and down
    node->AddComponent<Light>()->SetIntensity(0.9f);
  }
};

// The skinned fixture posed: smile on, blink half on, the upper joint turned 30 degrees.
std::shared_ptr<Node> PosedAvatar(AssetBundle& bundle) {
  auto avatar = Instantiate(*bundle.LoadTemplate("skinned"));
  avatar->FindInSubtree("Upper")->transform().SetLocalRotation(Quaternion::Euler(0, 0, 30));
  auto* body = avatar->FindInSubtree("Body")->GetComponent<SkinnedMeshRenderer>();
  body->SetBlendShapeWeight(body->GetBlendShapeIndex("smile"), 100);
  body->SetBlendShapeWeight(body->GetBlendShapeIndex("blink"), 50);
  return avatar;
}

TEST_F(SceneRenderTest, PosedSkinnedFixtureMatchesGolden) {
  auto target = std::make_shared<RenderTexture>(72, 96, 24);
  MakeCamera({0, 1, -4}, target, Color{0.1f, 0.1f, 0.15f, 1});
  MakeLight();
  auto bundle = AssetBundle::LoadFromFile(GlbFixture("skinned.glb"));
  ASSERT_NE(bundle, nullptr);
  auto avatar = PosedAvatar(*bundle);
  EXPECT_TRUE(RenderPipeline::installed());
  Runtime::Get().Step();  // the render phase draws every camera
  const Image image = ReadTarget(target.get());
  EXPECT_TRUE(MatchesGolden(image, Golden("skinned_posed"), Tolerance{6, 0.01}, "skinned_posed"));

  // Unloading the bundle but keeping the copy: the next frame draws exactly the same picture.
  bundle->Unload(false);
  bundle.reset();
  Runtime::Get().Step();
  const Image kept = ReadTarget(target.get());
  EXPECT_EQ(kept.rgba, image.rgba);
}

TEST_F(SceneRenderTest, RawImageIsDrawnOverTheSceneIntoTheCameraTarget) {
  auto target = std::make_shared<RenderTexture>(40, 40, 24);
  Camera* cam = MakeCamera({0, 0, -2}, target, Color::black());
  cam->SetOrthographic(true);
  cam->SetOrthographicSize(1);
  // A blue wall filling the view.
  auto wall = Node::Create("Wall");
  wall->transform().SetLocalScale({4, 4, 1});
  auto* wr = wall->AddComponent<MeshRenderer>();
  wr->SetMesh(Mesh::Quad());
  auto wallMat = std::make_shared<Material>(Shader::Find("Lumo/Unlit"));
  wallMat->SetColor(Color{0, 0, 1, 1});
  wr->SetMaterial(wallMat);
  // A canvas on the camera with a red image: 10x10 units anchored bottom-left at (5, 5).
  auto canvasNode = Node::Create("Canvas");
  auto* canvas = canvasNode->AddComponent<Canvas>();
  canvas->SetRenderMode(CanvasRenderMode::ScreenSpaceCamera);
  canvas->SetWorldCamera(cam);
  auto imageNode = Node::Create("VideoImage", canvasNode.get());
  auto* image = imageNode->AddComponent<RawImage>();
  auto red = std::make_shared<Texture2D>(2, 2, TextureFormat::RGBA32, false);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) red->SetPixel32(x, y, {255, 0, 0, 255});
  red->Apply(false);
  image->SetTexture(red);
  image->SetAnchor({0, 0});
  image->SetPivot({0, 0});
  image->SetAnchoredPosition({5, 5});
  image->SetSize({10, 10});

  // An on-demand render, as a capture does, sees the UI too.
  ASSERT_TRUE(cam->Render());
  Image shot = ReadTarget(target.get());
  EXPECT_EQ(shot.at(10, 10), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(shot.at(4, 4), (Color32{0, 0, 255, 255}));
  EXPECT_EQ(shot.at(15, 15), (Color32{0, 0, 255, 255}));
  EXPECT_EQ(shot.at(30, 30), (Color32{0, 0, 255, 255}));

  // Half transparent tint blends over the wall; a hidden node is not drawn.
  image->SetColor(Color{1, 1, 1, 0.5f});
  ASSERT_TRUE(cam->Render());
  shot = ReadTarget(target.get());
  EXPECT_NEAR(shot.at(10, 10).r, 128, 2);
  EXPECT_NEAR(shot.at(10, 10).b, 128, 2);
  imageNode->SetActive(false);
  Runtime::Get().Step();
  shot = ReadTarget(target.get());
  EXPECT_EQ(shot.at(10, 10), (Color32{0, 0, 255, 255}));

  // The UI belongs to that camera only: a second camera into another target shows no image.
  imageNode->SetActive(true);
  auto other = std::make_shared<RenderTexture>(40, 40, 24);
  Camera* cam2 = MakeCamera({0, 0, -2}, other, Color::black());
  cam2->SetOrthographic(true);
  cam2->SetOrthographicSize(1);
  ASSERT_TRUE(cam2->Render());
  EXPECT_EQ(ReadTarget(other.get()).at(10, 10), (Color32{0, 0, 255, 255}));
}

TEST_F(SceneRenderTest, CamerasRenderInDepthOrderAndOverlaysGoOnTop) {
  Screen::SetResolution(16, 16);
  Camera* back = MakeCamera({0, 0, -1}, nullptr, Color{1, 0, 0, 1});
  back->SetDepth(5);  // drawn last: its clear wins
  Camera* front = MakeCamera({0, 0, -1}, nullptr, Color{0, 1, 0, 1});
  front->SetDepth(-1);
  EXPECT_EQ(Camera::allCameras().front(), front);
  Runtime::Get().Step();
  EXPECT_EQ(ReadTarget(nullptr).at(8, 8), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(back->renderCount(), 1);
  EXPECT_EQ(front->renderCount(), 1);

  auto canvasNode = Node::Create("Overlay");
  canvasNode->AddComponent<Canvas>();  // overlay by default
  auto* img = Node::Create("Full", canvasNode.get())->AddComponent<RawImage>();
  img->SetSize({16, 16});
  img->SetColor(Color{1, 1, 0, 1});  // no texture: a plain colour
  Runtime::Get().Step();
  EXPECT_EQ(GlContext::screenWidth(), 16);
  EXPECT_EQ(ReadTarget(nullptr).at(8, 8), (Color32{255, 255, 0, 255}));
  // A disabled camera does not render.
  back->SetEnabled(false);
  Runtime::Get().Step();
  EXPECT_EQ(back->renderCount(), 2);
  EXPECT_EQ(front->renderCount(), 3);
}

TEST_F(SceneRenderTest, DeformationRunsOnlyWhenWeightsOrBonesChange) {
  auto target = std::make_shared<RenderTexture>(16, 16, 24);
  MakeCamera({0, 1, -4}, target, Color::black());
  auto bundle = AssetBundle::LoadFromFile(GlbFixture("skinned.glb"));
  auto avatar = Instantiate(*bundle->LoadTemplate("skinned"));
  auto* body = avatar->FindInSubtree("Body")->GetComponent<SkinnedMeshRenderer>();
  Runtime::Get().Step();
  const GlCounts created = GlStats::Created();
  const int blend = body->blendPasses(), skin = body->skinPasses();
  Runtime::Get().RunFrames(3);
  EXPECT_EQ(body->blendPasses(), blend);
  EXPECT_EQ(body->skinPasses(), skin);
  // Moving the whole avatar moves renderer and bones together: no new skinning.
  avatar->transform().SetLocalPosition({0.3f, 0, 0});
  Runtime::Get().Step();
  EXPECT_EQ(body->skinPasses(), skin);
  // Setting a weight to the value it has is no change either.
  body->SetBlendShapeWeight(0, body->GetBlendShapeWeight(0));
  Runtime::Get().Step();
  EXPECT_EQ(body->blendPasses(), blend);
  body->SetBlendShapeWeight(0, 40);
  Runtime::Get().Step();
  EXPECT_EQ(body->blendPasses(), blend + 1);
  EXPECT_EQ(body->skinPasses(), skin + 1);
  avatar->FindInSubtree("Upper")->transform().SetLocalRotation(Quaternion::Euler(0, 0, 10));
  Runtime::Get().Step();
  EXPECT_EQ(body->blendPasses(), blend + 1);
  EXPECT_EQ(body->skinPasses(), skin + 2);
  // Warm frames, changes included, make no GL object.
  EXPECT_EQ(GlStats::Created(), created) << GlStats::Describe(GlStats::Created());
  // Weights are clamped to 0..100; NaN is ignored (indexes out of range: IndexPreconditionTest).
  body->SetBlendShapeWeight(1, 250);
  EXPECT_EQ(body->GetBlendShapeWeight(1), 100);
  body->SetBlendShapeWeight(1, std::nanf(""));
  EXPECT_EQ(body->GetBlendShapeWeight(1), 100);
}

TEST_F(SceneRenderTest, DestroyingAnUnloadedBundlesCopyFreesItsGlObjects) {
  auto target = std::make_shared<RenderTexture>(16, 16, 24);
  MakeCamera({0, 1, -4}, target, Color::black());
  Runtime::Get().Step();  // the target exists from here on; the shaders are cached resources
  ASSERT_NE(Shader::Find("Lumo/Lit"), nullptr);
  ASSERT_NE(Shader::Find("Lumo/Unlit"), nullptr);
  ASSERT_NE(Texture2D::whiteTexture()->nativeTexture(), 0u);  // shared by untextured materials
  const GlCounts before = GlStats::Live();
  {
    auto bundle = AssetBundle::LoadFromFile(GlbFixture("skinned.glb"));
    Instantiate(*bundle->LoadTemplate("skinned"));
    Runtime::Get().Step();
    EXPECT_GT(GlStats::Live().buffers, before.buffers);
    EXPECT_GT(GlStats::Live().textures, before.textures);
    bundle->Unload(true);
  }
  Runtime::Get().Step();
  EXPECT_EQ(GlStats::Live(), before) << GlStats::Describe(GlStats::Live()) << " vs " << GlStats::Describe(before);
  EXPECT_EQ(AssetBundle::LoadedCount(), 0);
}

TEST_F(SceneRenderTest, SceneFilesConfigureTheRenderComponents) {
  RegisterEngineComponents();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("lumo-render-scene-" + std::to_string(::getpid()));
  fs::create_directories(dir / "scenes");
  fs::create_directories(dir / "textures");
  fs::create_symlink(fs::path(LUMO_SOURCE_DIR) / "assets", dir / "assets");
  {
    Texture2D green(2, 2, TextureFormat::RGBA32, false);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) green.SetPixel32(x, y, {0, 255, 0, 255});
    const auto png = green.EncodeToPNG();
    std::ofstream(dir / "textures" / "bg.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  std::ofstream(dir / "scenes" / "Render.scene.json") << R"({"nodes":[
    {"name":"Main Camera","position":[0,0,-5],
     "components":[{"type":"Camera","orthographic":true,"orthographicSize":1,"backgroundColor":[1,0,0,1],
                    "depth":2,"tag":"MainCamera","near":0.1,"far":50}]},
    {"name":"Light","components":[{"type":"Light","color":[1,1,1],"intensity":0.5,"ambient":[0.2,0.2,0.2]}]},
    {"name":"Background","position":[0,0,5],"scale":[4,4,1],
     "components":[{"type":"MeshRenderer","mesh":"Quad","shader":"Lumo/Unlit","texture":"textures/bg.png"}]},
    {"name":"Canvas","components":[{"type":"Canvas","renderMode":"camera","camera":"Main Camera",
                                    "referenceResolution":[16,16],"match":0}],
     "children":[{"name":"VideoImage","components":[{"type":"RawImage","color":[1,1,1,1],"size":[4,4],
                  "anchor":[0,0],"pivot":[0,0],"anchoredPosition":[0,0],"uvRect":[0,0,1,1]}]}]}]})";
  Application::SetContentPath(dir.string());
  Screen::SetResolution(32, 32);
  ASSERT_TRUE(Runtime::Get().Boot("Render"));
  Camera* cam = Camera::main();
  ASSERT_NE(cam, nullptr);
  EXPECT_TRUE(cam->orthographic());
  EXPECT_EQ(cam->depth(), 2);
  EXPECT_EQ(RenderSettings::ambientLight(), (Color{0.2f, 0.2f, 0.2f, 1}));
  EXPECT_FLOAT_EQ(Light::FindMain()->intensity(), 0.5f);
  auto* bg = Node::Find("Background")->GetComponent<MeshRenderer>();
  ASSERT_NE(bg->material()->mainTexture(), nullptr);
  auto* canvas = Node::Find("Canvas")->GetComponent<Canvas>();
  EXPECT_EQ(canvas->worldCamera(), cam);
  EXPECT_FLOAT_EQ(canvas->scaleFactor(32, 32), 2.0f);
  Runtime::Get().Step();
  const Image screen = ReadTarget(nullptr);
  EXPECT_EQ(screen.at(16, 16), (Color32{0, 255, 0, 255}));   // the textured background quad
  EXPECT_EQ(screen.at(3, 3), (Color32{255, 255, 255, 255}));  // the image: 4 units = 8 pixels
  EXPECT_EQ(screen.at(9, 9), (Color32{0, 255, 0, 255}));
  Runtime::Get().ResetForTests();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace engine
