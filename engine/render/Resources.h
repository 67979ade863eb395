#pragma once
// Built-in assets under Application::contentPath() + "/assets/Resources/", loaded by name and
// cached: loading the same name again gives the same object until UnloadUnusedAssets() drops
// what nobody else holds. A missing or broken resource logs why and gives nullptr.
//
// Files for a name N (e.g. "Mirror/Mirror"):
//   Shader:        N.vert + N.frag  (GLSL ES 3.00)
//   ComputeShader: N.comp           (GLSL ES 3.10)
//   Texture2D:     N.png, else N.jpg  (decoded, uploaded with mipmaps)
//   Material:      N.material.json:
//     {
//       "shader": "Mirror/Mirror",                  shader resource name (required)
//       "floats":   { "_MirrorU": 0 },
//       "ints":     { "name": 1 },
//       "colors":   { "_Color": [1, 1, 1, 1] },      r, g, b[, a] in 0..1
//       "vectors":  { "name": [x, y, z, w] },
//       "textures": { "_MainTex": "Some/Texture" },  Texture2D resource names
//       "renderState": { "blend": "Opaque" | "AlphaBlend" | "Additive",
//                        "cull": "Off" | "Back" | "Front",
//                        "depthTest": true, "depthWrite": true },
//       "renderQueue": 2000
//     }
// Main thread only.
#include <memory>
#include <string>
#include <string_view>

namespace engine {

class Shader;
class Material;
class Texture2D;
class ComputeShader;

class Resources {
 public:
  template <typename T>
  static std::shared_ptr<T> Load(std::string_view name);

  // The folder resources are read from.
  static std::string RootPath();
  // Drops cached resources that only the cache holds.
  static void UnloadUnusedAssets();
  // Drops the whole cache (GlContext::Shutdown, tests).
  static void ClearCache();
};

template <> std::shared_ptr<Shader> Resources::Load<Shader>(std::string_view name);
template <> std::shared_ptr<Material> Resources::Load<Material>(std::string_view name);
template <> std::shared_ptr<Texture2D> Resources::Load<Texture2D>(std::string_view name);
template <> std::shared_ptr<ComputeShader> Resources::Load<ComputeShader>(std::string_view name);

}  // namespace engine
