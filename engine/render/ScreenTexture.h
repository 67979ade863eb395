#pragma once
// The screen's colour texture as a source for Graphics::Blit, so a capture that takes the
// whole screen samples it where it is instead of copying it out first. GlContext owns the GL
// texture; this follows it when the screen is rebuilt (a new size makes a new texture).
// Main thread only.
#include "engine/render/Texture.h"

namespace engine {

class ScreenTexture final : public Texture {
 public:
  ScreenTexture() = default;

  // The screen's colour texture now (0 without a context); width() and height() follow it.
  GLuint nativeTexture() override;
  // Samples as `other` does (filter and wrap), so a blit from here gives what a blit from a
  // copy of the screen in `other` would.
  void SampleLike(const Texture& other);

 private:
  GLuint seen_ = 0;
};

}  // namespace engine
