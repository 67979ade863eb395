#include "engine/core/Transform.h"

#include <cmath>
#include <limits>

#include "engine/core/Node.h"
#include "engine/core/PictureChanges.h"
#include "engine/core/Precondition.h"
#include "engine/math/Mathf.h"

namespace engine {

Transform* Transform::parent() const {
  Node* p = node_.parent();
  return p ? &p->transform() : nullptr;
}

Vector3 Transform::localEulerAngles() const {
  if (eulerHint_) return *eulerHint_;
  return localRotation_.eulerAngles();
}

void Transform::SetLocalPosition(Vector3 p) { PictureChanges::Set(localPosition_, p); }
void Transform::SetLocalScale(Vector3 s) { PictureChanges::Set(localScale_, s); }

namespace {

// Easing a rotation towards its target (a slerp, then normalising) never settles on one value:
// the float roundings keep moving the last bits around it, frame after frame. A rotation that
// differs from the current one by no more than those roundings is the same rotation; keeping
// the current one lets a motion that has arrived leave the transform, and the picture, alone.
bool WithinRounding(Quaternion a, Quaternion b) {
  constexpr float kRounding = 4.0f * std::numeric_limits<float>::epsilon();
  return std::fabs(a.x - b.x) <= kRounding && std::fabs(a.y - b.y) <= kRounding && std::fabs(a.z - b.z) <= kRounding &&
         std::fabs(a.w - b.w) <= kRounding;
}

}  // namespace

void Transform::SetLocalRotation(Quaternion q) {
  if (!WithinRounding(localRotation_, q)) {
    localRotation_ = q;
    PictureChanges::Bump();
  }
  eulerHint_.reset();
}

void Transform::SetLocalEulerAngles(Vector3 d) {
  PictureChanges::Set(localRotation_, Quaternion::Euler(d));
  eulerHint_ = Vector3{Mathf::Repeat360(d.x), Mathf::Repeat360(d.y), Mathf::Repeat360(d.z)};
}

Matrix4x4 Transform::localToWorldMatrix() const {
  const Matrix4x4 local = localMatrix();
  const Transform* p = parent();
  return p ? p->localToWorldMatrix() * local : local;
}

Vector3 Transform::position() const {
  const Transform* p = parent();
  return p ? p->localToWorldMatrix().MultiplyPoint3x4(localPosition_) : localPosition_;
}

Quaternion Transform::rotation() const {
  const Transform* p = parent();
  return p ? p->rotation() * localRotation_ : localRotation_;
}

void Transform::SetPosition(Vector3 pos) {
  const Transform* p = parent();
  SetLocalPosition(p ? p->worldToLocalMatrix().MultiplyPoint3x4(pos) : pos);
}

void Transform::SetRotation(Quaternion q) {
  const Transform* p = parent();
  SetLocalRotation(p ? Quaternion::Inverse(p->rotation()) * q : q);
}

Transform* Transform::Find(std::string_view path) const {
  Node* n = node_.FindChild(path);
  return n ? &n->transform() : nullptr;
}

int Transform::childCount() const { return static_cast<int>(node_.children().size()); }

Transform* Transform::GetChild(int index) const {
  const auto& ch = node_.children();
  if (!LUMO_PRECONDITION(index >= 0 && index < static_cast<int>(ch.size()), "child index out of range")) return nullptr;
  return &ch[static_cast<size_t>(index)]->transform();
}

}  // namespace engine
