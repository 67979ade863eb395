#pragma once
// Shared pieces of the avatar tests: the loader environment (fresh scene, request pool, a
// recording host, temporary app folders with the demo avatar in the package folder), a
// per-frame driver for the value motions, small avatars built in code, and small bundles.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Scrpts/BlendShapeController.h"
#include "Scrpts/BlendShapeNamesMapper.h"
#include "Scrpts/DigitalHumanLoader.h"
#include "Scrpts/Motion/BlendShapeValueMotion.h"
#include "Scrpts/Motion/TransformEulerAnglesValueMotion.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "Scrpts/PoseController.h"
#include "engine/core/Node.h"
#include "engine/math/Quaternion.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "tests/Scrpts/Loaders/LoaderTestEnv.h"
#include "tests/Scrpts/avatar/ShapeMesh.h"
#include "tests/support/TestBundles.h"

// Reaches the controller's set-up step for avatars built in code.
struct BlendShapeControllerTestAccess {
  // Shows `avatar` as the set-up of a loaded template would (name becomes the current one).
  static void Install(BlendShapeController& c, const std::string& name, const std::shared_ptr<engine::Node>& avatar) {
    c.currDigitalHuman = name;
    c.InstallAvatar(name, avatar);
  }
};

namespace avatartest {

// Advances every value motion once per frame, as the bridge does.
class MotionDriver : public engine::Component {
 public:
  void Update() override { ValueMotionMgr::OnUpdate(); }
};

inline std::string DemoAvatarBundle() {
  return std::string(LUMO_BINARY_DIR) + "/StreamingAssets/DigitalHumans/android/girl01.bundle";
}

using testsupport::MakeBundle;

// A skinned mesh node with the named blend shapes (initial weights optional).
inline engine::SkinnedMeshRenderer* AddMesh(engine::Node* parent, const std::string& name,
                                             const std::vector<std::string>& shapes,
                                             const std::vector<float>& weights = {}) {
  auto* renderer = engine::Node::Create(name, parent)->AddComponent<engine::SkinnedMeshRenderer>();
  renderer->SetSharedMesh(ShapeMesh(shapes));
  for (std::size_t i = 0; i < weights.size(); ++i) renderer->SetBlendShapeWeight(static_cast<int>(i), weights[i]);
  return renderer;
}

struct RigOptions {
  bool chest = true;
  bool neck = true;
  bool eyes = true;
  bool spineRoot = true;  // BNBip001
  engine::Vector3 headEuler{0, 0, 0};
  engine::Vector3 neckEuler{0, 0, 0};
  engine::Vector3 leftEyeEuler{0, 0, 0};
  engine::Vector3 rightEyeEuler{0, 0, 0};
  engine::Vector3 spineEuler{0, 0, 0};
};

// An avatar made in code: Avatar > BNBip001 > Spine > Spine1 > Chest > Neck > Head >
// {Eye_L, Eye_R, Head_T}, and a "Face" mesh beside the rig with the given blend shapes.
struct FixtureAvatar {
  std::shared_ptr<engine::Node> root;
  engine::SkinnedMeshRenderer* face = nullptr;
  engine::Node* spine = nullptr;
  engine::Node* neck = nullptr;
  engine::Node* head = nullptr;
  engine::Node* leftEye = nullptr;
  engine::Node* rightEye = nullptr;
};

inline FixtureAvatar MakeAvatar(const std::vector<std::string>& faceShapes, RigOptions o = {},
                                const std::vector<float>& faceWeights = {}) {
  FixtureAvatar a;
  a.root = engine::Node::Create("Avatar");
  engine::Node* at = a.root.get();
  if (o.spineRoot) at = engine::Node::Create("BNBip001", at).get();
  a.spine = engine::Node::Create("Spine", at).get();
  a.spine->transform().SetLocalEulerAngles(o.spineEuler);
  at = engine::Node::Create("Spine1", a.spine).get();
  if (o.chest) at = engine::Node::Create("Chest", at).get();
  if (o.neck) {
    a.neck = engine::Node::Create("Neck", at).get();
    a.neck->transform().SetLocalEulerAngles(o.neckEuler);
    at = a.neck;
  }
  a.head = engine::Node::Create("Head", at).get();
  a.head->transform().SetLocalEulerAngles(o.headEuler);
  if (o.eyes) {
    a.leftEye = engine::Node::Create("Eye_L", a.head).get();
    a.leftEye->transform().SetLocalEulerAngles(o.leftEyeEuler);
    a.rightEye = engine::Node::Create("Eye_R", a.head).get();
    a.rightEye->transform().SetLocalEulerAngles(o.rightEyeEuler);
  }
  engine::Node::Create("Head_T", a.head);
  if (!faceShapes.empty()) a.face = AddMesh(a.root.get(), "Face", faceShapes, faceWeights);
  return a;
}

// Degrees between two rotations.
inline float AngleBetween(engine::Quaternion a, engine::Quaternion b) { return engine::Quaternion::Angle(a, b); }

inline BlendShapeValueMotion* ShapeMotion(const std::string& key) {
  return ValueMotionMgr::GetMotionAs<BlendShapeValueMotion>(key);
}
inline TransformEulerAnglesValueMotion* RigMotion(const std::string& key) {
  return ValueMotionMgr::GetMotionAs<TransformEulerAnglesValueMotion>(key);
}

// The loader environment plus the name table, the demo avatar in the package folder and the
// motion driver.
class AvatarEnv : public loadertest::LoaderEnv {
 protected:
  void SetUp() override {
    LoaderEnv::SetUp();
    BlendShapeNamesMapper::Initialization();
    const std::filesystem::path packaged = std::filesystem::path(Streaming()) / "DigitalHumans" / "android";
    std::filesystem::create_directories(packaged);
    if (std::filesystem::exists(DemoAvatarBundle()))
      std::filesystem::create_symlink(DemoAvatarBundle(), packaged / "girl01.bundle");
    engine::Node::Create("MotionDriver")->AddComponent<MotionDriver>();
  }
  void TearDown() override {
    controller.reset();
    ValueMotionMgr::Reset();
    LoaderEnv::TearDown();
  }

  // The request pool and the avatar loader on the node "Loaders", as the scenes have them.
  DigitalHumanLoader* StartLoader() {
    StartPool(5);
    engine::Node* loaders = engine::Node::Find("Loaders");
    EXPECT_NE(loaders, nullptr);
    return loaders ? loaders->AddComponent<DigitalHumanLoader>() : nullptr;
  }

  std::string PackagedPath(const std::string& file) const {
    return Streaming() + "/DigitalHumans/android/" + file;
  }
  void WritePackaged(const std::string& file, const std::string& bytes) const {
    std::ofstream(PackagedPath(file), std::ios::binary) << bytes;
  }

  BlendShapeController& Controller() {
    if (!controller) controller = std::make_unique<BlendShapeController>();
    return *controller;
  }
  // Loads `name` through the controller and waits until an avatar is shown.
  bool LoadAndWait(const std::string& name) {
    Controller().LoadDigitalHuman(name);
    engine::Node* before = controller->digitalHuman.get();
    return RunUntil([&] {
      engine::Node* now = controller->digitalHuman.get();
      return now && now != before;
    });
  }

  std::unique_ptr<BlendShapeController> controller;
};

}  // namespace avatartest
