/*
 * Builds rotations from angles, axes and directions, blends them, applies them to vectors and
 * reads Euler angles back. Euler() chains three AngleAxis() turns and eulerAngles() inverts
 * exactly that order, so the two must change together. Directions or quaternions too short to
 * normalise yield the identity instead of dividing by zero. Rotating a vector assumes unit length,
 * which is why results assembled from weighted or unscaled parts end in Normalized().
 */
#include "engine/math/Quaternion.h"

#include <algorithm>
#include <cmath>

#include "engine/math/Mathf.h"

namespace engine {

Quaternion Quaternion::Euler(float xDeg, float yDeg, float zDeg) {
  const Quaternion qx = AngleAxis(xDeg, {1, 0, 0});
  const Quaternion qy = AngleAxis(yDeg, {0, 1, 0});
  const Quaternion qz = AngleAxis(zDeg, {0, 0, 1});
  return qy * qx * qz;
}

Quaternion Quaternion::AngleAxis(float degrees, Vector3 axis) {
  const Vector3 n = axis.Normalized();
  // Vector3::Normalized() returns an exact zero vector for a too short axis, so comparing with 0
  // is enough.
  if (n.SqrMagnitude() == 0.0f) return identity();
  const double half = static_cast<double>(degrees) * (Mathf::PI / 180.0) * 0.5;
  const float s = static_cast<float>(std::sin(half));
  return {n.x * s, n.y * s, n.z * s, static_cast<float>(std::cos(half))};
}

Quaternion Quaternion::Normalized() const {
  const float m = std::sqrt(x * x + y * y + z * z + w * w);
  if (m < 1e-12f) return identity();
  return {x / m, y / m, z / m, w / m};
}

Quaternion Quaternion::SlerpUnclamped(Quaternion a, Quaternion b, float t) {
  float cosTheta = Dot(a, b);
  // q and -q are the same rotation, so flipping b changes the path but not the end point.
  if (cosTheta < 0.0f) {  // take the short way round
    b = {-b.x, -b.y, -b.z, -b.w};
    cosTheta = -cosTheta;
  }
  float wa, wb;
  // Below about 1.8 degrees between the quaternions sinTheta nears zero, so linear weights replace
  // the division; the final Normalized() restores unit length.
  if (cosTheta > 0.9995f) {
    wa = 1.0f - t;
    wb = t;
  } else {
    const float theta = std::acos(std::min(cosTheta, 1.0f));
    const float sinTheta = std::sin(theta);
    // With theta at 60 degrees and t = 0.5 both weights are sin 30 / sin 60, about 0.577.
    wa = std::sin((1.0f - t) * theta) / sinTheta;
    wb = std::sin(t * theta) / sinTheta;
  }
  return Quaternion{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb,
                    a.w * wa + b.w * wb}
      .Normalized();
}

Quaternion Quaternion::Slerp(Quaternion a, Quaternion b, float t) {
  return SlerpUnclamped(a, b, Mathf::Clamp01(t));
}

float Quaternion::Angle(Quaternion a, Quaternion b) {
  // The absolute value makes q and -q compare as equal, and the cap keeps rounding from pushing
  // acos out of its domain. Angles under roughly 0.16 degrees read as 0.
  const float d = std::min(std::fabs(Dot(a, b)), 1.0f);
  return d > 1.0f - 1e-6f ? 0.0f : std::acos(d) * 2.0f * Mathf::Rad2Deg;
}

// Expands q * v * inverse(q) into two cross products, valid for unit quaternions only. For 90
// degrees about y and v = (0, 0, 1), t is (1.414, 0, 0) and the result (1, 0, 0).
Vector3 Quaternion::operator*(Vector3 v) const {
  const Vector3 u{x, y, z};
  const Vector3 t = Vector3::Cross(u, v) * 2.0f;
  return v + t * w + Vector3::Cross(u, t);
}

Quaternion Quaternion::FromToRotation(Vector3 from, Vector3 to) {
  const Vector3 f = from.Normalized(), t = to.Normalized();
  const float d = Vector3::Dot(f, t);
  if (d > 0.999999f) return identity();
  // For opposite directions both the cross product and 1 + d vanish, leaving no axis. Any
  // perpendicular serves for a half turn: x crossed with f, or y crossed with f when f lies along
  // x.
  if (d < -0.999999f) {
    Vector3 axis = Vector3::Cross({1, 0, 0}, f);
    if (axis.SqrMagnitude() < 1e-6f) axis = Vector3::Cross({0, 1, 0}, f);
    return AngleAxis(180.0f, axis);
  }
  const Vector3 c = Vector3::Cross(f, t);
  // Cross product and 1 + cosine are in the ratio of the half angle's sine and cosine, so
  // normalising yields the rotation without trigonometry: at 90 degrees, 1 and 1 become 0.707
  // each.
  return Quaternion{c.x, c.y, c.z, 1.0f + d}.Normalized();
}

Quaternion Quaternion::LookRotation(Vector3 forward, Vector3 up) {
  const Vector3 f = forward.Normalized();
  if (f.SqrMagnitude() == 0.0f) return identity();
  Vector3 r = Vector3::Cross(up, f).Normalized();
  // Reached when up is parallel to forward; looking along (0, 1, 0) with the default up gives r =
  // (0, 0, 1).
  if (r.SqrMagnitude() == 0.0f) r = Vector3::Cross({1, 0, 0}, f).Normalized();
  const Vector3 u = Vector3::Cross(f, r);
  // Columns r, u, f form the rotation matrix.
  const float m00 = r.x, m01 = u.x, m02 = f.x;
  const float m10 = r.y, m11 = u.y, m12 = f.y;
  const float m20 = r.z, m21 = u.z, m22 = f.z;
  const float trace = m00 + m11 + m22;
  Quaternion q;
  // Each branch divides by s, four times the component it solves first. Choosing by trace or
  // largest diagonal keeps s well away from zero: a half turn about y has trace -1, takes the m11
  // branch and gets s = 4, y = 1.
  if (trace > 0) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return q.Normalized();
}

Vector3 Quaternion::eulerAngles() const {
  const Quaternion q = Normalized();
  // Rotation matrix elements needed for R = Ry * Rx * Rz.
  const double qx = q.x, qy = q.y, qz = q.z, qw = q.w;
  const double r00 = 1 - 2 * (qy * qy + qz * qz);
  const double r02 = 2 * (qx * qz + qw * qy);
  const double r10 = 2 * (qx * qy + qw * qz);
  const double r11 = 1 - 2 * (qx * qx + qz * qz);
  const double r12 = 2 * (qy * qz - qw * qx);
  const double r20 = 2 * (qx * qz - qw * qy);
  const double r22 = 1 - 2 * (qx * qx + qy * qy);
  // r12 is minus the sine of the x angle; rounding can carry it just past 1, where asin would
  // return NaN.
  const double sx = std::clamp(-r12, -1.0, 1.0);
  double ex, ey, ez;
  ex = std::asin(sx);
  if (std::fabs(sx) < 0.9999995) {
    ey = std::atan2(r02, r22);
    ez = std::atan2(r10, r11);
  } else {  // gimbal lock: fold the roll into the yaw
    // With x at 90 or -90 degrees, y and z turn about the same line and only their combination is
    // recoverable. Taking z as 0 leaves r20 = -sin y and r00 = cos y.
    ey = std::atan2(-r20, r00);
    ez = 0.0;
  }
  constexpr double k = 180.0 / 3.14159265358979323846;
  return {Mathf::Repeat360(static_cast<float>(ex * k)), Mathf::Repeat360(static_cast<float>(ey * k)),
          Mathf::Repeat360(static_cast<float>(ez * k))};
}

}  // namespace engine
