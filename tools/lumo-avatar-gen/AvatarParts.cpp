#include "tools/lumo-avatar-gen/AvatarParts.h"

#include <functional>

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

// n values from a to b whose spacing is inversely proportional to density(x).
std::vector<double> SampleByDensity(double a, double b, int n,
                                    const std::function<double(double)>& density) {
  constexpr int kSteps = 4096;
  std::vector<double> cumulative(kSteps + 1, 0.0);
  for (int i = 0; i < kSteps; ++i) {
    const double x = a + (b - a) * (i + 0.5) / kSteps;
    cumulative[i + 1] = cumulative[i] + density(x);
  }
  std::vector<double> out(n);
  int step = 0;
  for (int k = 0; k < n; ++k) {
    const double target = cumulative[kSteps] * k / (n - 1);
    while (step < kSteps && cumulative[step + 1] < target) ++step;
    const double span = cumulative[std::min(step + 1, kSteps)] - cumulative[step];
    const double frac = span > 0 ? (target - cumulative[step]) / span : 0.0;
    out[k] = a + (b - a) * (step + std::clamp(frac, 0.0, 1.0)) / kSteps;
  }
  out.front() = a;
  out.back() = b;
  return out;
}

// Flips triangles whose face normal points against `outward(centroid)`.
void OrientTriangles(const MeshData& mesh, Primitive& prim,
                     const std::function<Vec3(const Vec3&)>& outward) {
  for (size_t i = 0; i + 2 < prim.indices.size(); i += 3) {
    const Vec3& a = mesh.positions[prim.indices[i]];
    const Vec3& b = mesh.positions[prim.indices[i + 1]];
    const Vec3& c = mesh.positions[prim.indices[i + 2]];
    const Vec3 centroid = (a + b + c) * (1.0 / 3.0);
    if (Dot(Cross(b - a, c - a), outward(centroid)) < 0) {
      std::swap(prim.indices[i + 1], prim.indices[i + 2]);
    }
  }
}

// Adds morph targets for every shape name from per-vertex feature points.
void AddShapes(MeshData& mesh, const std::vector<FacePoint>& points,
               const std::vector<std::string>& names,
               const std::function<Vec3(const FacePoint&, size_t, const std::string&)>& shaped) {
  for (const std::string& name : names) {
    std::vector<Vec3> deformed(points.size());
    for (size_t i = 0; i < points.size(); ++i) deformed[i] = shaped(points[i], i, name);
    AddTargetFromPositions(mesh, name, deformed);
  }
}

void FinishRest(MeshData& mesh) { mesh.normals = ComputeNormals(mesh, mesh.positions); }

// Non-negative float weights that sum to one; rounding is left on the largest weight.
std::array<float, 4> NormalizedWeights(const std::array<double, 4>& raw) {
  std::array<double, 4> w{};
  double sum = 0;
  for (size_t i = 0; i < 4; ++i) sum += (w[i] = std::max(raw[i], 0.0));
  std::array<float, 4> out{};
  size_t largest = 0;
  for (size_t i = 0; i < 4; ++i) {
    out[i] = float(w[i] / sum);
    if (out[i] > out[largest]) largest = i;
  }
  float others = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (i != largest) others += out[i];
  }
  out[largest] = 1.0f - others;
  return out;
}

}  // namespace

FaceGrid MakeFaceGrid(const FaceModel& face) {
  FaceGrid grid;
  constexpr int kCols = 120;
  const std::vector<double> unit = SampleByDensity(-kPi, kPi, kCols + 1, [](double t) {
    return 1.0 + 3.5 * Gauss(t, 0.55);
  });
  grid.thetas = unit;
  grid.thetas.back() = grid.thetas.front() + 2 * kPi;  // wraps onto the first column

  std::vector<double> phis = SampleByDensity(kPi / 2, -kPi / 2, 92, [](double p) {
    return 0.5 + 3.0 * Gauss(p + 0.32, 0.45);
  });
  // Snap one row onto each slit latitude.
  auto snap = [&](double target) {
    size_t best = 1;
    for (size_t i = 1; i + 1 < phis.size(); ++i) {
      if (std::abs(phis[i] - target) < std::abs(phis[best] - target)) best = i;
    }
    phis[best] = target;
  };
  snap(0.0);
  snap(face.mouthPhi);
  for (double phi : phis) {
    const bool eyeSeam = phi == 0.0;
    const bool mouthSeam = phi == face.mouthPhi;
    grid.rows.push_back({phi, phi > 0.0 || eyeSeam, phi > face.mouthPhi || mouthSeam});
    if (eyeSeam) {
      grid.eyeSeamUpperRow = static_cast<int>(grid.rows.size()) - 1;
      grid.rows.push_back({phi, false, true});
    }
    if (mouthSeam) {
      grid.mouthSeamUpperRow = static_cast<int>(grid.rows.size()) - 1;
      grid.rows.push_back({phi, false, false});
    }
  }
  return grid;
}

MeshData BuildFace(const FaceModel& face, const FaceGrid& grid) {
  MeshData mesh;
  mesh.name = "Face";
  const int rows = static_cast<int>(grid.rows.size());
  const int cols = static_cast<int>(grid.thetas.size());
  std::vector<FacePoint> points;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double theta = c == cols - 1 ? grid.thetas.front() : grid.thetas[c];
      const FacePoint f =
          face.SkinPoint(theta, grid.rows[r].phi, grid.rows[r].aboveEyeSeam,
                         grid.rows[r].aboveMouthSeam);
      points.push_back(f);
      mesh.AddVertex(face.Neutral(f), {double(c) / (cols - 1), double(r) / (rows - 1)});
    }
  }
  Primitive skin;
  skin.material = kSkinFace;
  AddGridQuads(skin, 0, rows, cols, [&](int r) {
    return r == grid.eyeSeamUpperRow || r == grid.mouthSeamUpperRow;
  });
  mesh.primitives.push_back(std::move(skin));

  // The mouth cavity: the back half of an ellipsoid behind the lips, seen from inside.
  const Vec3 cupCentre = face.mouth + Vec3{0, -0.003, -0.020};
  const double rx = 0.0175, ry = 0.016, rz = 0.040;
  constexpr int kRings = 12, kAround = 40;
  const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
  for (int i = 0; i <= kRings; ++i) {
    const double alpha = (kPi / 2) * i / kRings;
    for (int j = 0; j <= kAround; ++j) {
      const double psi = 2 * kPi * (j % kAround) / kAround;
      const Vec3 p = cupCentre + Vec3{rx * std::sin(alpha) * std::cos(psi),
                                      ry * std::sin(alpha) * std::sin(psi),
                                      -rz * std::cos(alpha)};
      const FacePoint f =
          face.InnerPoint(p, SmoothStep(0.004, -0.012, p.y - face.mouth.y));
      points.push_back(f);
      mesh.AddVertex(p, {double(j) / kAround, double(i) / kRings});
    }
  }
  Primitive cup;
  cup.material = kMouthInside;
  AddGridQuads(cup, first, kRings + 1, kAround + 1, [](int) { return false; });
  OrientTriangles(mesh, cup, [&](const Vec3& c) { return cupCentre - c; });
  mesh.primitives.push_back(std::move(cup));

  FinishRest(mesh);
  AddShapes(mesh, points, FaceModel::FaceShapeNames(),
            [&](const FacePoint& f, size_t, const std::string& name) {
              return face.Shaped(f, name);
            });
  return mesh;
}

MeshData BuildTeeth(const FaceModel& face) {
  MeshData mesh;
  mesh.name = "Teeth";
  std::vector<FacePoint> points;
  Primitive prim;
  prim.material = kTeeth;
  constexpr int kSteps = 48;
  constexpr double kArch = 1.15;
  for (int lower = 0; lower < 2; ++lower) {
    const double a = lower ? 0.0158 : 0.0170;
    const double b = lower ? 0.019 : 0.020;
    const double frontZ = face.mouth.z - (lower ? 0.0140 : 0.0090);  // behind the fuller lips
    const double edgeY = face.mouth.y - (lower ? 0.0018 : 0.0006);
    const double height = lower ? -0.008 : 0.0095;
    const double thick = 0.0055;
    const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
    // Cross-section around the tooth row: front face, rounded biting edge, back face.
    const double section[6][2] = {{0.0, 1.0},  {0.0, 0.3},  {0.0008, 0.0},
                                  {thick - 0.001, 0.05}, {thick, 0.4}, {thick, 1.0}};
    for (int i = 0; i <= kSteps; ++i) {
      const double beta = -kArch + 2 * kArch * i / kSteps;
      const Vec3 line{a * std::sin(beta), 0, frontZ - b * (1 - std::cos(beta))};
      const Vec3 out = Normalize(Vec3{b * std::sin(beta), 0, a * std::cos(beta)});
      // Shallow notches between neighbouring teeth.
      const double gap = std::pow(std::abs(std::cos(beta * kPi / 0.22)), 12.0);
      for (const auto& s : section) {
        const double depth = s[0] + 0.0006 * gap * (s[0] < 0.001 ? 1.0 : 0.0);
        const double y = edgeY + height * s[1] + (lower ? -1.0 : 1.0) * 0.0009 * gap;
        const Vec3 p = Vec3{line.x, y, line.z} - out * depth;
        points.push_back(face.InnerPoint(p, lower ? 1.0 : 0.0));
        mesh.AddVertex(p, {double(i) / kSteps, s[1]});
      }
    }
    Primitive arch;
    AddGridQuads(arch, first, kSteps + 1, 6, [](int) { return false; });
    const Vec3 archCentre{0, edgeY, frontZ - b};
    OrientTriangles(mesh, arch, [&](const Vec3& c) {
      // Outward from the middle of the cross-section at this point of the arch.
      const double dx = c.x - archCentre.x, dz = c.z - archCentre.z;
      const Vec3 radial = Normalize(Vec3{dx, 0, dz});
      const Vec3 mid = Vec3{archCentre.x, edgeY + height * 0.5, archCentre.z} +
                       radial * (std::sqrt(dx * dx + dz * dz) - thick * 0.5);
      return c - mid;
    });
    prim.indices.insert(prim.indices.end(), arch.indices.begin(), arch.indices.end());
  }
  mesh.primitives.push_back(std::move(prim));
  FinishRest(mesh);
  AddShapes(mesh, points, FaceModel::TeethShapeNames(),
            [&](const FacePoint& f, size_t, const std::string& name) {
              return face.Shaped(f, name);
            });
  return mesh;
}

MeshData BuildTongue(const FaceModel& face) {
  MeshData mesh;
  mesh.name = "Tongue";
  const Vec3 centre = face.mouth + Vec3{0, -0.0125, -0.041};
  const double rx = 0.0165, ry = 0.0062, rz = 0.024;
  constexpr int kRows = 16, kCols = 32;
  std::vector<FacePoint> points;
  for (int i = 0; i <= kRows; ++i) {
    const double phi = kPi / 2 - kPi * i / kRows;
    for (int j = 0; j <= kCols; ++j) {
      const double theta = -kPi + 2 * kPi * (j % kCols) / kCols;
      const double flatten = phi > 0 ? 0.8 : 1.0;
      // The tip is at +z; a shallow groove runs along the top.
      const double groove = phi > 0 ? 1.0 - 0.25 * Gauss(std::sin(theta), 0.25) : 1.0;
      const Vec3 p = centre + Vec3{rx * std::cos(phi) * std::sin(theta),
                                   ry * std::sin(phi) * flatten * groove,
                                   rz * std::cos(phi) * std::cos(theta)};
      points.push_back(face.InnerPoint(p, 1.0));
      mesh.AddVertex(p, {double(j) / kCols, double(i) / kRows});
    }
  }
  Primitive prim;
  prim.material = kTongue;
  AddGridQuads(prim, 0, kRows + 1, kCols + 1, [](int) { return false; });
  OrientTriangles(mesh, prim, [&](const Vec3& c) { return c - centre; });
  mesh.primitives.push_back(std::move(prim));
  FinishRest(mesh);
  AddShapes(mesh, points, FaceModel::TongueShapeNames(),
            [&](const FacePoint& f, size_t i, const std::string& name) {
              if (name != "tongue_tongueOut") return face.Shaped(f, name);
              const Vec3& p = mesh.positions[i];
              const double tip = SmoothStep(centre.z - 0.02, centre.z + rz, p.z);
              return p + Vec3{-0.25 * (p.x - centre.x) * tip, 0.001 + 0.0085 * tip,
                              0.013 + 0.022 * tip};
            });
  return mesh;
}

namespace {

// Sphere cap around +z of the given radius, from the pole out to maxAngle, with planar UVs
// spanning [0,1] across uvRadius.
MeshData SphereCap(const std::string& name, double radius, double maxAngle, int rings,
                   int around, double uvRadius, int material) {
  MeshData mesh;
  mesh.name = name;
  for (int i = 0; i <= rings; ++i) {
    const double alpha = maxAngle * i / rings;
    for (int j = 0; j <= around; ++j) {
      const double psi = 2 * kPi * (j % around) / around;
      const Vec3 p{radius * std::sin(alpha) * std::cos(psi),
                   radius * std::sin(alpha) * std::sin(psi), radius * std::cos(alpha)};
      mesh.AddVertex(p, {0.5 + p.x / (2 * uvRadius), 0.5 - p.y / (2 * uvRadius)});
    }
  }
  Primitive prim;
  prim.material = material;
  AddGridQuads(prim, 0, rings + 1, around + 1, [](int) { return false; });
  OrientTriangles(mesh, prim, [](const Vec3& c) { return c; });
  mesh.primitives.push_back(std::move(prim));
  FinishRest(mesh);
  return mesh;
}

}  // namespace

MeshData BuildEyeWhite(const FaceModel& face) {
  // UVs span the eyeball's full width, so the texture can shade the white toward its rim.
  return SphereCap("EyeWhite", face.eyeRadius, kPi, 20, 32, face.eyeRadius, kEyeWhite);
}

MeshData BuildIris(const FaceModel& face) {
  const double angle = Deg(39.0);
  const double r = face.eyeRadius + 0.00018;
  return SphereCap("EyeIris", r, angle, 8, 40, r * std::sin(angle), kIris);
}

MeshData BuildPupil(const FaceModel& face) {
  return SphereCap("EyePupil", face.eyeRadius + 0.00035, Deg(13.5), 3, 40, face.eyeRadius,
                   kPupil);
}

double HairEdge(double theta) {
  const double at = std::abs(theta);
  // A soft fringe across the forehead, falling to jaw level at the sides and the nape.
  // The fringe is swept toward the character's right from a parting over the left eye:
  // short on the parting's side, longer and lower where it falls, ending in pointed
  // strands of uneven length rather than one cut line.
  const double sweep = SmoothStep(-0.45, 0.55, theta);
  const double strands = 0.050 * std::pow(std::abs(std::sin(theta * 13.0 + 0.3)), 4.0) +
                         0.030 * std::pow(std::abs(std::sin(theta * 7.0 + 1.9)), 6.0);
  const double fringe = 0.285 + 0.05 * SmoothStep(0.1, 0.55, at) + 0.075 * sweep +
                        (0.008 * std::sin(theta * 11.0 + 0.6) - strands) *
                            (1.0 - SmoothStep(0.35, 0.65, at));
  // The side locks come forward over the cheeks and frame the face; on the parting's
  // side the hair is tucked a little further back.
  const double side = SmoothStep(0.50 + 0.08 * sweep, 1.12 + 0.06 * sweep, at);
  // The ends fall in loose locks of uneven length; the right side hangs a little longer.
  const double locks = 0.05 * std::pow(std::abs(std::sin(theta * 6.0 + 0.5)), 2.0) +
                       0.035 * std::pow(std::abs(std::sin(theta * 11.0 + 2.3)), 5.0) +
                       0.04 * SmoothStep(-1.5, 1.5, theta);
  return fringe + (-0.92 - fringe + locks) * side - 0.1 * SmoothStep(1.3, kPi, at);
}

MeshData BuildHair(const FaceModel& face) {
  MeshData mesh;
  mesh.name = "Hair";
  // Fine enough that the pointed strands and locks at the edge read as hair, not as steps.
  constexpr int kCols = 126, kRows = 40;
  // Volume over the crown and at the temples, thinning toward the ends.
  auto thickness = [](double phi) {
    return 0.0036 + 0.0150 * SmoothStep(-0.45, 0.75, phi);
  };
  // Horizontal radius (from the head's vertical axis) the lower hair hangs at.
  auto hang = [&](double theta) {
    const Vec3 p = face.SurfacePoint(theta, 0.15) +
                   face.Direction(theta, 0.15) * thickness(0.15);
    return 0.004 + std::sqrt((p.x - face.centre.x) * (p.x - face.centre.x) +
                             (p.z - face.centre.z) * (p.z - face.centre.z));
  };
  auto surface = [&](double theta, double phi, double edge, bool outer) {
    const Vec3 skin = face.SurfacePoint(theta, phi);
    const double taper = SmoothStep(0.0, 0.14, phi - edge);
    // Soft clumps across the outer surface, stronger toward the ends, so the outline is a
    // head of hair rather than a shell; the hair texture lights the same clumps.
    // Finer locks ride on the clumps and break up the crown's outline.
    const double locks = 0.5 + 0.5 * std::sin(theta * 21.0 + 2.1 + 1.5 * phi);
    // Everything that varies around the head fades out toward the crown's pole, where the
    // columns meet: the crown stays one smooth point instead of a tuft.
    const double pole = SmoothStep(kPi / 2, 1.15, phi);
    const double clumps = (0.0022 * HairClump(theta) + 0.0010 * locks) *
                          (0.4 + 0.6 * SmoothStep(1.2, -0.2, phi)) * pole;
    // The parting: a shallow line over the left eye running back toward the crown, where
    // the hair lies flatter before it sweeps away to either side.
    const double parting = 0.0055 * Gauss(theta - 0.42, 0.05) * SmoothStep(0.25, 0.6, phi) *
                           SmoothStep(1.35, 1.0, phi);
    // More volume where the sweep lands than on the parting's side.
    const double sweepVolume = 0.0026 * SmoothStep(0.6, -0.8, theta) * SmoothStep(-0.3, 0.7, phi) * pole;
    const double lift = outer ? 0.0026 + (thickness(phi) + clumps + sweepVolume - parting - 0.0026) * taper
                              : 0.0015;
    Vec3 p = skin + face.Direction(theta, phi) * lift;
    if (outer) {
      // Below the temples the hair falls straight instead of following the head.
      const double w = SmoothStep(0.15, -0.25, phi) * SmoothStep(0.5, 1.0, std::abs(theta));
      const double dx = p.x - face.centre.x, dz = p.z - face.centre.z;
      const double cur = std::sqrt(dx * dx + dz * dz);
      // Locks hang at slightly different distances, so the outline is never one smooth arc.
      const double loose = 0.0035 * std::pow(std::abs(std::sin(theta * 5.0 + 1.1)), 3.0) *
                           SmoothStep(0.0, -0.6, phi);
      const double target = std::max(cur, hang(theta) + loose);
      // The ends turn under a little, as a bob does.
      const double curl = 0.0045 * w * (1.0 - SmoothStep(0.0, 0.16, phi - edge));
      const double radius = cur + (target - cur) * w - curl;
      if (cur > 1e-9) {
        p.x = face.centre.x + dx * radius / cur;
        p.z = face.centre.z + dz * radius / cur;
      }
    }
    return p;
  };
  Primitive prim;
  prim.material = kHair;
  const int cols = kCols + 1;
  for (int layer = 0; layer < 2; ++layer) {
    const bool outer = layer == 0;
    const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
    for (int r = 0; r <= kRows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const double theta = -kPi + 2 * kPi * (c % kCols) / kCols;
        const double edge = HairEdge(theta);
        const double phi = kPi / 2 + (edge - kPi / 2) * r / kRows;
        mesh.AddVertex(surface(theta, phi, edge, outer), {4.0 * c / kCols, double(r) / kRows});
      }
    }
    AddGridQuads(prim, first, kRows + 1, cols, [](int) { return false; }, !outer);
  }
  // The rim joins the outer and inner layers along the hair's edge, facing away from the hair.
  const uint32_t outerEdge = static_cast<uint32_t>(kRows * cols);
  const uint32_t innerEdge = static_cast<uint32_t>((kRows + 1) * cols + kRows * cols);
  Primitive rim;
  for (int c = 0; c + 1 < cols; ++c) {
    const uint32_t a = outerEdge + c, b = a + 1, d = innerEdge + c, e = d + 1;
    rim.indices.insert(rim.indices.end(), {a, d, b, b, d, e});
  }
  OrientTriangles(mesh, rim, [&](const Vec3& c) {
    const double theta = std::atan2(c.x - face.centre.x, c.z - face.centre.z);
    const double edge = HairEdge(theta);
    return face.SurfacePoint(theta, edge - 0.1) - face.SurfacePoint(theta, edge);
  });
  prim.indices.insert(prim.indices.end(), rim.indices.begin(), rim.indices.end());
  mesh.primitives.push_back(std::move(prim));
  FinishRest(mesh);
  return mesh;
}

namespace {

// Fraction of the body texture's height (0 at the top ring) where the torso is at height y.
double BodyTextureRow(const std::vector<double>& bodyRowY, double y) {
  const size_t last = bodyRowY.size() - 1;
  if (y >= bodyRowY.front()) return 0.0;
  for (size_t k = 0; k < last; ++k) {
    if (y >= bodyRowY[k + 1]) {
      return (k + (bodyRowY[k] - y) / (bodyRowY[k] - bodyRowY[k + 1])) / double(last);
    }
  }
  return 1.0;
}

// One upper arm hanging from the shoulder: a rounded deltoid cap over a tube that tapers
// toward the elbow (below the portrait frame). Sleeved: it reads the shirt from the torso's
// side at the same height, so the fabric matches where the two meet.
void AddUpperArm(MeshData& mesh, Primitive& prim, double side,
                 const std::vector<double>& bodyRowY) {
  const Vec3 shoulder{side * 0.110, 1.425, -0.012};
  const Vec3 elbow{side * 0.128, 1.080, -0.016};
  const Vec3 down = Normalize(elbow - shoulder);
  const Vec3 across = Normalize(Vec3{1, 0, 0} - down * down.x);
  const Vec3 depth = Cross(across, down);
  auto radius = [](double t) { return 0.034 - 0.005 * t + 0.003 * Gauss(t - 0.1, 0.12); };
  constexpr int kCap = 8, kTube = 20, kAround = 32;
  const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
  const double u = side > 0 ? 0.75 : 0.25;
  for (int i = 0; i <= kCap + kTube; ++i) {
    Vec3 centre = shoulder;
    double r = radius(0.0), lift = 0.0;
    if (i < kCap) {
      const double alpha = (kPi / 2) * (1.0 - double(i) / kCap);
      lift = radius(0.0) * std::cos(alpha) * 0.9;  // a slightly flattened dome
      r = radius(0.0) * std::sin(alpha);
    } else {
      const double t = double(i - kCap) / kTube;
      centre = Lerp(shoulder, elbow, t);
      r = radius(t);
    }
    centre += down * -lift;
    for (int j = 0; j <= kAround; ++j) {
      const double psi = 2 * kPi * (j % kAround) / kAround;
      const Vec3 p = centre + (across * std::cos(psi) + depth * std::sin(psi)) * r;
      mesh.AddVertex(p, {u, BodyTextureRow(bodyRowY, p.y)});
      mesh.joints.push_back({kJointChest, kJointSpine1, kJointNeck, kJointHead});
      mesh.weights.push_back({1.0f, 0.0f, 0.0f, 0.0f});
    }
  }
  Primitive arm;
  AddGridQuads(arm, first, kCap + kTube + 1, kAround + 1, [](int) { return false; });
  OrientTriangles(mesh, arm, [&](const Vec3& c) {
    // Away from the nearest point of the arm's axis (the dome's centre above the tube).
    const Vec3 along = c - shoulder;
    return along - down * std::max(Dot(along, down), 0.0);
  });
  prim.indices.insert(prim.indices.end(), arm.indices.begin(), arm.indices.end());
}

}  // namespace

MeshData BuildBody(const RigLayout& rig, std::vector<double>& bodyRowY) {
  MeshData mesh;
  mesh.name = "Body";
  // Cross-section profile from the neck top (inside the head) down to the waist:
  // height, half width, half depth, depth centre, superellipse exponent.
  struct Ring {
    double y, halfWidth, halfDepth, centreZ, exponent;
  };
  const double h = rig.head.y;
  const Ring profile[] = {
      // Inside the head the neck leans back, clear of the mouth cavity.
      {h + 0.050, 0.040, 0.040, -0.032, 2.0}, {h + 0.020, 0.043, 0.045, -0.025, 2.0},
      // The jaw stands clear of the neck's sides, as on a young adult: the neck is about
      // two thirds of the face's width.
      {h - 0.030, 0.045, 0.049, -0.016, 2.0}, {1.521, 0.048, 0.052, -0.014, 2.0},
      {1.513, 0.060, 0.056, -0.015, 2.1},     {1.503, 0.073, 0.059, -0.016, 2.2},
      {1.492, 0.091, 0.063, -0.015, 2.3},     {1.480, 0.107, 0.066, -0.013, 2.4},
      // Narrow, sloping shoulders that round off over the deltoids; the arms hang out of them.
      {1.466, 0.119, 0.069, -0.011, 2.4},     {1.450, 0.129, 0.072, -0.010, 2.4},
      {1.432, 0.135, 0.075, -0.008, 2.4},     {1.410, 0.135, 0.078, -0.006, 2.4},
      {1.390, 0.125, 0.082, -0.004, 2.4},
      // Under the arms the chest, then a torso that narrows toward the waist.
      {1.365, 0.110, 0.087, 0.000, 2.3},      {1.290, 0.100, 0.090, 0.004, 2.2},
      {1.200, 0.089, 0.084, 0.001, 2.2},      {1.080, 0.087, 0.080, -0.002, 2.2},
  };
  constexpr int kProfile = sizeof(profile) / sizeof(profile[0]);
  // Resample the profile evenly by its length in the (y, half width) plane.
  std::vector<double> arc(kProfile, 0.0);
  for (int i = 1; i < kProfile; ++i) {
    const double dy = profile[i].y - profile[i - 1].y;
    const double dw = profile[i].halfWidth - profile[i - 1].halfWidth;
    arc[i] = arc[i - 1] + std::sqrt(dy * dy + dw * dw);
  }
  constexpr int kRings = 48, kCols = 60;
  std::vector<Ring> rings;
  for (int k = 0; k < kRings; ++k) {
    const double s = arc.back() * k / (kRings - 1);
    int i = 0;
    while (i + 2 < kProfile && arc[i + 1] < s) ++i;
    const double t = SmoothStep(0.0, 1.0, (s - arc[i]) / (arc[i + 1] - arc[i])) * 0.5 +
                     0.5 * Clamp01((s - arc[i]) / (arc[i + 1] - arc[i]));
    const Ring& a = profile[i];
    const Ring& b = profile[i + 1];
    rings.push_back({a.y + (b.y - a.y) * t, a.halfWidth + (b.halfWidth - a.halfWidth) * t,
                     a.halfDepth + (b.halfDepth - a.halfDepth) * t,
                     a.centreZ + (b.centreZ - a.centreZ) * t,
                     a.exponent + (b.exponent - a.exponent) * t});
  }
  auto shaped = [](double v, double n) {
    return (v < 0 ? -1.0 : 1.0) * std::pow(std::abs(v), 2.0 / n);
  };
  bodyRowY.clear();
  const int cols = kCols + 1;
  for (int k = 0; k < kRings; ++k) {
    const Ring& ring = rings[k];
    bodyRowY.push_back(ring.y);
    for (int c = 0; c < cols; ++c) {
      const double theta = -kPi + 2 * kPi * (c % kCols) / kCols;
      const Vec3 p{ring.halfWidth * shaped(std::sin(theta), ring.exponent), ring.y,
                   ring.centreZ + ring.halfDepth * shaped(std::cos(theta), ring.exponent)};
      mesh.AddVertex(p, {double(c) / kCols, double(k) / (kRings - 1)});
      // Shoulders stay with the chest; the neck blends from the chest into the head.
      const double head = SmoothStep(rig.head.y - 0.035, rig.head.y + 0.015, p.y);
      const double neck = (1.0 - head) * SmoothStep(rig.neck.y - 0.022, rig.neck.y + 0.03, p.y);
      const double chest = (1.0 - head - neck) * SmoothStep(rig.spine1.y, rig.chest.y, p.y);
      mesh.joints.push_back({kJointSpine1, kJointChest, kJointNeck, kJointHead});
      mesh.weights.push_back(NormalizedWeights({1.0 - head - neck - chest, chest, neck, head}));
    }
  }
  Primitive prim;
  prim.material = kBody;
  AddGridQuads(prim, 0, kRings, cols, [](int) { return false; });
  for (double side : {1.0, -1.0}) AddUpperArm(mesh, prim, side, bodyRowY);
  mesh.primitives.push_back(std::move(prim));
  FinishRest(mesh);
  return mesh;
}

void BindToHead(MeshData& mesh, const RigLayout& rig) {
  for (Vec3& p : mesh.positions) p += rig.head;
  mesh.joints.assign(mesh.positions.size(), {kJointHead, 0, 0, 0});
  mesh.weights.assign(mesh.positions.size(), {1.0f, 0.0f, 0.0f, 0.0f});
}

}  // namespace avatar
