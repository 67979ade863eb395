/*
 * Each update halves the distance to the target and writes the weight to the mesh, until the
 * motion snaps to the target and goes idle.
 */
#include "Scrpts/Motion/BlendShapeValueMotion.h"

#include <cmath>

BlendShapeValueMotion::BlendShapeValueMotion(engine::SkinnedMeshRenderer* renderer, std::string motionKey, int index)
    : ValueMotionBase(std::move(motionKey)), meshRenderer(renderer), blendShapeIndex(index) {
  stopMinValue = 0.01f;
  lerpValue = 0.5f;
  isNewValue = false;
}

void BlendShapeValueMotion::OnUpdate() {
  if (!isNewValue) return;
  engine::SkinnedMeshRenderer* renderer = meshRenderer.get();
  if (!renderer) return;
  currValue = currValue + (targetValue - currValue) * lerpValue;
  // From 0 to 100 the values run 50, 75, 87.5; at the 14th update the gap is about 0.006, so 100
  // is written exactly.
  if (std::fabs(targetValue - currValue) < stopMinValue) {
    currValue = targetValue;
    isNewValue = false;
  }
  renderer->SetBlendShapeWeight(blendShapeIndex, currValue);
}
