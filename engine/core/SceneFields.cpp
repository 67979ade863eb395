#include "SceneFields.h"

#include <nlohmann/json.hpp>

#include "Node.h"
#include "Scene.h"

namespace engine {

struct SceneFields::Impl {
  nlohmann::json json;
  Scene* scene;
};

SceneFields::SceneFields(std::string_view json, Scene* scene) : impl_(std::make_unique<Impl>()) {
  impl_->json = nlohmann::json::parse(json, nullptr, false);
  if (!impl_->json.is_object()) impl_->json = nlohmann::json::object();
  impl_->scene = scene;
}

SceneFields::~SceneFields() = default;

namespace {
const nlohmann::json* Field(const nlohmann::json& j, std::string_view name) {
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}
float Num(const nlohmann::json& v, float fallback) { return v.is_number() ? v.get<float>() : fallback; }
}  // namespace

bool SceneFields::Has(std::string_view f) const { return Field(impl_->json, f) != nullptr; }

std::string SceneFields::GetString(std::string_view f, std::string_view fallback) const {
  auto* v = Field(impl_->json, f);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

float SceneFields::GetFloat(std::string_view f, float fallback) const {
  auto* v = Field(impl_->json, f);
  return v ? Num(*v, fallback) : fallback;
}

int SceneFields::GetInt(std::string_view f, int fallback) const {
  auto* v = Field(impl_->json, f);
  return v && v->is_number() ? v->get<int>() : (v && v->is_boolean() ? int(v->get<bool>()) : fallback);
}

bool SceneFields::GetBool(std::string_view f, bool fallback) const {
  auto* v = Field(impl_->json, f);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  return fallback;
}

Vector2 SceneFields::GetVector2(std::string_view f, Vector2 fb) const {
  auto l = GetFloatList(f);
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
  auto* v = Field(impl_->json, f);
  if (!v) return fb;
  if (v->is_string()) {
    std::string s = v->get<std::string>();
    if (s.size() >= 7 && s[0] == '#') {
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
  if (l.size() >= 3) return {l[0], l[1], l[2], l.size() >= 4 ? l[3] : 1.0f};
  return fb;
}

std::vector<std::string> SceneFields::GetStringList(std::string_view f) const {
  std::vector<std::string> out;
  auto* v = Field(impl_->json, f);
  if (v && v->is_array())
    for (auto& e : *v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::vector<float> SceneFields::GetFloatList(std::string_view f) const {
  std::vector<float> out;
  auto* v = Field(impl_->json, f);
  if (v && v->is_array())
    for (auto& e : *v)
      if (e.is_number()) out.push_back(e.get<float>());
  return out;
}

Node* SceneFields::GetNode(std::string_view f) const {
  const std::string path = GetString(f);
  if (path.empty()) return nullptr;
  if (Node* n = ResolvePath(impl_->scene, path)) return n;
  // Not in this scene: a kept node of another scene.
  for (Scene* s : SceneManager::loadedScenes())
    if (Node* n = ResolvePath(s, path)) return n;
  return nullptr;
}

std::string SceneFields::GetJson(std::string_view f) const {
  auto* v = Field(impl_->json, f);
  return v ? v->dump() : std::string();
}

Node* SceneFields::ResolvePath(Scene* scene, std::string_view path) {
  if (!scene) return nullptr;
  const auto slash = path.find('/');
  const std::string_view rootName = path.substr(0, slash);
  for (auto& r : scene->rootNodes()) {
    if (r->name() != rootName || r->IsDestroyed()) continue;
    if (slash == std::string_view::npos) return r.get();
    if (Node* n = r->FindChild(path.substr(slash + 1))) return n;
  }
  return nullptr;
}

}  // namespace engine
