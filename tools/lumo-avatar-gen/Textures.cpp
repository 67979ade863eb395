// Painted base-colour textures: face skin (lips, brows, lash lines, blush), iris, hair, body.

#include <cstdint>

#include "AvatarParts.h"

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

const Colour kSkin{0.96, 0.80, 0.70};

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

Colour PaintSkin(const FaceModel& face, double theta, double phi, bool aboveEye,
                 bool aboveMouth) {
  Colour c = kSkin;
  const double at = std::abs(theta);
  // Warm blush on the cheeks, a touch of colour on the nose tip.
  c = Mix(c, {0.94, 0.66, 0.62}, 0.45 * Gauss(at - 0.50, 0.13) * Gauss(phi + 0.30, 0.11));
  c = Mix(c, {0.93, 0.70, 0.64}, 0.25 * Gauss(theta, 0.06) * Gauss(phi + 0.35, 0.05));

  // Lips with a cupid's bow; a deeper tone towards the line between them.
  const double t = theta / 0.27;
  if (std::abs(t) < 1.0) {
    const double width = std::pow(1.0 - t * t, 0.75);
    const double bow = 1.0 - 0.22 * Gauss(t, 0.10) + 0.10 * Gauss(std::abs(t) - 0.22, 0.1);
    const double upperHeight = 0.066 * width * bow;
    const double lowerHeight = 0.076 * std::pow(1.0 - t * t, 0.6);
    const double d = phi - face.mouthPhi;
    double lip = 0.0;
    if (aboveMouth) lip = SmoothStep(upperHeight + 0.008, upperHeight - 0.008, d);
    else lip = SmoothStep(lowerHeight + 0.01, lowerHeight - 0.01, -d);
    const Colour lipColour = Mix({0.86, 0.48, 0.50}, {0.72, 0.34, 0.38},
                                 Gauss(d, 0.025) * 0.8);
    c = Mix(c, lipColour, lip * 0.92);
  }

  for (int k = 0; k < 2; ++k) {
    const double sign = k == 0 ? 1.0 : -1.0;
    const double out = sign * (theta - sign * face.eyeTheta);  // positive toward the temple
    // Brows: an arch above each eye, fuller at the inner end.
    const double bt = (out + 0.01) / 0.23;
    if (std::abs(bt) < 1.3) {
      const double fromPeak = bt - 0.4;
      const double centre = 0.222 - (fromPeak < 0 ? 0.034 * (fromPeak / 1.4) * (fromPeak / 1.4)
                                                  : 0.026 * (fromPeak / 0.7) * (fromPeak / 0.7));
      const double half = 0.0125 - 0.0055 * Clamp01((bt - 0.4) / 0.7);
      const double across = SmoothStep(half + 0.010, half - 0.004, std::abs(phi - centre));
      const double along = SmoothStep(-1.15, -0.9, bt) * SmoothStep(1.2, 0.95, bt);
      c = Mix(c, {0.30, 0.19, 0.13}, across * along * 0.88);
    }
    // Lash lines along the lid rims, with a small lift at the outer corner.
    const double e = out / face.eyeHalfWidth;
    if (std::abs(e) < 1.25) {
      const double along = SmoothStep(1.25, 0.85, std::abs(e));
      if (aboveEye) {
        const double wing = 0.012 * SmoothStep(0.5, 1.15, e);
        const double lash = SmoothStep(0.034 + wing, 0.018 + wing, phi - wing * 0.6);
        c = Mix(c, {0.10, 0.07, 0.07}, lash * along);
        // A soft crease shadow on the upper lid.
        c = Mix(c, {0.86, 0.66, 0.60}, 0.35 * Gauss(phi - 0.10, 0.025) * along);
      } else {
        const double lash = SmoothStep(-0.022, -0.008, phi);
        c = Mix(c, {0.55, 0.38, 0.34}, 0.45 * lash * along);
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
      Colour c = Mix({0.66, 0.47, 0.24}, {0.36, 0.22, 0.12}, SmoothStep(0.35, 0.8, r));
      c = c * fibres;
      c = Mix(c, {0.13, 0.08, 0.06}, SmoothStep(0.78, 0.97, r));  // limbal ring
      c = Mix(c, {0.04, 0.03, 0.03}, SmoothStep(0.40, 0.36, r));  // pupil edge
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
      Colour c = Mix({0.17, 0.10, 0.07}, {0.42, 0.27, 0.17}, strands);
      Put(img, x, y, c);
    }
  }
  return img;
}

Image PaintBodyTexture(const std::vector<double>& bodyRowY) {
  Image img = Blank(256, 256);
  const Colour shirt{0.55, 0.66, 0.80};
  const Colour trim{0.42, 0.52, 0.66};
  for (int y = 0; y < img.height; ++y) {
    const double height = Interpolate(bodyRowY, (y + 0.5) / img.height * (bodyRowY.size() - 1));
    for (int x = 0; x < img.width; ++x) {
      const double theta = ((x + 0.5) / img.width) * 2 * std::numbers::pi - std::numbers::pi;
      // A scoop neckline: deepest at the front, over the shoulders at the sides.
      const double neckline = 1.472 - 0.088 * Gauss(theta, 0.55) -
                              0.02 * Gauss(std::abs(theta) - std::numbers::pi, 0.5);
      const double below = neckline - height;
      Colour c = Mix(kSkin, shirt, SmoothStep(-0.0015, 0.0015, below));
      c = Mix(c, trim, SmoothStep(-0.0015, 0.0015, below) * SmoothStep(0.007, 0.004, below));
      // Faint shading in the fabric.
      c = c * (0.96 + 0.04 * Noise1(theta * 12 + height * 40, 7u, 1 << 20));
      Put(img, x, y, c);
    }
  }
  return img;
}

}  // namespace avatar
