#pragma once
// A GLSL ES 3.10 compute program (needs a GLES 3.1 context: GlContext::supportsCompute()).
//
// One kernel per shader. Its name comes from a line "#pragma kernel NAME" in the source
// (default "CSMain"); FindKernel(NAME) gives 0, any other name -1. The source is compiled as
// written (it must start with "#version 310 es"); the pragma line is ignored by GLSL.
//
// Textures are bound by the uniform's name and type:
//   image2D uniforms   — the texture must be a RenderTexture; it is bound to the image unit the
//                        uniform declares (layout(rgba8, binding = N)), read-write, RGBA8.
//   sampler2D uniforms — any texture; bound to a texture unit chosen by declaration order.
// Dispatch(kernel, x, y, z) runs x*y*z work groups and then issues glMemoryBarrier for
// image, texture-fetch, framebuffer and pixel-buffer access, so a following Blit, ReadPixels
// or draw sees the writes.
//
// Ownership: shared asset (std::shared_ptr). Main thread only.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/GlHandles.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"

namespace engine {

class ComputeShader {
 public:
  // Compiles and links; nullptr with a logged reason (info log included) on failure, or when
  // the context has no compute support.
  static std::shared_ptr<ComputeShader> FromSource(std::string name, std::string_view source);
  static std::shared_ptr<ComputeShader> FromFile(std::string name, const std::string& path);

  const std::string& name() const { return name_; }
  const std::string& kernelName() const { return kernel_; }
  GLuint program() const { return program_.get(); }

  int FindKernel(std::string_view kernelName) const;
  void SetInt(std::string_view name, int value);
  void SetFloat(std::string_view name, float value);
  void SetVector(std::string_view name, float x, float y, float z, float w);
  // Logs and ignores a kernel other than 0, an unknown uniform, or a non-RenderTexture given
  // for an image uniform. The shader keeps the texture alive until it is replaced.
  void SetTexture(int kernel, std::string_view name, std::shared_ptr<Texture> texture);
  // Runs the kernel. Returns false (logged) when the kernel index is wrong, a group count is
  // below 1 or above the device limit, or a bound texture cannot be made.
  bool Dispatch(int kernel, int groupsX, int groupsY, int groupsZ);

  ComputeShader(std::string name, std::string kernel, GlProgram program);  // use FromSource

 private:
  struct Binding {
    std::shared_ptr<Texture> texture;
    GLint location = -1;
    GLenum type = 0;
    GLint unit = 0;
  };
  GLint Location(std::string_view name);

  std::string name_;
  std::string kernel_;
  GlProgram program_;
  std::map<std::string, Binding, std::less<>> textures_;
  std::map<std::string, GLint, std::less<>> locations_;
  std::vector<Shader::UniformInfo> uniforms_;  // names, locations and types, read at link time
};

}  // namespace engine
