/*
 * Compiles a compute shader holding a single kernel, keeps its inputs and runs it. FromFile()
 * reads the text and hands it to FromSource(), which builds the program; a failure on the way is
 * null. Plain values go straight into the program, while textures are only recorded in textures_
 * and bound by Dispatch(), so other code may rebind units in between. Location() serves the
 * setters from a cache.
 */
#include "engine/render/ComputeShader.h"

#include <regex>

#include "engine/core/Log.h"
#include "engine/core/PictureChanges.h"
#include "engine/render/GlContext.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Shader.h"

namespace engine {
namespace {

bool IsImageType(GLenum type) {
  return type == GL_IMAGE_2D || type == GL_INT_IMAGE_2D || type == GL_UNSIGNED_INT_IMAGE_2D;
}

std::string KernelNameOf(std::string_view source) {
  static const std::regex pragma(R"(^[ \t]*#[ \t]*pragma[ \t]+kernel[ \t]+([A-Za-z_][A-Za-z0-9_]*))",
                                 std::regex::multiline);
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_search(source.begin(), source.end(), m, pragma)) return m[1].str();
  return "CSMain";
}

}  // namespace

// uniforms_ is read from the member program_, because the parameter has been moved from by then.
// Members are initialised in declaration order, so program_ must be declared before uniforms_.
ComputeShader::ComputeShader(std::string name, std::string kernel, GlProgram program)
    : name_(std::move(name)), kernel_(std::move(kernel)), program_(std::move(program)),
      uniforms_(ActiveUniforms(program_.get())) {}

std::shared_ptr<ComputeShader> ComputeShader::FromSource(std::string name, std::string_view source) {
  if (!GlContext::supportsCompute()) {
    Log::Error(name + ": compute shaders need an OpenGL ES 3.1 context (have " + GlContext::versionString() + ")");
    return nullptr;
  }
  GlShaderObject cs = CompileShaderStage(name, GL_COMPUTE_SHADER, source);
  if (!cs) return nullptr;
  GlProgram program = LinkProgram(name, {cs.get()}, false);
  if (!program) return nullptr;
  return std::make_shared<ComputeShader>(std::move(name), KernelNameOf(source), std::move(program));
}

std::shared_ptr<ComputeShader> ComputeShader::FromFile(std::string name, const std::string& path) {
  std::string source;
  if (!ReadShaderSource(path, &source)) {
    Log::Error(name + ": cannot read compute shader file " + path);
    return nullptr;
  }
  return FromSource(std::move(name), source);
}

// The one kernel has index 0. The -1 for another name is refused by SetTexture() and Dispatch(),
// so it can be passed on unchecked.
int ComputeShader::FindKernel(std::string_view kernelName) const { return kernelName == kernel_ ? 0 : -1; }

// Misses are cached as -1 too, so an absent name asks the driver once. Locations stay fixed for as
// long as the program is not linked again.
GLint ComputeShader::Location(std::string_view name) {
  auto it = locations_.find(name);
  if (it != locations_.end()) return it->second;
  const GLint loc = glGetUniformLocation(program_.get(), std::string(name).c_str());
  locations_.emplace(std::string(name), loc);
  return loc;
}

// A name the program lacks is skipped silently, which also covers uniforms the GLSL compiler
// removed as unused. glProgramUniform leaves the current program as it was.
void ComputeShader::SetInt(std::string_view name, int value) {
  const GLint loc = Location(name);
  if (loc >= 0) glProgramUniform1i(program_.get(), loc, value);
}

void ComputeShader::SetFloat(std::string_view name, float value) {
  const GLint loc = Location(name);
  if (loc >= 0) glProgramUniform1f(program_.get(), loc, value);
}

void ComputeShader::SetVector(std::string_view name, float x, float y, float z, float w) {
  const GLint loc = Location(name);
  if (loc >= 0) glProgramUniform4f(program_.get(), loc, x, y, z, w);
}

void ComputeShader::SetTexture(int kernel, std::string_view name, std::shared_ptr<Texture> texture) {
  if (kernel != 0) {
    Log::Error(name_ + ": SetTexture on unknown kernel " + std::to_string(kernel));
    return;
  }
  const GLint loc = Location(name);
  if (loc < 0) {
    Log::Warning(name_ + ": no texture uniform \"" + std::string(name) + "\"");
    return;
  }
  // The uniform's type decides how the texture is bound: images by the unit fixed in the shader,
  // samplers by a unit chosen here.
  GLenum type = 0;
  for (const Shader::UniformInfo& u : uniforms_)
    if (u.location == loc) type = u.type;
  Binding b;
  b.location = loc;
  b.type = type;
  if (IsImageType(type)) {
    // A null pointer fails this cast as well, so an image cannot be cleared by setting null.
    if (!dynamic_cast<RenderTexture*>(texture.get())) {
      Log::Error(name_ + ": image \"" + std::string(name) + "\" needs a RenderTexture");
      return;
    }
    // OpenGL ES does not let a program set an image's unit from outside, so it is read back.
    glGetUniformiv(program_.get(), loc, &b.unit);  // the layout(binding = N) of the image
  } else {
    // Sampler: units in the order textures are first set.
    auto existing = textures_.find(name);
    // Images are left out of the count because they have units of their own. The first two
    // samplers get units 0 and 1, and setting the first again keeps 0.
    GLint samplerUnits = 0;
    for (const auto& [n, other] : textures_)
      if (!IsImageType(other.type)) ++samplerUnits;
    b.unit = existing != textures_.end() ? existing->second.unit : samplerUnits;
    glProgramUniform1i(program_.get(), loc, b.unit);
  }
  b.texture = std::move(texture);
  // The stored shared_ptr keeps the texture alive until another is set under the same name.
  textures_[std::string(name)] = std::move(b);
}

bool ComputeShader::Dispatch(int kernel, int groupsX, int groupsY, int groupsZ) {
  PictureChanges::Bump();
  if (kernel != 0) {
    Log::Error(name_ + ": Dispatch of unknown kernel " + std::to_string(kernel));
    return false;
  }
  GLint limits[3] = {0, 0, 0};
  for (GLuint i = 0; i < 3; ++i) glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &limits[i]);
  // These count work groups, not pixels: with a local size of 8, an image 256 wide needs 32
  // groups. Each axis has its own limit.
  const int groups[3] = {groupsX, groupsY, groupsZ};
  for (int i = 0; i < 3; ++i) {
    if (groups[i] < 1 || groups[i] > limits[i]) {
      Log::Error(name_ + ": Dispatch(" + std::to_string(groupsX) + ", " + std::to_string(groupsY) + ", " +
                 std::to_string(groupsZ) + ") outside 1.." + std::to_string(limits[i]));
      return false;
    }
  }
  // Make every texture first: creating one binds it on the active unit, which would undo an
  // earlier unit's binding.
  for (auto& [n, b] : textures_) {
    if (b.texture->nativeTexture() == 0) {
      Log::Error(name_ + ": texture \"" + n + "\" could not be made");
      return false;
    }
  }
  glUseProgram(program_.get());
  for (auto& [n, b] : textures_) {
    if (IsImageType(b.type)) {
      // Binds mip level 0 as RGBA8 for reading and writing, whatever the shader does with it.
      glBindImageTexture(static_cast<GLuint>(b.unit), b.texture->nativeTexture(), 0, GL_FALSE, 0, GL_READ_WRITE,
                         GL_RGBA8);
    } else {
      b.texture->BindToUnit(b.unit);
    }
  }
  // Later code finds unit 0 active, whichever unit the loop ended on.
  glActiveTexture(GL_TEXTURE0);
  glDispatchCompute(static_cast<GLuint>(groupsX), static_cast<GLuint>(groupsY), static_cast<GLuint>(groupsZ));
  // Image writes are not ordered with later commands by themselves. The bits name the next uses
  // that must see them: image access, sampling, drawing into the texture, pixel-buffer transfers
  // and uploads.
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT |
                  GL_PIXEL_BUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
  // The log line names the shader; the text is built only when there is an error to report.
  const std::string error = GlContext::CheckError("ComputeShader::Dispatch", false);
  if (!error.empty()) Log::Error("ComputeShader " + name_ + " Dispatch: " + error);
  return error.empty();
}

}  // namespace engine
