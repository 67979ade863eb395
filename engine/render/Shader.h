#pragma once
// A GLSL ES 3.00 program (vertex + fragment). Compile and link errors are logged with the
// driver's info log and give no shader (nullptr). Uniform locations are cached by name.
//
// Built-in shaders (assets/Resources, loaded with Resources::Load<Shader>(name)):
//   "Lumo/Unlit"  — colour = texture(_MainTex, uv) * _Color.
//   "Lumo/Lit"    — one directional light, Lambert + ambient:
//                   base = texture(_MainTex, uv) * _Color;
//                   rgb  = base.rgb * (u_Ambient + u_LightColor * max(dot(N, -u_LightDir), 0));
//                   alpha = base.a; fragments with alpha < _Cutoff are discarded (_Cutoff 0 by
//                   default: nothing is cut).
//   "Mirror/Mirror" — full-target blit that samples _MainTex, mirrored left-right when
//                   _MirrorU is 1 (used with Graphics::Blit).
//   "Lumo/LogoBlend" (ComputeShader) — resultTexture = inputTexture1 with inputTexture2
//                   blended over [x0,x1) x [y0,y1); 8x8 groups.
// Graphics::Blit without a material uses a plain copy kept in code.
// Vertex layout of the mesh shaders: position at location 0 (vec3), normal at 1 (vec3),
// uv at 2 (vec2). Blend shapes and skinning are applied before the data reaches these shaders.
// Matrices are column-major (engine::Matrix4x4), world space is left-handed y-up.
//
// Ownership: shared asset (std::shared_ptr). Main thread only.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <initializer_list>

#include "engine/render/GlHandles.h"

namespace engine {

// Names of the uniforms and attribute locations the built-in shaders use.
namespace ShaderNames {
inline constexpr const char* kMainTex = "_MainTex";        // sampler2D, base colour texture
inline constexpr const char* kColor = "_Color";            // vec4, base colour factor
inline constexpr const char* kCutoff = "_Cutoff";          // float, alpha test threshold
inline constexpr const char* kMirrorU = "_MirrorU";        // float, 1 = mirror left-right
inline constexpr const char* kModel = "u_Model";           // mat4, object to world
inline constexpr const char* kViewProj = "u_ViewProj";     // mat4, world to clip
inline constexpr const char* kLightDir = "u_LightDir";     // vec3, direction the light travels (world)
inline constexpr const char* kLightColor = "u_LightColor"; // vec3, colour * intensity
inline constexpr const char* kAmbient = "u_Ambient";       // vec3, ambient colour
inline constexpr int kPositionLocation = 0;
inline constexpr int kNormalLocation = 1;
inline constexpr int kUvLocation = 2;
}  // namespace ShaderNames

class Shader {
 public:
  // Compiles and links. Returns nullptr (logged with the info log and `name`) on failure or
  // when there is no GL context. Attribute locations 0/1/2 are bound to a_Position, a_Normal,
  // a_UV before linking (layout qualifiers in the source win).
  static std::shared_ptr<Shader> FromSource(std::string name, std::string_view vertexSource,
                                            std::string_view fragmentSource);
  // Reads both files (logged failure: nullptr).
  static std::shared_ptr<Shader> FromFiles(std::string name, const std::string& vertexPath,
                                           const std::string& fragmentPath);
  // Resources::Load<Shader>(name).
  static std::shared_ptr<Shader> Find(std::string_view name);

  const std::string& name() const { return name_; }
  GLuint program() const { return program_.get(); }
  // glUseProgram.
  void Use() const;
  // Cached glGetUniformLocation (-1 when the program has no such active uniform).
  GLint UniformLocation(std::string_view uniformName) const;
  bool HasUniform(std::string_view uniformName) const { return UniformLocation(uniformName) >= 0; }

  // Locations of the per-draw uniforms renderers set after SetPass (-1 when absent), looked up
  // once at link time so a draw does no lookup by name.
  struct DrawUniforms {
    GLint model = -1;
    GLint viewProj = -1;
    GLint lightDir = -1;
    GLint lightColor = -1;
    GLint ambient = -1;
  };
  const DrawUniforms& drawUniforms() const { return drawUniforms_; }

  // Active uniforms of the program (array uniforms by their base name, "[0]" removed).
  struct UniformInfo {
    std::string name;
    GLint location = -1;
    GLenum type = 0;  // GL_FLOAT, GL_FLOAT_VEC4, GL_SAMPLER_2D, ...
    GLint size = 1;
  };
  const std::vector<UniformInfo>& uniforms() const { return uniforms_; }
  // The sampler uniforms among them, in declaration order — Material binds texture unit i to
  // samplers()[i].
  const std::vector<UniformInfo>& samplers() const { return samplers_; }

  Shader(std::string name, GlProgram program);  // use FromSource

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string name_;
  GlProgram program_;
  std::vector<UniformInfo> uniforms_;
  std::vector<UniformInfo> samplers_;
  mutable std::unordered_map<std::string, GLint, Hash, std::equal_to<>> locations_;
  DrawUniforms drawUniforms_;
};

// Active uniforms of a linked program (array uniforms by their base name, "[0]" removed;
// uniform-block members left out).
std::vector<Shader::UniformInfo> ActiveUniforms(GLuint program);
// Reads a shader source file; false when it cannot be read.
bool ReadShaderSource(const std::string& path, std::string* source);
// Compiles one shader stage; logs "<name>: <stage> compile failed: <info log>" on failure.
GlShaderObject CompileShaderStage(const std::string& name, GLenum stage, std::string_view source);
// Links attached stages; logs the info log on failure (empty handle).
GlProgram LinkProgram(const std::string& name, std::initializer_list<GLuint> stages,
                      bool bindMeshAttributes);

}  // namespace engine
