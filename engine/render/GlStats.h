#pragma once
// Live and created counts of GL objects, kept by the RAII handles of GlHandles.h.
//
// Tests use them to prove that a warm frame loop makes no GL object ("created" does not move)
// and that nothing leaks ("live" returns to where it was). Main thread only, like all GL work.
#include <cstdint>
#include <string>

namespace engine {

enum class GlObjectKind : int {
  Texture,
  Framebuffer,
  Renderbuffer,
  Buffer,
  Program,
  Shader,
  VertexArray,
  Count
};

const char* GlObjectKindName(GlObjectKind kind);

struct GlCounts {
  std::int64_t textures = 0;
  std::int64_t framebuffers = 0;
  std::int64_t renderbuffers = 0;
  std::int64_t buffers = 0;
  std::int64_t programs = 0;
  std::int64_t shaders = 0;
  std::int64_t vertexArrays = 0;

  std::int64_t& operator[](GlObjectKind kind);
  std::int64_t operator[](GlObjectKind kind) const;
  std::int64_t total() const;
  bool operator==(const GlCounts&) const = default;
};

class GlStats {
 public:
  // Objects that exist now.
  static GlCounts Live();
  // Objects ever made since process start (never decreases).
  static GlCounts Created();
  // One line such as "textures=3 framebuffers=1 ...", for test failure messages.
  static std::string Describe(const GlCounts& counts);

  // Called by the handles only.
  static void OnCreated(GlObjectKind kind);
  static void OnDeleted(GlObjectKind kind);
};

}  // namespace engine
