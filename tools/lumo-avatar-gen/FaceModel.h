#pragma once
// The head as a closed surface over (longitude theta, latitude phi) seen from the head
// centre, the landmarks derived from it, and the expression shapes as deformations of it.
// Coordinates are Head-local: the origin is the Head joint (skull base), y up, face toward +z,
// the character's left toward +x.

#include <string>
#include <vector>

#include "tools/lumo-avatar-gen/AvatarMath.h"

namespace avatar {

// Where one vertex sits relative to the face features. The lid and lip slits are cut along
// grid rows; a vertex on a slit row carries which side it belongs to.
struct FacePoint {
  Vec3 closed;             // position with both eyes and the mouth closed
  double theta = 0, phi = 0;
  bool aboveEyeSeam = true;
  bool aboveMouthSeam = true;
  double jaw = 0;          // how much the point follows the lower jaw
  double lidUp[2] = {0, 0};
  double lidLow[2] = {0, 0};
  double lipUp = 0, lipLow = 0;  // upper / lower lip bands, non-zero only inside the slit
  double jawUp = 0;        // the jaw weight the point would have on the upper lip side
};

class FaceModel {
 public:
  FaceModel();

  // Closed skin surface.
  Vec3 SurfacePoint(double theta, double phi) const;
  Vec3 Direction(double theta, double phi) const;

  // Feature weights for a skin point / for a point inside the mouth (teeth, tongue, cavity).
  FacePoint SkinPoint(double theta, double phi, bool aboveEyeSeam, bool aboveMouthSeam) const;
  FacePoint InnerPoint(const Vec3& p, double jaw) const;

  // Position of the point at rest (lids open) and with one shape at full weight.
  Vec3 Neutral(const FacePoint& f) const;
  Vec3 Shaped(const FacePoint& f, const std::string& shape) const;

  // Latitude of the middle of a brow at bt (-1 inner end, 0.4 the arch's peak, 1 outer end).
  static double BrowCentre(double bt);

  // Shapes of the face mesh, in the order the mesh lists them.
  static const std::vector<std::string>& FaceShapeNames();
  static const std::vector<std::string>& TeethShapeNames();
  static const std::vector<std::string>& TongueShapeNames();

  // Landmarks (Head-local).
  Vec3 centre;          // head centre, at eye height
  Vec3 eye[2];          // eyeball centres: [0] left (+x), [1] right
  double eyeTheta = 0.365;
  double eyeHalfWidth = 0.195;   // half width of the lid slit, radians of longitude
  double eyeRadius = 0.0148;
  double lidGap = 0.0012;       // lid skin thickness over the eyeball
  double mouthPhi = -0.565;     // latitude of the lip slit
  double mouthHalfWidth = 0.232; // radians of longitude
  Vec3 mouth;                   // centre of the lip line
  Vec3 mouthCorner[2];
  Vec3 jawHinge;
  Vec3 cheek[2], underEye[2], nostril[2], browInner[2], browOuter[2], browMid[2];

  static constexpr double kLidOpenUp = 27.0;   // degrees the upper lid is raised at rest
  static constexpr double kLidOpenLow = 21.0;  // degrees the lower lid is lowered at rest
  static constexpr double kJawOpen = 21.0;     // degrees of jaw rotation for jawOpen
  static constexpr double kEyeTilt = 6.0;      // degrees the lid line rises toward the temple

 private:
  double BaseRadius(double theta, double phi) const;
  Vec3 BasePoint(double theta, double phi) const;
  double SlitTaper(double t) const;
  Vec3 LidPose(const FacePoint& f, const double up[2], const double low[2],
               const double side[2]) const;
  Vec3 JawPose(const Vec3& p, double weight) const;
  Vec3 SkinDelta(const FacePoint& f, const Vec3& p, const std::string& shape) const;
};

}  // namespace avatar
