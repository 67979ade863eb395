#pragma once
// A shader plus named properties (textures, floats, ints, colours, vectors, matrices) and the
// fixed-function state it draws with. Properties are kept by name whether or not the shader
// uses them (set before or after the shader changes); SetPass() uploads the ones the shader
// has. Copying a material copies its properties (the shader and textures stay shared), as a
// material instance does.
//
// Ownership: shared asset (std::shared_ptr); Resources::Load<Material> hands out the cached
// resource itself, so changing it changes it for every user. Main thread only.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/math/Matrix4x4.h"
#include "engine/math/Vector.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"

namespace engine {

enum class CullMode { Off, Back, Front };
enum class BlendMode { Opaque, AlphaBlend, Additive };

struct RenderState {
  BlendMode blend = BlendMode::Opaque;
  CullMode cull = CullMode::Back;
  bool depthTest = true;
  bool depthWrite = true;
  bool operator==(const RenderState&) const = default;
};

class Material {
 public:
  explicit Material(std::shared_ptr<Shader> shader);
  Material(const Material&) = default;
  Material& operator=(const Material&) = default;

  const std::shared_ptr<Shader>& shader() const { return shader_; }
  void SetShader(std::shared_ptr<Shader> shader);
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // "_MainTex"
  std::shared_ptr<Texture> mainTexture() const { return GetTexture(ShaderNames::kMainTex); }
  void SetMainTexture(std::shared_ptr<Texture> texture) { SetTexture(ShaderNames::kMainTex, std::move(texture)); }
  // "_Color" (white when unset)
  Color color() const { return GetColor(ShaderNames::kColor); }
  void SetColor(Color color) { SetColor(ShaderNames::kColor, color); }

  void SetTexture(std::string_view name, std::shared_ptr<Texture> texture);
  std::shared_ptr<Texture> GetTexture(std::string_view name) const;  // nullptr when unset
  void SetFloat(std::string_view name, float value);
  float GetFloat(std::string_view name) const;  // 0 when unset
  void SetInt(std::string_view name, int value);
  int GetInt(std::string_view name) const;      // 0 when unset
  void SetColor(std::string_view name, Color value);
  Color GetColor(std::string_view name) const;  // white when unset
  void SetVector(std::string_view name, Vector4 value);
  Vector4 GetVector(std::string_view name) const;
  void SetMatrix(std::string_view name, const Matrix4x4& value);
  Matrix4x4 GetMatrix(std::string_view name) const;
  // True when the property was set on the material or the shader has a uniform of that name.
  bool HasProperty(std::string_view name) const;

  // The writable state counts as a change of the picture (PictureChanges).
  RenderState& renderState();
  const RenderState& renderState() const { return state_; }
  // Higher draws later (transparent after opaque); 2000 = geometry, 3000 = transparent.
  int renderQueue() const { return renderQueue_; }
  void SetRenderQueue(int queue);

  // Makes the material current for drawing: uses the program, applies the render state, and
  // uploads every uniform the shader has, so nothing leaks from the previous material that
  // used the same shader: a property set on the material is uploaded (a float property feeds
  // an int uniform and back; a colour or vector feeds vec2/vec3/vec4), an unset one gets its
  // default (0, identity matrix, and white for vector uniforms whose name ends in "Color").
  // Textures are bound to units 0.. in the shader's sampler order; a sampler without a
  // texture gets Texture2D::whiteTexture(). Per-draw uniforms (u_Model, ...) are then set
  // with glUniform* on shader()->UniformLocation(), or set on the material before the call.
  // mainTextureOverride, when given, is bound for "_MainTex" instead of the material's own.
  // Returns false when the material has no working shader.
  bool SetPass(Texture* mainTextureOverride = nullptr) const;

 private:
  // Value for a vector uniform: its colour, else its vector, else the default.
  Vector4 VectorFor(std::string_view name) const;

  std::shared_ptr<Shader> shader_;
  std::string name_;
  std::map<std::string, std::shared_ptr<Texture>, std::less<>> textures_;
  std::map<std::string, float, std::less<>> floats_;
  std::map<std::string, int, std::less<>> ints_;
  std::map<std::string, Color, std::less<>> colors_;
  std::map<std::string, Vector4, std::less<>> vectors_;
  std::map<std::string, Matrix4x4, std::less<>> matrices_;
  RenderState state_;
  int renderQueue_ = 2000;
};

}  // namespace engine
