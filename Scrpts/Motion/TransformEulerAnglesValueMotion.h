#pragma once
// Turns one or more rig nodes toward the same local rotation, a fifth of the way every frame.
// It never snaps or stops: once it has a target it keeps pulling its nodes toward it.
#include <cmath>
#include <vector>

#include "Scrpts/Motion/ValueMotionBase.h"
#include "engine/core/Node.h"
#include "engine/math/Quaternion.h"

class TransformEulerAnglesValueMotion : public ValueMotionBase {
 public:
  TransformEulerAnglesValueMotion(const std::vector<engine::Node*>& transforms, std::string key);
  TransformEulerAnglesValueMotion(engine::Node* transform, std::string key);

  // A rotation with a component that is not a finite number is refused (the motion keeps its
  // last target): slerping toward it would leave the nodes NaN for good.
  void SetValue(engine::Quaternion value) {
    if (!std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z) || !std::isfinite(value.w))
      return;
    targetValue = value;
    isNewValue = true;
  }
  // Sets each node's parent's local Euler z to zAngle, keeping its x and y.
  void SetParentAngle(float zAngle);
  void OnUpdate() override;
  void Dispose() override { transforms.clear(); }

  engine::Quaternion currValue;
  engine::Quaternion targetValue;
  std::vector<engine::Weak<engine::Node>> transforms;
};
