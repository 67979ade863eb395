// Renders the generated demo avatar with the engine (bundle loader, skinned meshes, blend
// shapes, camera, light) on llvmpipe: a contact sheet of the neutral face and a set of
// expressions and rig poses, written to LUMO_BINARY_DIR/test-output/avatar/ for people to
// look at, and checked for what a reviewer would notice first: the avatar is drawn, and every
// expression changes the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/assets/AssetBundle.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "engine/render/Camera.h"
#include "engine/render/Light.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "tests/engine/render/SceneTestUtil.h"

namespace engine {
namespace {

using lumo::rendertest::Image;

struct Expression {
  std::string label;
  std::map<std::string, float> weights;  // blend-shape name -> weight 0..100
  std::map<std::string, Vector3> rig;    // rig node -> local Euler angles (degrees)
  float cameraYaw = 0;                   // degrees the camera circles the head by
};

const std::vector<Expression>& Expressions() {
  static const std::vector<Expression> list = {
      {"neutral", {}, {}},
      {"jawOpen", {{"jawOpen", 100}, {"teeth_jawOpen", 100}, {"tongue_jawOpen", 100}}, {}},
      {"smile", {{"mouthSmile_L", 100}, {"mouthSmile_R", 100}, {"cheekSquint_L", 40}, {"cheekSquint_R", 40}}, {}},
      {"blink", {{"eyeBlinking_Left", 100}, {"eyeBlinking_Right", 100}}, {}},
      {"browsUp", {{"browInnerUp", 100}, {"browOuterUp_L", 100}, {"browOuterUp_R", 100}, {"eyeWide_Left", 60}, {"eyeWide_Right", 60}}, {}},
      {"browsDown", {{"browDown_Left", 100}, {"browDown_Right", 100}, {"eyeSquint_L", 60}, {"eyeSquint_R", 60}}, {}},
      {"frown", {{"mouthFrown_L", 100}, {"mouthFrown_R", 100}, {"mouthShrugLower", 60}}, {}},
      {"pucker", {{"mouthPucker", 100}}, {}},
      {"funnel", {{"mouthFunnel", 100}, {"jawOpen", 20}, {"teeth_jawOpen", 20}, {"tongue_jawOpen", 20}}, {}},
      {"cheekPuff", {{"cheekPuff", 100}}, {}},
      {"tongueOut", {{"tongue_tongueOut", 100}, {"jawOpen", 35}, {"teeth_jawOpen", 35}, {"tongue_jawOpen", 35}}, {}},
      {"sneer", {{"noseSneer_L", 100}, {"noseSneer_R", 100}, {"mouthUpperUp_L", 80}, {"mouthUpperUp_R", 80}}, {}},
      {"mouthLeft", {{"mouthLeft", 100}, {"jawLeft", 60}, {"teeth_jawLeft", 60}, {"tongue_jawLeft", 60}}, {}},
      {"stretch", {{"mouthStretch_L", 100}, {"mouthStretch_R", 100}, {"mouthLowerDown_L", 70}, {"mouthLowerDown_R", 70}}, {}},
      {"winkLeft", {{"eyeBlinking_Left", 100}, {"mouthSmile_L", 60}}, {}},
      {"lookAside", {{"eyeLookOut_L", 100}, {"eyeLookIn_R", 100}}, {{"Eye_L", {0, -25, 0}}, {"Eye_R", {0, -25, 0}}}},
      {"headTurn", {}, {{"Neck", {4, 12, 6}}, {"Head", {6, 18, 9}}}},
      // The face's depth only shows from the side: nose, lips, chin and brow against the sky.
      {"threeQuarter", {}, {}, 40},
      {"profile", {}, {}, 90},
  };
  return list;
}

using AvatarContactSheet = lumo::rendertest::SceneGlTest;

// Differing pixels (any channel by more than 24) between two tiles.
long DifferingPixels(const Image& a, const Image& b) {
  long count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const Color32 p = a.at(x, y), q = b.at(x, y);
      if (std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)}) > 24) ++count;
    }
  }
  return count;
}

TEST_F(AvatarContactSheet, RendersNeutralAndExpressions) {
  auto bundle = AssetBundle::LoadFromFile(LUMO_AVATAR_BUNDLE);
  ASSERT_NE(bundle, nullptr);
  auto tmpl = bundle->LoadTemplate("girl01");
  ASSERT_NE(tmpl, nullptr);
  auto avatar = Instantiate(*tmpl);
  ASSERT_NE(avatar, nullptr);

  std::vector<SkinnedMeshRenderer*> faces;
  for (const char* name : {"Face", "Teeth", "Tongue"}) {
    Node* node = avatar->FindInSubtree(name);
    ASSERT_NE(node, nullptr) << name;
    auto* renderer = node->GetComponent<SkinnedMeshRenderer>();
    ASSERT_NE(renderer, nullptr) << name;
    faces.push_back(renderer);
  }

  // glTF +z (where the face looks) is engine -z: the camera stands in front at negative z.
  auto cameraNode = Node::Create("Camera");
  // The camera circles a point between the head centre and the face, so a profile stays in the tile.
  const Vector3 headCentre{0.0f, 1.615f, -0.06f};
  constexpr float kCameraDistance = 0.52f;
  auto placeCamera = [&](float yawDegrees) {
    const float yaw = yawDegrees * 3.14159265f / 180.0f;
    cameraNode->transform().SetLocalPosition(
        headCentre - Vector3{std::sin(yaw), 0.0f, std::cos(yaw)} * kCameraDistance);
    cameraNode->transform().SetLocalEulerAngles({0.0f, yawDegrees, 0.0f});
  };
  auto* camera = cameraNode->AddComponent<Camera>();
  camera->SetFieldOfView(22.0f);
  camera->SetNearClipPlane(0.05f);
  camera->SetFarClipPlane(10.0f);
  camera->SetBackgroundColor({0.36f, 0.39f, 0.44f, 1.0f});
  constexpr int kTileW = 240, kTileH = 300;
  auto target = std::make_shared<RenderTexture>(kTileW, kTileH, 24);
  camera->SetTargetTexture(target);
  auto lightNode = Node::Create("Light");
  lightNode->transform().SetLocalEulerAngles({24.0f, 14.0f, 0.0f});
  lightNode->AddComponent<Light>()->SetIntensity(0.8f);
  RenderSettings::SetAmbientLight({0.34f, 0.33f, 0.36f, 1.0f});

  std::map<std::string, Quaternion> restRotation;
  for (const char* rig : {"Neck", "Head", "Eye_L", "Eye_R"}) {
    Node* node = avatar->FindInSubtree(rig);
    ASSERT_NE(node, nullptr) << rig;
    restRotation[rig] = node->transform().localRotation();
  }

  std::vector<Image> tiles;
  for (const Expression& expression : Expressions()) {
    for (SkinnedMeshRenderer* renderer : faces) {
      for (int i = 0; i < renderer->blendShapeCount(); ++i) renderer->SetBlendShapeWeight(i, 0.0f);
      for (const auto& [shape, weight] : expression.weights) {
        const int index = renderer->GetBlendShapeIndex(shape);
        if (index >= 0) renderer->SetBlendShapeWeight(index, weight);
      }
    }
    for (const auto& [rig, rest] : restRotation) {
      const auto pose = expression.rig.find(rig);
      avatar->FindInSubtree(rig)->transform().SetLocalRotation(
          pose == expression.rig.end() ? rest : rest * Quaternion::Euler(pose->second));
    }
    placeCamera(expression.cameraYaw);
    ASSERT_TRUE(camera->Render()) << expression.label;
    tiles.push_back(lumo::rendertest::ReadTarget(target.get()));
  }

  // The neutral avatar fills a good part of its tile with skin, hair and clothes.
  const Image& neutral = tiles.front();
  Image empty = neutral;
  const Color32 background = neutral.at(2, neutral.height - 3);
  for (int y = 0; y < empty.height; ++y) {
    for (int x = 0; x < empty.width; ++x) empty.set(x, y, background);
  }
  EXPECT_GT(DifferingPixels(neutral, empty), long(kTileW) * kTileH / 4) << "the avatar is not drawn";
  // The near side of the head is what faces the camera: both pupils are dark. (Drawing the far
  // side instead, as with inverted face culling, shows the background through the lid slits.)
  for (const auto& [rig, rest] : restRotation) avatar->FindInSubtree(rig)->transform().SetLocalRotation(rest);
  placeCamera(0.0f);
  const Matrix4x4 viewProjection = camera->projectionMatrix() * camera->worldToCameraMatrix();
  for (const char* eye : {"EyePupil_L", "EyePupil_R"}) {
    Node* pupil = avatar->FindInSubtree(eye);
    ASSERT_NE(pupil, nullptr) << eye;
    const Vector3 front = pupil->transform().position() + Vector3{0, 0, -0.0135f};
    const Vector3 ndc = viewProjection.MultiplyPoint(front);
    const int x = std::clamp(int((ndc.x * 0.5f + 0.5f) * kTileW), 0, kTileW - 1);
    const int y = std::clamp(int((ndc.y * 0.5f + 0.5f) * kTileH), 0, kTileH - 1);
    const Color32 c = neutral.at(x, y);
    EXPECT_LT(int(c.r) + c.g + c.b, 150) << eye << " at (" << x << ", " << y << ") is not dark: "
                                         << int(c.r) << " " << int(c.g) << " " << int(c.b);
  }
  for (size_t i = 1; i < tiles.size(); ++i) {
    EXPECT_GT(DifferingPixels(tiles[i], neutral), 150) << Expressions()[i].label << " changes nothing";
  }

  // Contact sheet, 6 tiles a row; rows start at the bottom like the tiles.
  constexpr int kColumns = 6;
  const int rows = static_cast<int>((tiles.size() + kColumns - 1) / kColumns);
  Image sheet{kTileW * kColumns, kTileH * rows, {}};
  sheet.rgba.assign(size_t(sheet.width) * sheet.height * 4, 40);
  for (size_t t = 0; t < tiles.size(); ++t) {
    const int column = int(t) % kColumns, row = rows - 1 - int(t) / kColumns;
    for (int y = 0; y < kTileH; ++y) {
      for (int x = 0; x < kTileW; ++x) sheet.set(column * kTileW + x, row * kTileH + y, tiles[t].at(x, y));
    }
  }
  const std::filesystem::path dir = std::filesystem::path(LUMO_BINARY_DIR) / "test-output" / "avatar";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(lumo::rendertest::WritePng((dir / "girl01_contact_sheet.png").string(), sheet));
  avatar.reset();
  bundle->Unload(true);
}

}  // namespace
}  // namespace engine
