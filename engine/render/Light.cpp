/*
 * Keeps the process-wide ambient colour, reads a light's colour and intensity from scene fields,
 * and picks the first active light of the scenes as the main one.
 */
#include "engine/render/Light.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/SceneFields.h"
#include "engine/render/SceneComponents.h"

namespace engine {


namespace {
constexpr Color kDefaultAmbient{0.25f, 0.25f, 0.25f, 1.0f};
Color g_ambient = kDefaultAmbient;
}  // namespace

Color RenderSettings::ambientLight() { return g_ambient; }
void RenderSettings::SetAmbientLight(Color color) { PictureChanges::Set(g_ambient, color); }
void RenderSettings::ResetForTests() { g_ambient = kDefaultAmbient; }

Vector3 Light::direction() const { return transform().forward().Normalized(); }

void Light::ReadFields(const SceneFields& fields) {
  color_ = fields.GetColor("color", Color::white());
  intensity_ = fields.GetFloat("intensity", 1.0f);
  // A scene without this field leaves the ambient colour set earlier in place, whereas a missing
  // colour or intensity falls back to its default.
  if (fields.Has("ambient")) RenderSettings::SetAmbientLight(fields.GetColor("ambient", kDefaultAmbient));
}

Light* Light::FindMain() {
  const auto lights = ActiveComponentsInScenes<Light>();
  return lights.empty() ? nullptr : lights.front();
}

}  // namespace engine
