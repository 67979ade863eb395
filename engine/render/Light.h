#pragma once
// A directional light: colour, intensity and the direction its node faces (transform
// forward, +z). The lit shader uses the first active, enabled light of the loaded scenes.
// The ambient colour is a render setting shared by every camera (RenderSettings::ambientLight).
//
// Scene fields of "Light": "color" [r, g, b], "intensity" 1, "ambient" [r, g, b] (sets
// RenderSettings::ambientLight when present). Main thread only.
#include "engine/core/PictureChanges.h"
#include "engine/core/Component.h"
#include "engine/math/Vector.h"

namespace engine {

class RenderSettings {
 public:
  static Color ambientLight();
  static void SetAmbientLight(Color color);
  static void ResetForTests();
};

class Light : public Component {
 public:
  Color color() const { return color_; }
  void SetColor(Color c) { PictureChanges::Set(color_, c); }
  float intensity() const { return intensity_; }
  void SetIntensity(float i) { PictureChanges::Set(intensity_, i); }
  // Direction the light travels, world space (the node's forward).
  Vector3 direction() const;

  void ReadFields(const SceneFields& fields) override;

  // First active, enabled light of the loaded scenes, or null.
  static Light* FindMain();

 private:
  Color color_ = Color::white();
  float intensity_ = 1.0f;
};

}  // namespace engine
