/*
 * Loads shaders, compute shaders, textures and materials by name from files under the content
 * folder, and shares each through one cache. Every Load() specialisation passes Cached() a loader
 * that runs only when the name is not there yet. A material's loader calls Load() again for its
 * shader and textures, so cached materials refer to other cached resources. Failures are logged
 * and give nullptr. The GL context's hooks trim the cache on reclaim and empty it on shutdown.
 */
#include "engine/render/Resources.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <variant>

#include "engine/core/Precondition.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/render/ComputeShader.h"
#include "engine/render/GlContext.h"
#include "engine/render/Material.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2D.h"

namespace engine {
namespace {

using Json = nlohmann::json;
using AnyResource = std::variant<std::shared_ptr<Shader>, std::shared_ptr<Material>, std::shared_ptr<Texture2D>,
                                 std::shared_ptr<ComputeShader>>;

// One map serves all four types. It is constructed before the hook token, so it is also destroyed
// after it.
std::map<std::string, AnyResource, std::less<>>& Cache() {
  static std::map<std::string, AnyResource, std::less<>> cache;
  // Cached resources hold GL objects: the context's reclaim drops those nobody holds, and its
  // shutdown drops them all.
  static const GlContext::HookToken token = GlContext::AddHooks({
      .reclaim = [] { Resources::UnloadUnusedAssets(); },
      .shutdown = [] { Resources::ClearCache(); },
  });
  static_cast<void>(token);
  return cache;
}

// The cached resource of `kind` and `name`, else what `load` makes (remembered when not null).
template <typename T, typename Load>
std::shared_ptr<T> Cached(const char* kind, std::string_view name, Load load) {
  // The kind keeps the types apart: a texture and a material both named "ui/panel" become
  // "texture:ui/panel" and "material:ui/panel".
  const std::string key = std::string(kind) + ":" + std::string(name);
  if (auto it = Cache().find(key); it != Cache().end())
    if (auto* p = std::get_if<std::shared_ptr<T>>(&it->second)) return *p;
  // The loader may add entries itself, as a material does, so the result is stored with a fresh
  // lookup. A null is not remembered: the next call tries the files again.
  std::shared_ptr<T> value = load();
  if (value) Cache()[key] = value;
  return value;
}

// The name may contain folders: "Lumo/Lit" with ".vert" gives "Lumo/Lit.vert" below the root.
std::string PathFor(std::string_view name, const char* extension) {
  return Resources::RootPath() + "/" + std::string(name) + extension;
}

// False means the file could not be opened, and `out` is then untouched. An empty file gives true
// and no bytes.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Colours and vectors: [x, y, z(, w)] with w defaulting to 1 for colours and 0 for vectors.
bool ReadFloats(const Json& value, float fallbackW, float out[4]) {
  // Elements not given keep the defaults below: the vector [3, 4] becomes (3, 4, 0, 0), and the
  // colour [1, 0, 0] gets alpha 1. On false, `out` may be partly written, so callers must not use
  // it.
  if (!value.is_array() || value.size() < 2 || value.size() > 4) return false;
  out[2] = 0;
  out[3] = fallbackW;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_number()) return false;
    out[i] = value[i].get<float>();
  }
  return true;
}

// Changes only the settings whose keys are present. An unknown blend or cull name fails the whole
// material.
bool ApplyRenderState(const Json& j, RenderState& state, std::string* error) {
  if (!j.is_object()) {
    *error = "\"renderState\" is not an object";
    return false;
  }
  if (j.contains("blend")) {
    // A value that is not a string becomes "" and so ends in the error branch below.
    const std::string b = j["blend"].is_string() ? j["blend"].get<std::string>() : "";
    if (b == "Opaque") state.blend = BlendMode::Opaque;
    else if (b == "AlphaBlend") state.blend = BlendMode::AlphaBlend;
    else if (b == "Additive") state.blend = BlendMode::Additive;
    else { *error = "unknown blend \"" + b + "\""; return false; }
  }
  if (j.contains("cull")) {
    const std::string c = j["cull"].is_string() ? j["cull"].get<std::string>() : "";
    if (c == "Off") state.cull = CullMode::Off;
    else if (c == "Back") state.cull = CullMode::Back;
    else if (c == "Front") state.cull = CullMode::Front;
    else { *error = "unknown cull \"" + c + "\""; return false; }
  }
  // A value that is not a boolean counts as false here instead of being an error.
  if (j.contains("depthTest")) state.depthTest = j["depthTest"].is_boolean() && j["depthTest"].get<bool>();
  if (j.contains("depthWrite")) state.depthWrite = j["depthWrite"].is_boolean() && j["depthWrite"].get<bool>();
  return true;
}

// Each nullptr return sets `error`, which the caller logs with the path. A bad shader, colour,
// vector, texture name or render state fails the material; a section that is not an object, or a
// float or int of the wrong type, is passed over.
std::shared_ptr<Material> ParseMaterial(std::string_view name, const Json& j, std::string* error) {
  if (!j.is_object() || !j.contains("shader") || !j["shader"].is_string()) {
    *error = "needs a \"shader\" name";
    return nullptr;
  }
  const std::string shaderName = j["shader"].get<std::string>();
  // Goes through the cache, so materials naming the same shader share one object.
  auto shader = Resources::Load<Shader>(shaderName);
  if (!shader) {
    *error = "shader \"" + shaderName + "\" could not be loaded";
    return nullptr;
  }
  auto material = std::make_shared<Material>(std::move(shader));
  material->SetName(std::string(name));
  // The pointer refers into `j`, so it is good only as long as `j` lives.
  auto section = [&](const char* key) -> const Json* {
    if (!j.contains(key)) return nullptr;
    return j[key].is_object() ? &j[key] : nullptr;
  };
  if (const Json* floats = section("floats"))
    for (const auto& [k, v] : floats->items())
      if (v.is_number()) material->SetFloat(k, v.get<float>());
  // The JSON library reads 2.0 as a float, so it is skipped here, while "floats" accepts both 2
  // and 2.0.
  if (const Json* ints = section("ints"))
    for (const auto& [k, v] : ints->items())
      if (v.is_number_integer()) material->SetInt(k, v.get<int>());
  if (const Json* colors = section("colors")) {
    for (const auto& [k, v] : colors->items()) {
      float c[4];
      if (!ReadFloats(v, 1.0f, c)) { *error = "colour \"" + k + "\" is not [r, g, b(, a)]"; return nullptr; }
      material->SetColor(k, Color{c[0], c[1], c[2], c[3]});
    }
  }
  if (const Json* vectors = section("vectors")) {
    for (const auto& [k, v] : vectors->items()) {
      float c[4];
      if (!ReadFloats(v, 0.0f, c)) { *error = "vector \"" + k + "\" is not [x, y(, z, w)]"; return nullptr; }
      material->SetVector(k, Vector4{c[0], c[1], c[2], c[3]});
    }
  }
  if (const Json* textures = section("textures")) {
    for (const auto& [k, v] : textures->items()) {
      if (!v.is_string()) continue;
      // If a texture fails, the material is given up, but the shader and textures loaded before it
      // stay cached until UnloadUnusedAssets() finds them unused.
      auto texture = Resources::Load<Texture2D>(v.get<std::string>());
      if (!texture) { *error = "texture \"" + v.get<std::string>() + "\" could not be loaded"; return nullptr; }
      material->SetTexture(k, std::move(texture));
    }
  }
  // Works directly on the material's own state, so settings the file leaves out keep the values
  // the Material started with.
  if (j.contains("renderState") && !ApplyRenderState(j["renderState"], material->renderState(), error)) return nullptr;
  // The queue picks the camera pass: 2499 still draws with the opaque materials, 2500 with the
  // transparent ones.
  if (j.contains("renderQueue") && j["renderQueue"].is_number_integer())
    material->SetRenderQueue(j["renderQueue"].get<int>());
  return material;
}

}  // namespace

// Worked out anew for each path. Cache keys hold only the name, so a resource already cached is
// returned even if the content path has changed since.
std::string Resources::RootPath() { return Application::contentPath() + "/assets/Resources"; }

// One name stands for two files, the .vert and the .frag source.
template <>
std::shared_ptr<Shader> Resources::Load<Shader>(std::string_view name) {
  return Cached<Shader>("shader", name, [&] {
    auto shader = Shader::FromFiles(std::string(name), PathFor(name, ".vert"), PathFor(name, ".frag"));
    if (!shader) Log::Error("Resources: shader \"" + std::string(name) + "\" could not be loaded");
    return shader;
  });
}

// Has its own kind in the cache key, so a compute shader may share its name with a drawing shader.
template <>
std::shared_ptr<ComputeShader> Resources::Load<ComputeShader>(std::string_view name) {
  return Cached<ComputeShader>("compute", name, [&] {
    auto shader = ComputeShader::FromFile(std::string(name), PathFor(name, ".comp"));
    if (!shader) Log::Error("Resources: compute shader \"" + std::string(name) + "\" could not be loaded");
    return shader;
  });
}

template <>
std::shared_ptr<Texture2D> Resources::Load<Texture2D>(std::string_view name) {
  return Cached<Texture2D>("texture", name, [&]() -> std::shared_ptr<Texture2D> {
    std::vector<std::uint8_t> bytes;
    std::string path = PathFor(name, ".png");
    // The .png wins when both files exist. The .jpg is tried only when the .png cannot be opened,
    // not when it fails to decode.
    if (!ReadFile(path, &bytes)) {
      path = PathFor(name, ".jpg");
      if (!ReadFile(path, &bytes)) {
        Log::Error("Resources: no texture file for \"" + std::string(name) + "\" (.png or .jpg)");
        return nullptr;
      }
    }
    auto texture = std::make_shared<Texture2D>(2, 2, TextureFormat::RGBA32, true);
    // The file's bytes are decoded here. On failure the new texture is dropped and nothing is
    // cached.
    const RenderStatus status = texture->TryLoadImage(bytes);
    if (!status) {
      Log::Error("Resources: texture " + path + ": " + status.message());
      return nullptr;
    }
    return texture;
  });
}

template <>
std::shared_ptr<Material> Resources::Load<Material>(std::string_view name) {
  return Cached<Material>("material", name, [&]() -> std::shared_ptr<Material> {
    const std::string path = PathFor(name, ".material.json");
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(path, &bytes)) {
      Log::Error("Resources: material \"" + std::string(name) + "\" not found (" + path + ")");
      return nullptr;
    }
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested
    // next.
    const Json j = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded()) {
      Log::Error("Resources: material " + path + " is not valid JSON");
      return nullptr;
    }
    std::string error;
    auto material = ParseMaterial(name, j, &error);
    if (!material) Log::Error("Resources: material " + path + ": " + error);
    return material;
  });
}

void Resources::UnloadUnusedAssets() {
  if (!LUMO_MAIN_THREAD()) return;
  // Repeat: dropping a material can leave its shader and textures used by the cache alone.
  while (std::erase_if(Cache(), [](const auto& entry) {
    // A count of 1 is the cache's own reference. Keys sort "material:" before "shader:" and
    // "texture:", so what only a dropped material held can go in the same pass; the loop ends with
    // a pass that removes nothing.
    return std::visit([](const auto& p) { return p.use_count() <= 1; }, entry.second);
  }) > 0) {
  }
}

// Drops only the cache's references: whoever still holds a resource keeps it, and a later Load()
// of that name makes a second object.
void Resources::ClearCache() { Cache().clear(); }

}  // namespace engine
