/*
 * Holds its nodes weakly and, once SetValue has supplied a target, slerps each one that still
 * exists toward it on every update.
 */
#include "Scrpts/Motion/TransformEulerAnglesValueMotion.h"

TransformEulerAnglesValueMotion::TransformEulerAnglesValueMotion(const std::vector<engine::Node*>& nodes,
                                                                 std::string motionKey)
    : ValueMotionBase(std::move(motionKey)) {
  for (engine::Node* n : nodes) transforms.emplace_back(n);
  // Only the first node seeds the values. isNewValue stays false, so nothing turns until SetValue
  // is called.
  if (!nodes.empty() && nodes.front()) currValue = nodes.front()->transform().localRotation();
  targetValue = currValue;
  lerpValue = 0.2f;
}

TransformEulerAnglesValueMotion::TransformEulerAnglesValueMotion(engine::Node* node, std::string motionKey)
    : TransformEulerAnglesValueMotion(std::vector<engine::Node*>{node}, std::move(motionKey)) {}

void TransformEulerAnglesValueMotion::SetParentAngle(float zAngle) {
  for (auto& w : transforms) {
    engine::Node* n = w.get();
    if (!n || !n->parent()) continue;
    engine::Transform& p = n->parent()->transform();
    const engine::Vector3 e = p.localEulerAngles();
    p.SetLocalEulerAngles({e.x, e.y, zAngle});
  }
}

void TransformEulerAnglesValueMotion::OnUpdate() {
  if (transforms.empty() || !isNewValue) return;
  for (auto& w : transforms) {
    engine::Node* n = w.get();
    if (!n) continue;
    engine::Transform& t = n->transform();
    // Each node starts from its own rotation, not from currValue, so nodes that begin apart
    // converge separately. A node 90 degrees off is 72 degrees off after one update and 57.6 after
    // two.
    t.SetLocalRotation(engine::Quaternion::Slerp(t.localRotation(), targetValue, lerpValue));
  }
}
