#pragma once
// The desktop host's own OpenGL ES context, as a host app has one: made on Mesa's surfaceless
// EGL display, handed to the module as the context to share with (lumo_config.egl_display,
// egl_share_context), and used to sample the textures the module hands over into bytes.
//
// Main thread (the module's): Sample makes this context current, draws the texture into its
// own framebuffer, reads it back and makes whatever context was current before current again
// (the module's, when called inside a host call).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumo_host {

class HostGl {
 public:
  // Throws std::runtime_error when no GLES 3 context can be made.
  HostGl();
  ~HostGl();
  HostGl(const HostGl&) = delete;
  HostGl& operator=(const HostGl&) = delete;

  void* display() const;  // EGLDisplay
  void* context() const;  // EGLContext

  // The texture `name` of the share group, width x height RGBA8, sampled texel by texel into
  // `rgba` (bottom row first, as the module's byte frames). False with `error` on a GL failure.
  bool Sample(std::uint32_t name, int width, int height, std::vector<std::uint8_t>& rgba, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumo_host
