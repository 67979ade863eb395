/*
 * Turns GLSL source text into a linked program and records which uniforms that program really has.
 * Sources come from files or straight from the caller; each stage is compiled, the stages are
 * linked, and the constructor then queries the program for its uniforms, samplers and per-draw
 * locations. A compile or link failure is logged under the shader's name and ends in an empty
 * handle, which FromSource turns into nullptr. The free helpers for reading, compiling, linking
 * and listing uniforms keep no state of their own.
 */
#include "engine/render/Shader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/core/Precondition.h"
#include "engine/core/Log.h"
#include "engine/render/GlContext.h"
#include "engine/render/Resources.h"

namespace engine {
namespace {

const char* StageName(GLenum stage) {
  switch (stage) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_FRAGMENT_SHADER: return "fragment";
    case GL_COMPUTE_SHADER: return "compute";
    default: return "shader";
  }
}

// Decides which uniforms end up in samplers(). A sampler type left out here is still listed in
// uniforms().
bool IsSamplerType(GLenum type) {
  switch (type) {
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_2D_ARRAY:
    case GL_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_2D:
      return true;
    default:
      return false;
  }
}

// The driver's info log of a shader or program (glGetShaderiv + glGetShaderInfoLog, or the
// program pair), without the terminating zero.
template <typename GetIv, typename GetLog>
std::string InfoLog(GLuint object, GetIv getIv, GetLog getLog) {
  // The length GL reports counts the terminating zero, and is 0 when there is no log. Keeping at
  // least one zeroed byte lets strlen stop there, so a missing log gives an empty string.
  GLint logLength = 0;
  getIv(object, GL_INFO_LOG_LENGTH, &logLength);
  std::string log(static_cast<std::size_t>(std::max(logLength, 1)), '\0');
  getLog(object, logLength, nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  return log;
}

}  // namespace

GlShaderObject CompileShaderStage(const std::string& name, GLenum stage, std::string_view source) {
  GlShaderObject shader = GlShaderObject::Make(stage);
  if (!shader) {
    Log::Error(name + ": " + StageName(stage) + " shader could not be created (no GL context?)");
    return {};
  }
  // A string_view need not end in a zero, so the length is passed along with the pointer.
  const GLchar* text = source.data();
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader.get(), 1, &text, &length);
  glCompileShader(shader.get());
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    Log::Error(name + ": " + StageName(stage) + " compile failed: " +
               InfoLog(shader.get(), glGetShaderiv, glGetShaderInfoLog));
    return {};
  }
  return shader;
}

GlProgram LinkProgram(const std::string& name, std::initializer_list<GLuint> stages, bool bindMeshAttributes) {
  GlProgram program = GlProgram::Make();
  if (!program) {
    Log::Error(name + ": program could not be created (no GL context?)");
    return {};
  }
  for (GLuint s : stages) glAttachShader(program.get(), s);
  if (bindMeshAttributes) {
    // Attribute bindings take effect at the next link, so they have to come before glLinkProgram.
    glBindAttribLocation(program.get(), ShaderNames::kPositionLocation, "a_Position");
    glBindAttribLocation(program.get(), ShaderNames::kNormalLocation, "a_Normal");
    glBindAttribLocation(program.get(), ShaderNames::kUvLocation, "a_UV");
  }
  glLinkProgram(program.get());
  // A shader object attached to a program stays alive even after it is deleted. Detaching, whether
  // or not the link worked, lets the stages go when their handles do.
  for (GLuint s : stages) glDetachShader(program.get(), s);
  GLint linked = GL_FALSE;
  glGetProgramiv(program.get(), GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    Log::Error(name + ": link failed: " + InfoLog(program.get(), glGetProgramiv, glGetProgramInfoLog));
    return {};
  }
  return program;
}

std::vector<Shader::UniformInfo> ActiveUniforms(GLuint program) {
  std::vector<Shader::UniformInfo> uniforms;
  GLint count = 0, maxLength = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
  std::string buffer(static_cast<std::size_t>(std::max(maxLength, 1)), '\0');
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    Shader::UniformInfo info;
    glGetActiveUniform(program, static_cast<GLuint>(i), maxLength, &length, &info.size, &info.type, buffer.data());
    info.name.assign(buffer.data(), static_cast<std::size_t>(length));
    // Arrays are reported by their first element: "u_Bones[0]" loses its last three characters and
    // becomes "u_Bones". GL accepts the base name as the location of element 0, so the lookup
    // below still works.
    if (info.name.ends_with("[0]")) info.name.resize(info.name.size() - 3);
    info.location = glGetUniformLocation(program, info.name.c_str());
    if (info.location < 0) continue;  // uniform-block members
    uniforms.push_back(std::move(info));
  }
  return uniforms;
}

// Success means the file could be opened: an empty file gives true and an empty source. On failure
// *source is left alone.
bool ReadShaderSource(const std::string& path, std::string* source) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *source = s.str();
  return true;
}

// The program must already be linked. Querying program_ in the initialiser list works because the
// class declares program_ before uniforms_; members are built in declaration order, whatever order
// this list has.
Shader::Shader(std::string name, GlProgram program)
    : name_(std::move(name)), program_(std::move(program)), uniforms_(ActiveUniforms(program_.get())) {
  for (const UniformInfo& info : uniforms_) {
    locations_.emplace(info.name, info.location);
    if (IsSamplerType(info.type)) samplers_.push_back(info);
  }
  // Declaration order is not guaranteed by the query; locations follow it on every driver we
  // use, and give a stable order in any case.
  std::sort(samplers_.begin(), samplers_.end(),
            [](const UniformInfo& a, const UniformInfo& b) { return a.location < b.location; });
  // Relies on the loop above having filled locations_. Done earlier, each lookup would miss and
  // store -1, and emplace would not replace that entry later.
  drawUniforms_ = DrawUniforms{UniformLocation(ShaderNames::kModel), UniformLocation(ShaderNames::kViewProj),
                               UniformLocation(ShaderNames::kLightDir), UniformLocation(ShaderNames::kLightColor),
                               UniformLocation(ShaderNames::kAmbient)};
}

std::shared_ptr<Shader> Shader::FromSource(std::string name, std::string_view vertexSource,
                                           std::string_view fragmentSource) {
  if (!LUMO_MAIN_THREAD()) return nullptr;
  if (!GlContext::IsInitialized()) {
    Log::Error(name + ": shader needs a GL context");
    return nullptr;
  }
  // Both stages are compiled before either is checked, so errors in both are logged in one go.
  GlShaderObject vs = CompileShaderStage(name, GL_VERTEX_SHADER, vertexSource);
  GlShaderObject fs = CompileShaderStage(name, GL_FRAGMENT_SHADER, fragmentSource);
  if (!vs || !fs) return nullptr;
  GlProgram program = LinkProgram(name, {vs.get(), fs.get()}, true);
  if (!program) return nullptr;
  return std::make_shared<Shader>(std::move(name), std::move(program));
}

std::shared_ptr<Shader> Shader::FromFiles(std::string name, const std::string& vertexPath,
                                          const std::string& fragmentPath) {
  std::string vs, fs;
  const bool vsOk = ReadShaderSource(vertexPath, &vs);
  const bool fsOk = ReadShaderSource(fragmentPath, &fs);
  if (!vsOk || !fsOk) {
    // Names one path only: when both files fail, it is the vertex file's.
    Log::Error(name + ": cannot read shader file " + (vsOk ? fragmentPath : vertexPath));
    return nullptr;
  }
  return FromSource(std::move(name), vs, fs);
}

std::shared_ptr<Shader> Shader::Find(std::string_view name) { return Resources::Load<Shader>(name); }

void Shader::Use() const { glUseProgram(program_.get()); }

// Adds to locations_ on a miss although the method is const, so even lookups must stay on one
// thread. The transparent hash finds a known name without building a std::string.
GLint Shader::UniformLocation(std::string_view uniformName) const {
  auto it = locations_.find(uniformName);
  if (it != locations_.end()) return it->second;
  // Not an active uniform (the program was queried at link time): remember the miss.
  locations_.emplace(std::string(uniformName), -1);
  return -1;
}

}  // namespace engine
