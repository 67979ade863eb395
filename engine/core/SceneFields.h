#pragma once
// Read access to one component's entry in a scene file, passed to Component::ReadFields.
// Node references are paths from the scene's roots ("Canvas/VideoImage"), resolved once every
// node of the scene exists.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/Vector.h"

namespace engine {

class JsonValue;
class Node;
class Scene;

class SceneFields {
 public:
  // `json` is the component's JSON object text; `scene` resolves node paths. Text that is not
  // a JSON object reads as an object without fields.
  SceneFields(std::string_view json, Scene* scene);
  // The component's entry as the scene file's reader holds it.
  SceneFields(const JsonValue& entry, Scene* scene);
  ~SceneFields();
  SceneFields(const SceneFields&) = delete;
  SceneFields& operator=(const SceneFields&) = delete;

  bool Has(std::string_view field) const;
  std::string GetString(std::string_view field, std::string_view fallback = {}) const;
  float GetFloat(std::string_view field, float fallback = 0.0f) const;
  int GetInt(std::string_view field, int fallback = 0) const;
  bool GetBool(std::string_view field, bool fallback = false) const;
  Vector2 GetVector2(std::string_view field, Vector2 fallback = {}) const;
  Vector3 GetVector3(std::string_view field, Vector3 fallback = {}) const;
  Vector4 GetVector4(std::string_view field, Vector4 fallback = {}) const;
  // [r, g, b] or [r, g, b, a] in 0..1, or "#RRGGBB" / "#RRGGBBAA".
  Color GetColor(std::string_view field, Color fallback = Color::white()) const;
  std::vector<std::string> GetStringList(std::string_view field) const;
  std::vector<float> GetFloatList(std::string_view field) const;
  // The node at the path the field holds, or null.
  Node* GetNode(std::string_view field) const;
  // The field's value as JSON text ("" when absent), for structured settings.
  std::string GetJson(std::string_view field) const;

  // Resolves a path from the scene roots: "Root/Child/Leaf".
  static Node* ResolvePath(Scene* scene, std::string_view path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
