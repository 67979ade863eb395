#include "tools/lumo-avatar-gen/FaceModel.h"

#include <stdexcept>

namespace avatar {

namespace {

double Gauss2(double u, double v) { return std::exp(-0.5 * (u * u + v * v)); }

}  // namespace

FaceModel::FaceModel() {
  centre = {0.0, 0.072, 0.012};
  for (int k = 0; k < 2; ++k) {
    const double sign = k == 0 ? 1.0 : -1.0;
    // The eyeball sits behind the socket surface so that the slit centre lies on its +z axis:
    // an eye at rest then looks straight out of the middle of its lid opening.
    const Vec3 socket = BasePoint(sign * eyeTheta, 0.0);
    eye[k] = socket - Vec3{0, 0, eyeRadius - 0.0006};
  }
  for (int k = 0; k < 2; ++k) {
    const double sign = k == 0 ? 1.0 : -1.0;
    mouthCorner[k] = SurfacePoint(sign * mouthHalfWidth, mouthPhi);
    cheek[k] = SurfacePoint(sign * 0.52, -0.36);
    underEye[k] = SurfacePoint(sign * eyeTheta, -0.17);
    nostril[k] = SurfacePoint(sign * 0.12, -0.40);
    browInner[k] = SurfacePoint(sign * 0.16, 0.22);
    browOuter[k] = SurfacePoint(sign * 0.62, 0.20);
    browMid[k] = SurfacePoint(sign * 0.38, 0.235);
  }
  mouth = SurfacePoint(0.0, mouthPhi);
  jawHinge = {0.0, centre.y - 0.03, centre.z - 0.012};
}

Vec3 FaceModel::Direction(double theta, double phi) const {
  return {std::cos(phi) * std::sin(theta), std::sin(phi), std::cos(phi) * std::cos(theta)};
}

double FaceModel::BaseRadius(double theta, double phi) const {
  const Vec3 d = Direction(theta, phi);
  const double front = std::max(d.z, 0.0);
  // The width holds through the cheeks and turns in under the mouth: a rounded jaw, not a V.
  const double low = std::pow(SmoothStep(-0.30, -1.0, d.y), 1.5);
  // The jaw narrows toward the chin at the sides too, so the face tapers to an oval.
  const double chin = SmoothStep(-0.7, -1.0, d.y);
  const double a = 0.0695 * (1.0 - 0.45 * low * (0.75 + 0.25 * front)) * (1.0 - 0.20 * chin);
  const double b = d.y > 0 ? 0.098 : 0.097;
  const double c = (d.z > 0 ? 0.086 : 0.094) * (1.0 + 0.05 * low * front);
  // Below the cheekbones the front view is a superellipse: the sides hold their width and
  // round into the chin instead of meeting it in straight lines.
  const double n = 2.0 + 0.6 * SmoothStep(0.0, -0.45, d.y);
  const double xy = std::pow(std::pow(std::abs(d.x / a), n) + std::pow(std::abs(d.y / b), n), 2.0 / n);
  double r = 1.0 / std::sqrt(xy + (d.z / c) * (d.z / c));

  const double at = std::abs(theta);
  if (at < 1.6) {
    // Nose: a ridge from between the eyes to the tip, growing in height and width.
    const double t = Clamp01((-0.04 - phi) / 0.29);
    // The bridge already stands out of the face between the eyes, as on a young adult.
    double ridge = (0.0034 + 0.0112 * std::pow(t, 1.6)) * Gauss(theta, 0.05 + 0.035 * t);
    if (phi < -0.33) ridge *= Gauss(phi + 0.33, 0.035);
    if (phi > -0.04) ridge *= Gauss(phi + 0.04, 0.09);
    r += ridge;
    r += 0.0056 * Gauss2(theta / 0.065, (phi + 0.31) / 0.05);                      // tip
    r += 0.0034 * Gauss2((at - 0.090) / 0.032, (phi + 0.355) / 0.033);             // wings
    r += 0.0035 * Gauss(phi - 0.17, 0.07) * Gauss(theta, 0.45);                      // brow ridge
    // Shallow sockets: the eyeballs follow them out, so the eyes sit forward under the lids.
    r -= 0.0024 * Gauss2((at - eyeTheta) / 0.15, (phi - 0.02) / 0.11);              // sockets
    r += 0.0028 * Gauss2((at - 0.55) / 0.18, (phi + 0.20) / 0.13);                  // cheekbones
    // The face is a volume, not a plate: the middle of it stands forward of an ellipsoid,
    // the cheeks bulge and round off into the sides of the head, the forehead curves back
    // into the hair.
    r += 0.0068 * Gauss(theta, 0.38) * Gauss(phi + 0.45, 0.50);                     // mid face
    r += 0.0016 * Gauss2((at - 0.46) / 0.20, (phi + 0.26) / 0.14);                  // cheeks
    r -= 0.0040 * Gauss(theta, 0.9) * SmoothStep(0.30, 0.95, phi);                  // forehead
    // Lips with volume: the upper one peaks either side of the philtrum (the cupid's bow),
    // the lower one is fuller in the middle; a fine roll marks each lip's border.
    const double bow = 1.0 + 0.18 * Gauss(at - 0.07, 0.05);
    r += 0.0068 * bow * Gauss2(theta / 0.15, (phi - mouthPhi - 0.047) / 0.038);      // upper lip
    r += 0.0078 * Gauss2(theta / 0.13, (phi - mouthPhi + 0.058) / 0.040);            // lower lip
    r += 0.0007 * Gauss2(theta / 0.14, (phi - mouthPhi - 0.085) / 0.018);            // upper border
    r -= 0.0011 * Gauss2(theta / 0.028, (phi - mouthPhi - 0.10) / 0.05);             // philtrum
    r -= 0.0018 * Gauss2((at - mouthHalfWidth) / 0.04, (phi - mouthPhi) / 0.03);     // corners
    r -= 0.0020 * Gauss2(theta / 0.20, (phi - mouthPhi + 0.15) / 0.04);              // under lip
    // Brows: a soft ridge under the painted hair, so they catch the light like real brows.
    for (int k = 0; k < 2; ++k) {
      const double out = (k == 0 ? theta : -theta) - eyeTheta;
      const double bt = (out + 0.01) / 0.23;
      if (std::abs(bt) < 1.4) {
        const double along = SmoothStep(-1.3, -0.9, bt) * SmoothStep(1.35, 0.95, bt);
        r += 0.0007 * along * Gauss(phi - BrowCentre(bt), 0.028);
      }
    }
    r += 0.0075 * Gauss2(theta / 0.68, (phi + 0.95) / 0.18);                         // jaw
    r += 0.012 * Gauss2(theta / 0.30, (phi + 0.82) / 0.11);                         // chin
  }
  return r;
}

double FaceModel::BrowCentre(double bt) {
  // An arch that peaks two thirds of the way out and drops gently toward the temple.
  const double fromPeak = bt - 0.4;
  // The head narrows toward the temples, so the outer end needs a higher latitude than the
  // inner one to sit level with it.
  return 0.250 - (fromPeak < 0 ? 0.042 * (fromPeak / 1.4) * (fromPeak / 1.4)
                               : 0.022 * (fromPeak / 0.7) * (fromPeak / 0.7));
}

Vec3 FaceModel::BasePoint(double theta, double phi) const {
  return centre + Direction(theta, phi) * BaseRadius(theta, phi);
}

Vec3 FaceModel::SurfacePoint(double theta, double phi) const {
  Vec3 p = BasePoint(theta, phi);
  // The skin is pushed clear of each eyeball, never pulled onto it, so the lids swell
  // gently out of the socket; only the rows along the opening hug the shell just outside the
  // ball, which is where the lid margins must touch it.
  for (int k = 0; k < 2; ++k) {
    const Vec3& e = eye[k];
    const Vec3 v = p - e;
    const double len = Length(v);
    if (len < 1e-9) continue;
    const double dxy = std::sqrt(v.x * v.x + v.y * v.y);
    // Only the front of the head: the back has points at the same height and width too.
    const double front = SmoothStep(e.z - 0.02, e.z - 0.004, p.z);
    if (front <= 0) continue;
    const double shell = eyeRadius + lidGap;
    const double margin = SmoothStep(0.08, 0.0, std::abs(phi)) *
                          SmoothStep(eyeRadius * 1.35, eyeRadius * 0.9, dxy);
    const double clear = std::max(len, shell);
    Vec3 q = e + v * ((clear + (shell - clear) * margin) / len);
    // Tilt the lid line so the outer corners sit a little higher than the inner ones.
    const double around = SmoothStep(eyeRadius + 0.009, eyeRadius - 0.001, dxy);
    const double tilt = Deg(kEyeTilt) * (k == 0 ? 1.0 : -1.0) * around;
    const Vec3 d = q - e;
    q = e + Vec3{d.x * std::cos(tilt) - d.y * std::sin(tilt),
                 d.x * std::sin(tilt) + d.y * std::cos(tilt), d.z};
    p = Lerp(p, q, front);
  }
  return p;
}

double FaceModel::SlitTaper(double t) const {
  if (std::abs(t) >= 1.0) return 0.0;
  const double q = 1.0 - t * t;
  return q * q;
}

FacePoint FaceModel::SkinPoint(double theta, double phi, bool aboveEyeSeam,
                               bool aboveMouthSeam) const {
  FacePoint f;
  f.closed = SurfacePoint(theta, phi);
  f.theta = theta;
  f.phi = phi;
  f.aboveEyeSeam = aboveEyeSeam;
  f.aboveMouthSeam = aboveMouthSeam;
  for (int k = 0; k < 2; ++k) {
    const double sign = k == 0 ? 1.0 : -1.0;
    // The inner corner is blunt, as a real one is; a slit tapering to a point there leaves
    // a long dark sliver toward the nose. The outer corner tapers into the lash line.
    const double t = (theta - sign * eyeTheta) / eyeHalfWidth;
    const double s = sign * t < 0 ? std::sqrt(SlitTaper(t)) : SlitTaper(t);
    if (aboveEyeSeam) {
      f.lidUp[k] = s * SmoothStep(0.24, 0.0, phi);
    } else {
      f.lidLow[k] = s * SmoothStep(-0.16, 0.0, phi);
    }
  }
  const double fromLips = phi - mouthPhi;
  const double slit = SlitTaper(theta / mouthHalfWidth);
  const double zone = SmoothStep(-0.2, 0.35, Direction(theta, phi).z);
  const double smoothJaw = SmoothStep(0.10, -0.32, fromLips);
  f.jawUp = zone * (1.0 - slit) * smoothJaw;
  f.jaw = zone * ((1.0 - slit) * smoothJaw + (aboveMouthSeam ? 0.0 : slit));
  if (aboveMouthSeam) {
    f.lipUp = slit * Bump(std::max(fromLips, 0.0), 0.16);
  } else {
    f.lipLow = slit * Bump(std::max(-fromLips, 0.0), 0.16);
  }
  return f;
}

FacePoint FaceModel::InnerPoint(const Vec3& p, double jaw) const {
  FacePoint f;
  f.closed = p;
  f.jaw = jaw;
  f.jawUp = jaw;
  return f;
}

Vec3 FaceModel::LidPose(const FacePoint& f, const double up[2], const double low[2],
                        const double side[2]) const {
  Vec3 p = f.closed;
  for (int k = 0; k < 2; ++k) {
    if (f.lidUp[k] > 0) p = RotateAboutX(p, eye[k], -Deg(up[k]) * f.lidUp[k]);
    if (f.lidLow[k] > 0) p = RotateAboutX(p, eye[k], Deg(low[k]) * f.lidLow[k]);
    const double lid = std::max(f.lidUp[k], f.lidLow[k]);
    if (lid > 0 && side[k] != 0) p = RotateAboutY(p, eye[k], Deg(side[k]) * lid);
  }
  return p;
}

Vec3 FaceModel::Neutral(const FacePoint& f) const {
  const double up[2] = {kLidOpenUp, kLidOpenUp};
  const double low[2] = {kLidOpenLow, kLidOpenLow};
  const double side[2] = {0, 0};
  return LidPose(f, up, low, side);
}

Vec3 FaceModel::JawPose(const Vec3& p, double weight) const {
  return RotateAboutX(p, jawHinge, Deg(kJawOpen) * weight);
}

const std::vector<std::string>& FaceModel::FaceShapeNames() {
  static const std::vector<std::string> names = {
      "browOuterUp_L", "browOuterUp_R", "eyeSquint_L", "eyeSquint_R", "eyeLookIn_L",
      "eyeLookOut_L", "eyeLookIn_R", "eyeLookOut_R", "eyeLookUp_L", "eyeLookUp_R",
      "eyeLookDown_L", "eyeLookDown_R", "cheekPuff", "cheekSquint_L", "cheekSquint_R",
      "noseSneer_L", "noseSneer_R", "mouthLeft", "mouthRight", "mouthPucker", "mouthFunnel",
      "mouthSmile_L", "mouthSmile_R", "mouthFrown_L", "mouthFrown_R", "mouthDimple_L",
      "mouthDimple_R", "mouthPress_L", "mouthPress_R", "mouthShrugLower", "mouthShrugUpper",
      "mouthStretch_L", "mouthStretch_R", "mouthUpperUp_L", "mouthUpperUp_R",
      "mouthLowerDown_L", "mouthLowerDown_R", "mouthRollUpper", "mouthRollLower",
      "mouthClosed", "jawForward", "jawOpen", "jawLeft", "jawRight", "browInnerUp",
      "eyeBlinking_Right", "eyeBlinking_Left", "browDown_Left", "browDown_Right",
      "eyeWide_Right", "eyeWide_Left"};
  return names;
}

const std::vector<std::string>& FaceModel::TeethShapeNames() {
  static const std::vector<std::string> names = {"teeth_jawRight", "teeth_jawLeft",
                                                 "teeth_jawForward", "teeth_jawOpen"};
  return names;
}

const std::vector<std::string>& FaceModel::TongueShapeNames() {
  static const std::vector<std::string> names = {"tongue_jawOpen", "tongue_jawForward",
                                                 "tongue_jawLeft", "tongue_jawRight",
                                                 "tongue_tongueOut"};
  return names;
}

Vec3 FaceModel::Shaped(const FacePoint& f, const std::string& shapeName) const {
  std::string shape = shapeName;
  for (const char* prefix : {"teeth_", "tongue_"}) {
    if (shape.rfind(prefix, 0) == 0) shape = shape.substr(std::string(prefix).size());
  }
  double up[2] = {kLidOpenUp, kLidOpenUp};
  double low[2] = {kLidOpenLow, kLidOpenLow};
  double side[2] = {0, 0};
  struct LidShape {
    const char* name;
    int eye;
    double up, low, side;
  };
  static const LidShape kLidShapes[] = {
      {"eyeBlinking_Left", 0, 0.0, 0.0, 0.0},    {"eyeBlinking_Right", 1, 0.0, 0.0, 0.0},
      {"eyeWide_Left", 0, 36.0, 22.0, 0.0},      {"eyeWide_Right", 1, 36.0, 22.0, 0.0},
      {"eyeSquint_L", 0, 17.0, 6.0, 0.0},        {"eyeSquint_R", 1, 17.0, 6.0, 0.0},
      {"eyeLookUp_L", 0, 30.0, 13.0, 0.0},       {"eyeLookUp_R", 1, 30.0, 13.0, 0.0},
      {"eyeLookDown_L", 0, 7.0, 20.0, 0.0},      {"eyeLookDown_R", 1, 7.0, 20.0, 0.0},
      {"eyeLookIn_L", 0, kLidOpenUp, kLidOpenLow, -7.0}, {"eyeLookOut_L", 0, kLidOpenUp, kLidOpenLow, 7.0},
      {"eyeLookIn_R", 1, kLidOpenUp, kLidOpenLow, 7.0}, {"eyeLookOut_R", 1, kLidOpenUp, kLidOpenLow, -7.0},
  };
  for (const LidShape& lid : kLidShapes) {
    if (shape == lid.name) {
      up[lid.eye] = lid.up;
      low[lid.eye] = lid.low;
      side[lid.eye] = lid.side;
      Vec3 p = LidPose(f, up, low, side);
      if (shape == "eyeSquint_L" || shape == "eyeSquint_R") {
        p += Vec3{0, 0.002, 0.001} * Bump(Length(Neutral(f) - underEye[lid.eye]), 0.02);
      }
      return p;
    }
  }
  const Vec3 rest = Neutral(f);
  if (shape == "jawOpen") return JawPose(rest, f.jaw);
  if (shape == "jawForward") return rest + Vec3{0, 0, 0.008} * f.jaw;
  if (shape == "jawLeft") return rest + Vec3{0.009, 0, 0} * f.jaw;
  if (shape == "jawRight") return rest + Vec3{-0.009, 0, 0} * f.jaw;
  if (shape == "mouthClosed") {
    // Brings the lower lip back to the upper one while the jaw is open.
    if (f.aboveMouthSeam) return rest;
    const double band = Bump(std::max(mouthPhi - f.phi, 0.0), 0.2);
    return rest - (JawPose(rest, f.jaw) - JawPose(rest, f.jawUp)) * band;
  }
  return rest + SkinDelta(f, rest, shape);
}

Vec3 FaceModel::SkinDelta(const FacePoint& f, const Vec3& p, const std::string& shape) const {
  const double my = p.y - mouth.y;
  const double lipRegion = Bump2(p.x - mouth.x, my + 0.001, 0.032, 0.02) *
                           SmoothStep(mouth.z - 0.03, mouth.z - 0.015, p.z);
  const bool isLeft = shape.ends_with("_L") || shape.ends_with("_Left");
  const int k = isLeft ? 0 : 1;
  const double sign = isLeft ? 1.0 : -1.0;
  const double sideSoft = SmoothStep(-0.016, 0.012, sign * p.x);
  auto near = [&](const Vec3& c, double radius) { return Bump(Length(p - c), radius); };

  // Brows slide along the forehead so the skin never lifts into the fringe.
  auto alongSkin = [&](const Vec3& d) {
    const Vec3 n = Normalize(p - centre);
    return d - n * Dot(n, d);
  };
  if (shape == "browInnerUp") {
    return alongSkin(Vec3{0, 0.0065, 0}) *
           std::max(near(browInner[0], 0.022), near(browInner[1], 0.022));
  }
  if (shape.starts_with("browOuterUp_")) {
    return alongSkin(Vec3{0, 0.006, 0}) * near(browOuter[k], 0.024);
  }
  if (shape.starts_with("browDown_")) {
    const Vec3 d = p - browMid[k];
    return (alongSkin(Vec3{-sign * 0.0018, -0.0045, 0}) + Vec3{0, 0, 0.0012}) *
           Bump2(d.x, d.y, 0.04, 0.02);
  }
  if (shape == "cheekPuff") {
    Vec3 delta = Vec3{0, 0, 0.002} * lipRegion;
    const Vec3 out = Normalize(Vec3{p.x, 0, p.z - (centre.z - 0.02)});
    for (const Vec3& c : cheek) delta += out * (0.009 * Bump(Length(p - c), 0.038));
    return delta;
  }
  if (shape.starts_with("cheekSquint_")) {
    return Vec3{0, 0.0045, 0.0012} * near(underEye[k], 0.024) +
           Vec3{0, 0.002, 0.001} * near(cheek[k], 0.03);
  }
  if (shape.starts_with("noseSneer_")) {
    return Vec3{sign * 0.0008, 0.0042, 0.0004} * near(nostril[k], 0.017) +
           Vec3{0, -0.002, 0.0005} * near(browInner[k], 0.02);
  }
  if (shape == "mouthLeft") return Vec3{0.011, 0, -0.0015} * near(mouth, 0.042);
  if (shape == "mouthRight") return Vec3{-0.011, 0, -0.0015} * near(mouth, 0.042);
  if (shape.starts_with("mouthSmile_")) {
    return Vec3{sign * 0.0050, 0.0078, -0.0030} * near(mouthCorner[k], 0.03) +
           Vec3{0, 0.0026, 0.0014} * near(cheek[k], 0.032);
  }
  if (shape.starts_with("mouthFrown_")) {
    return Vec3{sign * 0.0015, -0.0065, -0.0005} * near(mouthCorner[k], 0.026);
  }
  if (shape.starts_with("mouthDimple_")) {
    return Vec3{sign * 0.003, 0.0005, -0.0045} * near(mouthCorner[k], 0.02);
  }
  if (shape.starts_with("mouthPress_")) {
    return Vec3{0, -0.38 * my, -0.0022} * (lipRegion * sideSoft);
  }
  if (shape.starts_with("mouthStretch_")) {
    return Vec3{sign * 0.0075, -0.0035, -0.003} * near(mouthCorner[k], 0.032) +
           Vec3{0, -0.002, 0} * (f.lipLow * sideSoft);
  }
  if (shape.starts_with("mouthUpperUp_")) return Vec3{0, 0.0055, 0.0012} * (f.lipUp * sideSoft);
  if (shape.starts_with("mouthLowerDown_")) {
    return Vec3{0, -0.0055, 0.0008} * (f.lipLow * sideSoft);
  }
  if (shape == "mouthShrugUpper") {
    return Vec3{0, 0.0032, 0.0012} * Bump2(p.x, my - 0.006, 0.03, 0.018);
  }
  if (shape == "mouthShrugLower") {
    return Vec3{0, 0.0042, 0.0028} * Bump2(p.x, my + 0.012, 0.032, 0.022);
  }
  if (shape == "mouthRollUpper") return Vec3{0, -0.35 * std::max(my, 0.0), -0.0042} * f.lipUp;
  if (shape == "mouthRollLower") return Vec3{0, -0.35 * std::min(my, 0.0), -0.0042} * f.lipLow;
  if (shape == "mouthPucker") return Vec3{-0.38 * p.x, -0.15 * my, 0.009} * lipRegion;
  if (shape == "mouthFunnel") {
    return Vec3{-0.22 * p.x, 0, 0.007} * lipRegion + Vec3{0, 0.0032, 0.001} * f.lipUp +
           Vec3{0, -0.0042, 0.001} * f.lipLow;
  }
  throw std::invalid_argument("unknown face shape " + shape);
}

}  // namespace avatar
