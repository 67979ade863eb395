#include "engine/core/Transform.h"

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

void Transform::SetLocalRotation(Quaternion q) {
  PictureChanges::Set(localRotation_, q);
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
