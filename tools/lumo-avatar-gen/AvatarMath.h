#pragma once
// Small value types for building the demo avatar. The generator works in glTF's frame
// (metres, y up, right-handed, the face looking toward +z, the character's left at +x).

#include <algorithm>
#include <cmath>
#include <numbers>

namespace avatar {

struct Vec2 {
  double x = 0, y = 0;
};

struct Vec3 {
  double x = 0, y = 0, z = 0;
  Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
  Vec3& operator+=(const Vec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
};

inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
inline Vec3 Normalize(const Vec3& v) {
  const double len = Length(v);
  return len > 1e-12 ? v * (1.0 / len) : Vec3{0, 1, 0};
}
inline Vec3 Lerp(const Vec3& a, const Vec3& b, double t) { return a + (b - a) * t; }

inline double Deg(double degrees) { return degrees * std::numbers::pi / 180.0; }

inline double Clamp01(double t) { return std::clamp(t, 0.0, 1.0); }

// Hermite step from edge0 to edge1 (edges may be given in either order).
inline double SmoothStep(double edge0, double edge1, double x) {
  const double t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3.0 - 2.0 * t);
}

// Compactly supported bump: 1 at d = 0, exactly 0 from d >= radius, C1 everywhere.
// Exact zeros matter: vertices that coincide outside a lid or lip slit must stay identical.
inline double Bump(double d, double radius) {
  if (d >= radius) return 0.0;
  const double q = 1.0 - (d * d) / (radius * radius);
  return q * q;
}

// Elliptical bump around a centre with separate radii per axis.
inline double Bump2(double dx, double dy, double rx, double ry) {
  const double q = (dx * dx) / (rx * rx) + (dy * dy) / (ry * ry);
  if (q >= 1.0) return 0.0;
  return (1.0 - q) * (1.0 - q);
}

inline double Gauss(double d, double sigma) { return std::exp(-(d * d) / (2.0 * sigma * sigma)); }

// Rotation of p about the axis through pivot along +x (positive turns +y toward +z).
inline Vec3 RotateAboutX(const Vec3& p, const Vec3& pivot, double radians) {
  const Vec3 d = p - pivot;
  const double c = std::cos(radians), s = std::sin(radians);
  return pivot + Vec3{d.x, d.y * c - d.z * s, d.y * s + d.z * c};
}

// Rotation of p about the axis through pivot along +y (positive turns +z toward +x).
inline Vec3 RotateAboutY(const Vec3& p, const Vec3& pivot, double radians) {
  const Vec3 d = p - pivot;
  const double c = std::cos(radians), s = std::sin(radians);
  return pivot + Vec3{d.x * c + d.z * s, d.y, -d.x * s + d.z * c};
}

}  // namespace avatar
