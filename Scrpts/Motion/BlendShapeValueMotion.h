#pragma once
// Eases one blend-shape weight (0-100) of a skinned mesh toward its target.
#include <cmath>

#include "Scrpts/Motion/ValueMotionBase.h"
#include "engine/core/Node.h"  // SkinnedMeshRenderer.h needs Node complete
#include "engine/core/Object.h"
#include "engine/render/SkinnedMeshRenderer.h"

class BlendShapeValueMotion : public ValueMotionBase {
 public:
  BlendShapeValueMotion(engine::SkinnedMeshRenderer* meshRenderer, std::string key, int blendShapeIndex);

  // A target that is not a finite number cannot be eased toward: it is refused and the motion
  // keeps its last one, so the weight never becomes NaN or infinite.
  void SetValue(float value) {
    if (!std::isfinite(value)) return;
    targetValue = value;
    isNewValue = true;
  }
  void OnUpdate() override;
  void Dispose() override { meshRenderer.reset(); }

  engine::Weak<engine::SkinnedMeshRenderer> meshRenderer;
  float currValue = 0.0f;
  float targetValue = 0.0f;
  int blendShapeIndex = 0;
};
