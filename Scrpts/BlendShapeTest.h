#pragma once
// Developer scene component: an avatar placed straight in the scene, run at 15 fps.
#include <vector>

#include "engine/core/Component.h"
#include "engine/json/JsonValue.h"
#include "engine/render/SkinnedMeshRenderer.h"

class BlendShapeTest : public engine::Component {
 public:
  void Start() override;
  void UpdateBlendShapes(const engine::JsonView& jsonObject) { (void)jsonObject; }

  std::vector<engine::Weak<engine::SkinnedMeshRenderer>> skinnedMeshRenderers;
};
