/*
 * Gives a component typed access to its JSON fields while a scene loads. Each getter looks the
 * field up in one stored object and returns the fallback, an empty list or null when it is missing
 * or of the wrong type, so a bad field does not stop a load. Vectors and numeric colours are built
 * on GetFloatList. Node references are slash-separated paths, searched in the component's own
 * scene and then in the other loaded ones.
 */
#include "engine/core/SceneFields.h"

#include <optional>

#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneJson.h"
#include "engine/json/JsonValue.h"

namespace engine {

// `json` is an object in both constructors. `scene` is not owned and may be null, in which case
// GetNode searches just the loaded scenes.
struct SceneFields::Impl {
  JsonValue json;
  Scene* scene;
};

namespace {
// Turns a failed parse or any non-object into an empty object, so each lookup finds nothing and
// yields its fallback.
JsonValue ObjectOrEmpty(JsonValue v) { return v.IsObject() ? std::move(v) : JsonValue::Object(); }
}  // namespace

SceneFields::SceneFields(std::string_view json, Scene* scene)
    : impl_(std::make_unique<Impl>(Impl{ObjectOrEmpty(JsonValue::TryParse(json).value_or(JsonValue())), scene})) {}

SceneFields::SceneFields(const JsonValue& entry, Scene* scene)
    : impl_(std::make_unique<Impl>(Impl{ObjectOrEmpty(entry), scene})) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
SceneFields::~SceneFields() = default;

namespace {
std::optional<JsonView> Field(const JsonValue& j, std::string_view name) { return scenejson::Member(j, name); }
}  // namespace

bool SceneFields::Has(std::string_view f) const { return Field(impl_->json, f).has_value(); }

std::string SceneFields::GetString(std::string_view f, std::string_view fallback) const {
  return scenejson::String(impl_->json, f, fallback);
}

float SceneFields::GetFloat(std::string_view f, float fallback) const {
  const auto v = Field(impl_->json, f);
  const auto d = v ? scenejson::Number(*v) : std::nullopt;
  return d ? static_cast<float>(*d) : fallback;
}

int SceneFields::GetInt(std::string_view f, int fallback) const {
  const auto v = Field(impl_->json, f);
  if (!v) return fallback;
  // true and false read as 1 and 0; other values go through Integer, and what it rejects gives the
  // fallback.
  if (auto b = v->TryGetBool()) return *b ? 1 : 0;
  return scenejson::Integer(*v).value_or(fallback);
}

bool SceneFields::GetBool(std::string_view f, bool fallback) const {
  const auto v = Field(impl_->json, f);
  if (!v) return fallback;
  if (auto b = v->TryGetBool()) return *b;
  // Any number but 0 is true, so 0.5 and 2 both read as true.
  if (auto d = scenejson::Number(*v)) return *d != 0;
  return fallback;
}

Vector2 SceneFields::GetVector2(std::string_view f, Vector2 fb) const {
  auto l = GetFloatList(f);
  // The count is taken after GetFloatList has left out non-numbers, and extra elements are
  // ignored: [1, 2, 3] reads as (1, 2).
  return l.size() >= 2 ? Vector2{l[0], l[1]} : fb;
}

Vector3 SceneFields::GetVector3(std::string_view f, Vector3 fb) const {
  auto l = GetFloatList(f);
  return l.size() >= 3 ? Vector3{l[0], l[1], l[2]} : fb;
}

Vector4 SceneFields::GetVector4(std::string_view f, Vector4 fb) const {
  auto l = GetFloatList(f);
  return l.size() >= 4 ? Vector4{l[0], l[1], l[2], l[3]} : fb;
}

Color SceneFields::GetColor(std::string_view f, Color fb) const {
  const auto v = Field(impl_->json, f);
  if (!v) return fb;
  if (v->IsString()) {
    const std::string s(v->GetString());
    if (s.size() >= 7 && s[0] == '#') {
      // Two hex digits from position i, scaled to 0..1: "#FF8000" gives 1, 128/255 (about 0.502)
      // and 0. Alpha is 1 unless the string has at least 9 characters. stoi throws when it finds
      // no digit, which leads to the fallback.
      auto byte = [&](size_t i) { return std::stoi(s.substr(i, 2), nullptr, 16) / 255.0f; };
      try {
        return {byte(1), byte(3), byte(5), s.size() >= 9 ? byte(7) : 1.0f};
      } catch (...) {
        return fb;
      }
    }
    return fb;
  }
  auto l = GetFloatList(f);
  // List values are used as they are, not divided by 255; a missing fourth one means opaque.
  if (l.size() >= 3) return {l[0], l[1], l[2], l.size() >= 4 ? l[3] : 1.0f};
  return fb;
}

// Elements that are not strings are skipped, so positions in the result can differ from those in
// the file.
std::vector<std::string> SceneFields::GetStringList(std::string_view f) const {
  std::vector<std::string> out;
  const auto v = Field(impl_->json, f);
  if (v && v->IsArray())
    for (const JsonView e : v->Elements())
      if (auto s = e.TryGetString()) out.emplace_back(*s);
  return out;
}

std::vector<float> SceneFields::GetFloatList(std::string_view f) const {
  std::vector<float> out;
  const auto v = Field(impl_->json, f);
  if (v && v->IsArray())
    for (const JsonView e : v->Elements())
      if (auto d = scenejson::Number(e)) out.push_back(static_cast<float>(*d));
  return out;
}

Node* SceneFields::GetNode(std::string_view f) const {
  const std::string path = GetString(f);
  if (path.empty()) return nullptr;
  // The component's own scene goes first, so its node wins over one with the same path elsewhere.
  if (Node* n = ResolvePath(impl_->scene, path)) return n;
  // Not in this scene: a kept node of another scene.
  for (Scene* s : SceneManager::loadedScenes())
    if (Node* n = ResolvePath(s, path)) return n;
  return nullptr;
}

std::string SceneFields::GetJson(std::string_view f) const {
  const auto v = Field(impl_->json, f);
  return v ? v->ToJson() : std::string();
}

Node* SceneFields::ResolvePath(Scene* scene, std::string_view path) {
  if (!scene) return nullptr;
  const auto slash = path.find('/');
  // For "Canvas/Panel/Title" the root name is "Canvas" and FindChild gets "Panel/Title". Without a
  // slash the whole path is the root name.
  const std::string_view rootName = path.substr(0, slash);
  for (auto& r : scene->rootNodes()) {
    if (r->name() != rootName || r->IsDestroyed()) continue;
    if (slash == std::string_view::npos) return r.get();
    // Root names may repeat, so when this root lacks the child the search goes on with the next
    // root of that name.
    if (Node* n = r->FindChild(path.substr(slash + 1))) return n;
  }
  return nullptr;
}

}  // namespace engine
