/*
 * Stores named shader properties in one map per kind, along with a render state, and hands them to
 * GL when SetPass is called just before a draw. The property setters go through Store, which
 * reports a picture change only when a value really differs. SetPass walks the shader's own
 * uniform and sampler lists, not the property maps, so a property the shader does not use is
 * ignored and a uniform without a property gets a default. The shader can be shared, while the
 * property values belong to the material.
 */
#include "engine/render/Material.h"

#include <algorithm>

#include "engine/core/Log.h"
#include "engine/core/PictureChanges.h"
#include "engine/core/Precondition.h"
#include "engine/render/Texture2D.h"

namespace engine {
namespace {

template <typename Map, typename T>
T Lookup(const Map& map, std::string_view name, T fallback) {
  auto it = map.find(name);
  return it == map.end() ? fallback : it->second;
}

template <typename T>
bool Same(const T& a, const T& b) {
  return a == b;
}
// A plain function wins over the template for matrices, which are compared element by element
// through their m array.
bool Same(const Matrix4x4& a, const Matrix4x4& b) { return std::equal(std::begin(a.m), std::end(a.m), std::begin(b.m)); }

// A property set again to the value it has leaves the picture as it was.
template <typename Map, typename T>
void Store(Map& map, std::string_view name, T value) {
  auto it = map.find(name);
  if (it == map.end()) {
    map.emplace(std::string(name), std::move(value));
  } else if (!Same(it->second, value)) {
    it->second = std::move(value);
  } else {
    return;
  }
  PictureChanges::Bump();
}

// A float or int uniform's value: the property of its own kind, else the other kind's
// converted, else 0.
template <typename Out, typename Other>
Out ScalarFor(std::string_view name, const std::map<std::string, Out, std::less<>>& own,
              const std::map<std::string, Other, std::less<>>& other) {
  // A float property of 2.7 feeds an int uniform as 2, since the cast below cuts off the fraction.
  if (const auto it = own.find(name); it != own.end()) return it->second;
  if (const auto it = other.find(name); it != other.end()) return static_cast<Out>(it->second);
  return Out{};
}

void ApplyRenderState(const RenderState& s) {
  // Blending, culling, depth test and depth write are each set either way, so nothing is left over
  // from the material drawn before.
  switch (s.blend) {
    case BlendMode::Opaque:
      glDisable(GL_BLEND);
      break;
    case BlendMode::AlphaBlend:
      glEnable(GL_BLEND);
      // Alpha has its own factors so that the target's opacity holds: source alpha 0.5 over 1
      // gives 0.5 + 1 x 0.5 = 1, where GL_SRC_ALPHA would give 0.25 + 0.5 = 0.75.
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case BlendMode::Additive:
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      break;
  }
  if (s.cull == CullMode::Off) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(s.cull == CullMode::Back ? GL_BACK : GL_FRONT);
  }
  if (s.depthTest) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDepthMask(s.depthWrite ? GL_TRUE : GL_FALSE);
}

}  // namespace

Material::Material(std::shared_ptr<Shader> shader) : shader_(std::move(shader)) {}

void Material::SetShader(std::shared_ptr<Shader> shader) {
  if (shader == shader_) return;
  shader_ = std::move(shader);
  PictureChanges::Bump();
}

RenderState& Material::renderState() {
  // Whoever takes the state to write may change how everything with this material looks.
  PictureChanges::Bump();
  return state_;
}

void Material::SetRenderQueue(int queue) { PictureChanges::Set(renderQueue_, queue); }

void Material::SetTexture(std::string_view name, std::shared_ptr<Texture> texture) {
  Store(textures_, name, std::move(texture));
}
std::shared_ptr<Texture> Material::GetTexture(std::string_view name) const {
  return Lookup(textures_, name, std::shared_ptr<Texture>());
}
void Material::SetFloat(std::string_view name, float value) { Store(floats_, name, value); }
float Material::GetFloat(std::string_view name) const { return Lookup(floats_, name, 0.0f); }
void Material::SetInt(std::string_view name, int value) { Store(ints_, name, value); }
int Material::GetInt(std::string_view name) const { return Lookup(ints_, name, 0); }
void Material::SetColor(std::string_view name, Color value) { Store(colors_, name, value); }
Color Material::GetColor(std::string_view name) const { return Lookup(colors_, name, Color::white()); }
void Material::SetVector(std::string_view name, Vector4 value) { Store(vectors_, name, value); }
Vector4 Material::GetVector(std::string_view name) const { return Lookup(vectors_, name, Vector4{}); }
void Material::SetMatrix(std::string_view name, const Matrix4x4& value) { Store(matrices_, name, value); }
Matrix4x4 Material::GetMatrix(std::string_view name) const { return Lookup(matrices_, name, Matrix4x4::identity()); }

bool Material::HasProperty(std::string_view name) const {
  if (textures_.contains(name) || floats_.contains(name) || ints_.contains(name) || colors_.contains(name) ||
      vectors_.contains(name) || matrices_.contains(name))
    return true;
  // A uniform of the shader counts too, even when no value was set for it here.
  return shader_ && shader_->HasUniform(name);
}

Vector4 Material::VectorFor(std::string_view name) const {
  // Colour and vector properties both feed vector uniforms; a colour wins when both are set.
  if (const auto c = colors_.find(name); c != colors_.end()) return {c->second.r, c->second.g, c->second.b, c->second.a};
  if (const auto v = vectors_.find(name); v != vectors_.end()) return v->second;
  // An unset "_TintColor" gives white and an unset "_Offset" gives zeros, so a missing tint does
  // not turn the picture black.
  return name.ends_with("Color") ? Vector4{1, 1, 1, 1} : Vector4{};
}

bool Material::SetPass(Texture* mainTextureOverride) const {
  if (!LUMO_MAIN_THREAD()) return false;
  if (!shader_ || shader_->program() == 0) {
    Log::Error("Material '" + name_ + "': no usable shader");
    return false;
  }
  // Must come before the uniforms, since glUniform calls write to the program in use.
  shader_->Use();
  ApplyRenderState(state_);

  // Uniform values stay in the program between draws and materials may share a shader, so each
  // handled uniform is written every time, default included; otherwise another material's value
  // would show through.
  for (const auto& u : shader_->uniforms()) {
    switch (u.type) {
      case GL_FLOAT: glUniform1f(u.location, ScalarFor(u.name, floats_, ints_)); break;
      case GL_INT:
      case GL_BOOL: glUniform1i(u.location, ScalarFor(u.name, ints_, floats_)); break;
      case GL_FLOAT_VEC2:
      case GL_FLOAT_VEC3:
      case GL_FLOAT_VEC4: {
        const Vector4 v = VectorFor(u.name);
        if (u.type == GL_FLOAT_VEC2) glUniform2f(u.location, v.x, v.y);
        else if (u.type == GL_FLOAT_VEC3) glUniform3f(u.location, v.x, v.y, v.z);
        else glUniform4f(u.location, v.x, v.y, v.z, v.w);
        break;
      }
      case GL_FLOAT_MAT4: {
        const auto m = matrices_.find(u.name);
        const Matrix4x4 value = m != matrices_.end() ? m->second : Matrix4x4::identity();
        // GL_FALSE means no transpose: GL reads value.m column by column.
        glUniformMatrix4fv(u.location, 1, GL_FALSE, value.m);
        break;
      }
      default: break;  // samplers below; other types are set by their users
    }
  }

  const auto& samplers = shader_->samplers();
  // The sampler's place in the list is its texture unit, and the sampler uniform receives that
  // unit number, not a texture name.
  for (std::size_t unit = 0; unit < samplers.size(); ++unit) {
    const auto& s = samplers[unit];
    Texture* texture = nullptr;
    if (mainTextureOverride && s.name == ShaderNames::kMainTex) {
      texture = mainTextureOverride;
    } else {
      auto it = textures_.find(s.name);
      if (it != textures_.end()) texture = it->second.get();
    }
    // Covers a property that is missing as well as one stored as null; the sampler then reads
    // white.
    if (!texture) texture = Texture2D::whiteTexture().get();
    texture->BindToUnit(static_cast<int>(unit));
    glUniform1i(s.location, static_cast<GLint>(unit));
  }
  glActiveTexture(GL_TEXTURE0);
  return true;
}

}  // namespace engine
