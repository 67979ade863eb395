/*
 * Checks Quaternion's Euler conversion both ways, its rotation order and its slerp against known
 * angles. Rotations are compared by dot product, so q and -q count as equal, and Euler angles are
 * compared axis by axis around the circle.
 */
#include <gtest/gtest.h>

#include "engine/math/Mathf.h"
#include "engine/math/Quaternion.h"

using engine::Quaternion;
using engine::Vector3;

namespace {

// For unit quaternions the dot product is the cosine of half the angle between the rotations, and
// fabs makes q and -q match. A tolerance of 1e-5 lets through about half a degree.
void ExpectSameRotation(Quaternion a, Quaternion b) {
  EXPECT_NEAR(std::fabs(Quaternion::Dot(a, b)), 1.0f, 1e-5f) << "rotations differ";
}

// DeltaAngle measures around the circle, so 359.9999 is close to 0, and the range checks then
// separately hold each angle to [0, 360).
void ExpectAnglesNear(Vector3 got, Vector3 want) {
  for (int i = 0; i < 3; ++i) {
    const float d = std::fabs(engine::Mathf::DeltaAngle(got[i], want[i]));
    EXPECT_LT(d, 1e-3f) << "axis " << i << ": got " << got[i] << " want " << want[i];
    EXPECT_GE(got[i], 0.0f);
    EXPECT_LT(got[i], 360.0f);
  }
}

struct EulerCase {
  Vector3 in;    // as set
  Vector3 back;  // as read back, in [0, 360)
};

class EulerRoundTrip : public ::testing::TestWithParam<EulerCase> {};

TEST_P(EulerRoundTrip, ReadsBackInRangeAndSameRotation) {
  const auto& c = GetParam();
  const Quaternion q = Quaternion::Euler(c.in);
  ExpectAnglesNear(q.eulerAngles(), c.back);
  ExpectSameRotation(Quaternion::Euler(q.eulerAngles()), q);
}

// Taken modulo 360, x stays within 90 degrees of zero, where each rotation has just one triple in
// range; 720.5 loses two turns and gives 0.5.
INSTANTIATE_TEST_SUITE_P(
    Table, EulerRoundTrip,
    ::testing::Values(EulerCase{{0, 0, 0}, {0, 0, 0}}, EulerCase{{10, 20, 30}, {10, 20, 30}},
                      EulerCase{{-10, 0, 0}, {350, 0, 0}}, EulerCase{{0, -90, 0}, {0, 270, 0}},
                      EulerCase{{0, 370, 0}, {0, 10, 0}}, EulerCase{{0, 0, -5}, {0, 0, 355}},
                      EulerCase{{-30, -45, -60}, {330, 315, 300}}, EulerCase{{45, 180, 0}, {45, 180, 0}},
                      EulerCase{{720.5f, 0, 0}, {0.5f, 0, 0}}, EulerCase{{89, 10, 0}, {89, 10, 0}}));

TEST(Quaternion, EulerAppliesZThenXThenY) {
  // Ry * Rx * Rz applied to a vector: z first, then x, then y.
  const Vector3 v{1, 0, 0};
  // With x at 0 this pits z against y: z takes (1,0,0) to (0,1,0), which y leaves alone, while the
  // reverse order would end at (0,0,-1).
  const Quaternion q = Quaternion::Euler(0, 90, 90);
  const Vector3 byParts = Quaternion::AngleAxis(90, {0, 1, 0}) * (Quaternion::AngleAxis(90, {0, 0, 1}) * v);
  const Vector3 got = q * v;
  EXPECT_NEAR(got.x, byParts.x, 1e-5f);
  EXPECT_NEAR(got.y, byParts.y, 1e-5f);
  EXPECT_NEAR(got.z, byParts.z, 1e-5f);
  // Left-handed, y up: yaw of +90 turns forward (+z) to the right (+x).
  const Vector3 f = Quaternion::Euler(0, 90, 0) * Vector3{0, 0, 1};
  EXPECT_NEAR(f.x, 1.0f, 1e-5f);
}

TEST(Quaternion, GimbalLockStillRoundTrips) {
  const Quaternion q = Quaternion::Euler(90, 30, 20);
  const Vector3 e = q.eulerAngles();
  // At x = 90 the y and z turns share an axis, so many pairs give the same rotation; only x and
  // the whole rotation are compared.
  EXPECT_NEAR(e.x, 90.0f, 1e-2f);
  ExpectSameRotation(Quaternion::Euler(e), q);
}

TEST(Quaternion, SlerpAndAngleAxis) {
  const Quaternion a = Quaternion::identity();
  const Quaternion b = Quaternion::AngleAxis(90, {0, 1, 0});
  ExpectSameRotation(Quaternion::Slerp(a, b, 0.5f), Quaternion::AngleAxis(45, {0, 1, 0}));
  ExpectSameRotation(Quaternion::Slerp(a, b, 2.0f), b);  // clamped
  EXPECT_NEAR(Quaternion::Angle(a, b), 90.0f, 1e-3f);
  // The short way round: -q is the same rotation.
  const Quaternion nb{-b.x, -b.y, -b.z, -b.w};
  // The dot product of a and nb is about -0.707, so a slerp that kept the sign would go the long
  // way and stand at 135 degrees about -y halfway.
  ExpectSameRotation(Quaternion::Slerp(a, nb, 0.5f), Quaternion::AngleAxis(45, {0, 1, 0}));
}

}  // namespace
