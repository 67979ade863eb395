// Painted base-colour textures: face skin (lips, brows, lash lines, blush), iris, hair, body.

#include <cstdint>

#include "tools/lumo-avatar-gen/AvatarParts.h"

namespace avatar {

namespace {

struct Colour {
  double r, g, b;
  Colour operator*(double s) const { return {r * s, g * s, b * s}; }
};

Colour Mix(const Colour& a, const Colour& b, double t) {
  t = Clamp01(t);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A warm light skin tone; the shader adds no specular, so the texture carries the softness.
const Colour kSkin{0.87, 0.67, 0.56};

// Integer hash noise in [0, 1): identical on every run and platform.
double Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return (x & 0xffffff) / double(0x1000000);
}

// Smooth 1D value noise with period `period` samples.
double Noise1(double t, uint32_t seed, int period) {
  const double f = std::floor(t);
  const int i0 = static_cast<int>(f);
  const double frac = t - f;
  auto at = [&](int i) {
    const int wrapped = ((i % period) + period) % period;
    return Hash(static_cast<uint32_t>(wrapped) * 2654435761U + seed);
  };
  const double s = frac * frac * (3 - 2 * frac);
  return at(i0) + (at(i0 + 1) - at(i0)) * s;
}

// Smooth 2D value noise, periodic in x with `period` cells (so it wraps around the head).
double Noise2(double x, double y, uint32_t seed, int period) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  auto at = [&](int i, int j) {
    const int wrapped = ((i % period) + period) % period;
    return Hash(static_cast<uint32_t>(wrapped) * 2654435761U ^
                (static_cast<uint32_t>(j) * 40503U + seed) * 2246822519U);
  };
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  const double sx = smooth(x - fx), sy = smooth(y - fy);
  const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
  const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

void Put(Image& img, int x, int y, const Colour& c) {
  const size_t i = (static_cast<size_t>(y) * img.width + x) * 3;
  img.rgb[i] = static_cast<uint8_t>(std::lround(Clamp01(c.r) * 255.0));
  img.rgb[i + 1] = static_cast<uint8_t>(std::lround(Clamp01(c.g) * 255.0));
  img.rgb[i + 2] = static_cast<uint8_t>(std::lround(Clamp01(c.b) * 255.0));
}

Image Blank(int w, int h) {
  Image img;
  img.width = w;
  img.height = h;
  img.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  return img;
}

double Interpolate(const std::vector<double>& values, double at) {
  const double clamped = std::clamp(at, 0.0, double(values.size() - 1));
  const size_t i = std::min(static_cast<size_t>(clamped), values.size() - 2);
  return values[i] + (values[i + 1] - values[i]) * (clamped - i);
}

// Light the single directional light and the flat ambient cannot give: creases and hollows
// (eye sockets, beside the nose, mouth corners, under the lip and chin, under the fringe).
double Cavity(const FaceModel& face, double theta, double phi) {
  const double at = std::abs(theta);
  const double d = phi - face.mouthPhi;
  double occlusion = 0.0;
  occlusion += 0.05 * Gauss(at - face.eyeTheta + 0.12, 0.06) * Gauss(phi + 0.01, 0.05);  // inner corner
  occlusion += 0.03 * Gauss(at - face.eyeTheta, 0.14) * Gauss(phi - 0.06, 0.04);        // lid crease
  occlusion += 0.06 * Gauss(at - 0.16, 0.035) * Gauss(phi + 0.32, 0.05);                // nose sides
  // A faint fold from beside the nose toward the mouth corner separates the cheeks from the
  // muzzle, so the middle of the face is not one broad plane.
  {
    const double along = Clamp01((-0.36 - phi) / 0.20);
    const double foldTheta = 0.16 + 0.09 * along;
    occlusion += 0.05 * Gauss(at - foldTheta, 0.028) * Gauss(phi + 0.44, 0.09);
  }
  occlusion += 0.045 * Gauss(at - 0.07, 0.022) * Gauss(phi + 0.37, 0.012);             // nostrils
  occlusion += 0.12 * Gauss(at - face.mouthHalfWidth - 0.01, 0.035) * Gauss(d, 0.03);   // corners
  occlusion += 0.10 * Gauss(theta, 0.16) * Gauss(d + 0.14, 0.03);                       // under lip
  occlusion += 0.14 * SmoothStep(-1.0, -1.35, phi);                                     // under jaw
  // The hair overhangs the skin along its whole edge: a soft shade under it joins the two,
  // where a lit face running up to the hair reads as a mask laid over the head.
  occlusion += 0.16 * SmoothStep(HairEdge(theta) - 0.16, HairEdge(theta) + 0.02, phi);
  // The geometry now rounds the face into the sides of the head, so only a faint, wide
  // falloff is painted there: a stronger one reads as the edge of a mask.
  occlusion += 0.03 * SmoothStep(0.6, 2.0, at);
  occlusion += 0.02 * Gauss(at - 0.62, 0.16) * Gauss(phi + 0.50, 0.12);                  // under the cheekbones
  return occlusion;
}

Colour PaintSkin(const FaceModel& face, double theta, double phi, bool aboveEye,
                 bool aboveMouth) {
  Colour c = kSkin;
  const double at = std::abs(theta);
  // Faint mottling: the skin is never one flat colour.
  const double mottle = Noise2(theta * 38.0, phi * 38.0, 91u, 239) - 0.5;
  const double fine = Noise2(theta * 140.0, phi * 140.0, 37u, 880) - 0.5;
  c = c * (1.0 + 0.035 * mottle + 0.015 * fine);
  c = Mix(c, {0.95, 0.70, 0.62}, 0.10 * (0.5 + mottle));
  // Warm blush on the cheeks, a touch of colour on the nose tip, the chin and the lids.
  c = Mix(c, {0.92, 0.58, 0.54}, 0.15 * Gauss(at - 0.50, 0.14) * Gauss(phi + 0.25, 0.09));
  c = Mix(c, {0.92, 0.64, 0.58}, 0.30 * Gauss(theta, 0.06) * Gauss(phi + 0.33, 0.05));
  c = Mix(c, {0.92, 0.66, 0.60}, 0.18 * Gauss(theta, 0.2) * Gauss(phi + 0.92, 0.1));
  c = c * (1.0 - Cavity(face, theta, phi));
  // The lid shells turn away from the light more than the skin around them; a touch of
  // lightness keeps the eyes from reading as sunk into dark rings.
  for (int k = 0; k < 2; ++k) {
    const double sign = k == 0 ? 1.0 : -1.0;
    c = c * (1.0 + 0.02 * Gauss(theta - sign * face.eyeTheta, 0.18) * Gauss(phi + 0.03, 0.12));
  }

  // Lips with a cupid's bow; a deeper tone towards the line between them.
  const double t = theta / 0.255;
  if (std::abs(t) < 1.0) {
    const double width = std::pow(1.0 - t * t, 0.75);
    const double bow = 1.0 - 0.22 * Gauss(t, 0.10) + 0.10 * Gauss(std::abs(t) - 0.22, 0.1);
    const double upperHeight = 0.074 * width * bow;
    const double lowerHeight = 0.092 * std::pow(1.0 - t * t, 0.6);
    const double d = phi - face.mouthPhi;
    double lip = 0.0;
    if (aboveMouth) lip = SmoothStep(upperHeight + 0.008, upperHeight - 0.008, d);
    else lip = SmoothStep(lowerHeight + 0.012, lowerHeight - 0.012, -d);
    // The lower lip is a little lighter where it catches the light.
    Colour lipColour = Mix({0.82, 0.40, 0.42}, {0.62, 0.24, 0.28}, Gauss(d, 0.022) * 0.85);
    if (!aboveMouth) lipColour = Mix(lipColour, {0.90, 0.56, 0.56}, 0.35 * Gauss(d + 0.045, 0.02));
    c = Mix(c, lipColour, lip * 0.95);
  }

  for (int k = 0; k < 2; ++k) {
    const double sign = k == 0 ? 1.0 : -1.0;
    const double out = sign * (theta - sign * face.eyeTheta);  // positive toward the temple
    // Brows: an arch above each eye, full at the inner end and tapering outward, with
    // fine hairs at the edges instead of a painted stripe.
    const double bt = (out + 0.01) / 0.23;
    if (std::abs(bt) < 1.4) {
      const double centre = FaceModel::BrowCentre(bt);
      const double half = 0.026 - 0.014 * Clamp01((bt + 0.4) / 1.4);
      const double hairs = Noise1((bt + 2.0) * 60.0, 53u, 1 << 20);
      const double across =
          SmoothStep(half + 0.006 + 0.004 * hairs, half - 0.006, std::abs(phi - centre));
      const double along = SmoothStep(-1.2, -0.85, bt + 0.08 * hairs) * SmoothStep(1.3, 0.95, bt);
      const Colour brow = Mix({0.32, 0.20, 0.14}, {0.20, 0.12, 0.09}, SmoothStep(-0.6, 0.4, bt));
      c = Mix(c, brow, across * along * (0.84 + 0.12 * hairs));
    }
    // Lash lines along the lid rims, with a small lift at the outer corner.
    const double e = out / face.eyeHalfWidth;
    if (std::abs(e) < 1.25) {
      // Toward the nose the lashes stop at the inner corner; toward the temple they run on.
      const double along = e < 0 ? SmoothStep(0.85, 0.6, -e) : SmoothStep(1.25, 0.85, e);
      if (aboveEye) {
        const double wing = 0.014 * SmoothStep(0.5, 1.15, e);
        const double lash = SmoothStep(0.040 + wing, 0.020 + wing, phi - wing * 0.6);
        c = Mix(c, {0.08, 0.05, 0.05}, lash * along);
        // A soft crease shadow and a hint of warm colour on the upper lid.
        c = Mix(c, {0.80, 0.58, 0.54}, 0.35 * Gauss(phi - 0.10, 0.028) * along);
      } else {
        const double lash = SmoothStep(-0.024, -0.008, phi);
        c = Mix(c, {0.50, 0.33, 0.30}, 0.5 * lash * along);
      }
    }
  }
  return c;
}

}  // namespace

Image PaintFaceTexture(const FaceModel& face, const FaceGrid& grid) {
  Image img = Blank(512, 512);
  const int cols = static_cast<int>(grid.thetas.size());
  const int rows = static_cast<int>(grid.rows.size());
  std::vector<double> phis;
  for (const auto& row : grid.rows) phis.push_back(row.phi);
  for (int y = 0; y < img.height; ++y) {
    const double rowAt = (y + 0.5) / img.height * (rows - 1);
    const int r0 = std::min(static_cast<int>(rowAt), rows - 2);
    const FaceGrid::Row& side = (rowAt - r0) < 0.5 ? grid.rows[r0] : grid.rows[r0 + 1];
    const double phi = Interpolate(phis, rowAt);
    for (int x = 0; x < img.width; ++x) {
      const double theta = Interpolate(grid.thetas, (x + 0.5) / img.width * (cols - 1));
      Put(img, x, y, PaintSkin(face, theta, phi, side.aboveEyeSeam, side.aboveMouthSeam));
    }
  }
  return img;
}

Image PaintIrisTexture() {
  Image img = Blank(128, 128);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const double u = (x + 0.5) / img.width * 2 - 1, v = (y + 0.5) / img.height * 2 - 1;
      const double r = std::sqrt(u * u + v * v);
      const double angle = std::atan2(v, u) / (2 * std::numbers::pi) + 0.5;
      const double fibres = 0.75 + 0.5 * Noise1(angle * 90.0, 17u, 90) *
                                       (0.6 + 0.4 * Noise1(angle * 23.0 + r * 3, 5u, 23));
      Colour c = Mix({0.62, 0.44, 0.22}, {0.30, 0.18, 0.10}, SmoothStep(0.3, 0.85, r));
      c = c * fibres;
      // A lighter ring around the pupil, the limbal ring at the rim, the pupil's edge.
      c = Mix(c, {0.78, 0.60, 0.30}, 0.35 * Gauss(r - 0.47, 0.06));
      c = Mix(c, {0.10, 0.06, 0.05}, SmoothStep(0.80, 0.97, r));
      c = Mix(c, {0.04, 0.03, 0.03}, SmoothStep(0.40, 0.36, r));
      // The upper lid shades the top of the iris: the eye sits in the head, not on it.
      c = c * (1.0 - 0.38 * SmoothStep(0.0, -0.75, v));
      // Highlights of a window-like light up and to one side, a small one opposite.
      const double spot = SmoothStep(0.23, 0.17, std::hypot(u + 0.34, v + 0.38));
      const double glint = SmoothStep(0.085, 0.055, std::hypot(u - 0.36, v - 0.30));
      c = Mix(c, {1.0, 1.0, 1.0}, std::max(spot, 0.8 * glint));
      Put(img, x, y, c);
    }
  }
  return img;
}

Image PaintEyeWhiteTexture() {
  Image img = Blank(64, 64);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      // (u, v) is the point's offset from the eye's axis in eyeball radii, +v up.
      const double u = (x + 0.5) / img.width * 2 - 1, v = 1 - (y + 0.5) / img.height * 2;
      const double r = std::min(std::hypot(u, v), 1.0);
      // The white is brightest in front and turns greyer and warmer toward the corners,
      // where the eyeball curves away into the socket; the upper lid shades its top.
      Colour c = Mix({0.93, 0.92, 0.90}, {0.72, 0.62, 0.60}, SmoothStep(0.35, 1.0, r));
      c = c * (1.0 - 0.22 * SmoothStep(0.15, 0.75, v));
      Put(img, x, y, c);
    }
  }
  return img;
}

Image PaintHairTexture() {
  Image img = Blank(128, 256);
  for (int y = 0; y < img.height; ++y) {
    const double v = (y + 0.5) / img.height;
    for (int x = 0; x < img.width; ++x) {
      const double u = (x + 0.5) / img.width;
      // Strands run along v; slow waves keep them from looking ruled.
      const double wave = 0.6 * Noise1(v * 6.0 + u * 3.0, 3u, 64);
      const double strands = 0.55 * Noise1(u * 96.0 + wave, 11u, 96) +
                             0.30 * Noise1(u * 40.0 + wave * 0.5, 29u, 40) +
                             0.15 * Noise1(u * 200.0, 41u, 200);
      Colour c = Mix({0.15, 0.085, 0.06}, {0.40, 0.24, 0.14}, strands);
      // The hair mesh wraps the texture four times around the head; the clumps the mesh
      // bulges into catch more light than the partings between them.
      const double clump = HairClump(-std::numbers::pi + u * std::numbers::pi / 2);
      c = c * (0.80 + 0.28 * clump * SmoothStep(0.05, 0.35, v));
      // A band of sheen across the crown, broken up by the strands, and darker roots at the
      // hair's edge where it tucks under.
      const double sheen = Gauss(v - 0.30 - 0.03 * wave, 0.07) * (0.55 + 0.45 * strands);
      c = Mix(c, {0.66, 0.46, 0.32}, 0.55 * sheen * (0.6 + 0.4 * clump));
      c = c * (1.0 - 0.25 * SmoothStep(0.85, 1.0, v));
      Put(img, x, y, c);
    }
  }
  return img;
}

Image PaintBodyTexture(const std::vector<double>& bodyRowY) {
  Image img = Blank(256, 256);
  const Colour shirt{0.36, 0.55, 0.58};
  const Colour trim{0.26, 0.42, 0.45};
  for (int y = 0; y < img.height; ++y) {
    const double height = Interpolate(bodyRowY, (y + 0.5) / img.height * (bodyRowY.size() - 1));
    for (int x = 0; x < img.width; ++x) {
      const double theta = ((x + 0.5) / img.width) * 2 * std::numbers::pi - std::numbers::pi;
      // A crew neckline close round the base of the neck, a little lower at the front.
      const double neckline = 1.506 - 0.018 * Gauss(theta, 0.6) -
                              0.02 * Gauss(std::abs(theta) - std::numbers::pi, 0.5);
      const double below = neckline - height;
      // The head shades the front of the neck under the jaw; the collar bones dip the chest.
      Colour skin = kSkin * (1.0 - 0.34 * SmoothStep(1.492, 1.530, height) *
                                       SmoothStep(1.6, 0.3, std::abs(theta)));
      skin = skin * (1.0 - 0.06 * Gauss(height - 1.445, 0.006) * Gauss(std::abs(theta) - 0.55, 0.3));
      Colour c = Mix(skin, shirt, SmoothStep(-0.0015, 0.0015, below));
      c = Mix(c, trim, SmoothStep(-0.0015, 0.0015, below) * SmoothStep(0.007, 0.004, below));
      // Faint shading in the fabric.
      c = c * (0.96 + 0.04 * Noise1(theta * 12 + height * 40, 7u, 1 << 20));
      Put(img, x, y, c);
    }
  }
  return img;
}

}  // namespace avatar
