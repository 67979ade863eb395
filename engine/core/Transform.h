#pragma once
// Position, rotation and scale of a node relative to its parent.
#include <optional>
#include <string_view>

#include "engine/math/Matrix4x4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vector.h"

namespace engine {

class Node;

class Transform {
 public:
  explicit Transform(Node& node) : node_(node) {}
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  Node& node() const { return node_; }
  Transform* parent() const;

  Vector3 localPosition() const { return localPosition_; }
  Quaternion localRotation() const { return localRotation_; }
  Vector3 localScale() const { return localScale_; }
  // Degrees in [0, 360). The angles last set are read back as set (wrapped), as long as the
  // rotation was not changed another way since.
  Vector3 localEulerAngles() const;
  void SetLocalPosition(Vector3 p);
  // A rotation within float rounding of the current one (4 epsilon in every component) is the
  // same rotation: the current one is kept.
  void SetLocalRotation(Quaternion q);
  void SetLocalScale(Vector3 s);
  void SetLocalEulerAngles(Vector3 degrees);

  Vector3 position() const;
  Quaternion rotation() const;
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void SetPosition(Vector3 p);
  void SetRotation(Quaternion q);

  Matrix4x4 localMatrix() const { return Matrix4x4::TRS(localPosition_, localRotation_, localScale_); }
  Matrix4x4 localToWorldMatrix() const;
  Matrix4x4 worldToLocalMatrix() const { return localToWorldMatrix().Inverse(); }
  Vector3 TransformPoint(Vector3 p) const { return localToWorldMatrix().MultiplyPoint3x4(p); }
  Vector3 forward() const { return rotation() * Vector3::forward(); }
  Vector3 up() const { return rotation() * Vector3::up(); }
  Vector3 right() const { return rotation() * Vector3::right(); }

  // Child by path ("A/B/C"), searched among direct children level by level.
  Transform* Find(std::string_view path) const;
  int childCount() const;
  Transform* GetChild(int index) const;

 private:
  Node& node_;
  Vector3 localPosition_{};
  Quaternion localRotation_{};
  Vector3 localScale_{1, 1, 1};
  std::optional<Vector3> eulerHint_;
};

}  // namespace engine
