#include "engine/render/ScreenTexture.h"

#include "engine/render/GlContext.h"

namespace engine {

GLuint ScreenTexture::nativeTexture() {
  const GLuint name = GlContext::IsInitialized() ? GlContext::screenColorTexture() : 0;
  width_ = name ? GlContext::screenWidth() : 0;
  height_ = name ? GlContext::screenHeight() : 0;
  // A rebuilt screen is a new texture with the context's own sampling: set ours again.
  if (name != seen_) {
    seen_ = name;
    MarkSamplerDirty();
  }
  return name;
}

void ScreenTexture::SampleLike(const Texture& other) {
  SetFilterMode(other.filterMode());
  SetWrapMode(other.wrapMode());
}

}  // namespace engine
