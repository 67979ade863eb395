/*
 * Keeps two process-wide tallies per kind of GL object, one of those alive and one of those ever
 * made. GL handles feed them through OnCreated and OnDeleted; Live and Created copy them into
 * GlCounts snapshots that later changes do not touch.
 */
#include "engine/render/GlStats.h"

#include <array>
#include <sstream>

namespace engine {
namespace {
// Count comes last in the enum, so its value is the number of kinds; a new kind must go before it.
constexpr int kKinds = static_cast<int>(GlObjectKind::Count);
struct Counters {
  std::array<std::int64_t, kKinds> live{};
  std::array<std::int64_t, kKinds> created{};
};
// Built on first use, so handles made during static initialization are counted too.
Counters& C() {
  static Counters c;
  return c;
}
GlCounts ToCounts(const std::array<std::int64_t, kKinds>& a) {
  GlCounts out;
  for (int i = 0; i < kKinds; ++i) out[static_cast<GlObjectKind>(i)] = a[i];
  return out;
}
}  // namespace

const char* GlObjectKindName(GlObjectKind kind) {
  switch (kind) {
    case GlObjectKind::Texture: return "textures";
    case GlObjectKind::Framebuffer: return "framebuffers";
    case GlObjectKind::Renderbuffer: return "renderbuffers";
    case GlObjectKind::Buffer: return "buffers";
    case GlObjectKind::Program: return "programs";
    case GlObjectKind::Shader: return "shaders";
    case GlObjectKind::VertexArray: return "vertexArrays";
    case GlObjectKind::Count: break;
  }
  return "?";
}

// A kind without its own case falls through to vertexArrays, so a new kind needs a case here, a
// name above and a term in total().
std::int64_t& GlCounts::operator[](GlObjectKind kind) {
  switch (kind) {
    case GlObjectKind::Texture: return textures;
    case GlObjectKind::Framebuffer: return framebuffers;
    case GlObjectKind::Renderbuffer: return renderbuffers;
    case GlObjectKind::Buffer: return buffers;
    case GlObjectKind::Program: return programs;
    case GlObjectKind::Shader: return shaders;
    case GlObjectKind::VertexArray:
    case GlObjectKind::Count: break;
  }
  return vertexArrays;
}

std::int64_t GlCounts::operator[](GlObjectKind kind) const {
  // The cast only reuses the lookup above; the value is read and returned as a copy.
  return const_cast<GlCounts&>(*this)[kind];
}

std::int64_t GlCounts::total() const {
  return textures + framebuffers + renderbuffers + buffers + programs + shaders + vertexArrays;
}

GlCounts GlStats::Live() { return ToCounts(C().live); }
GlCounts GlStats::Created() { return ToCounts(C().created); }

std::string GlStats::Describe(const GlCounts& counts) {
  std::ostringstream out;
  for (int i = 0; i < kKinds; ++i) {
    const auto kind = static_cast<GlObjectKind>(i);
    out << (i ? " " : "") << GlObjectKindName(kind) << "=" << counts[kind];
  }
  return out.str();
}

void GlStats::OnCreated(GlObjectKind kind) {
  ++C().live[static_cast<int>(kind)];
  ++C().created[static_cast<int>(kind)];
}

// Also called for handles whose context is gone, so live returns to its old level without a GL
// delete; created is left alone.
void GlStats::OnDeleted(GlObjectKind kind) { --C().live[static_cast<int>(kind)]; }

}  // namespace engine
