/*
 * Keeps filter and wrap settings on the CPU and sends them to GL lazily. The setters record a
 * changed value and raise samplerDirty_; the next BindToUnit, with the texture bound, turns the
 * settings into GL parameters and clears the flag. The derived class supplies the GL name and says
 * whether mipmaps exist.
 */
#include "engine/render/Texture.h"

#include "engine/core/PictureChanges.h"

namespace engine {

void Texture::SetFilterMode(FilterMode mode) {
  if (filter_ == mode) return;
  filter_ = mode;
  samplerDirty_ = true;
  PictureChanges::Bump();
}

void Texture::SetWrapMode(TextureWrapMode mode) {
  if (wrap_ == mode) return;
  wrap_ = mode;
  samplerDirty_ = true;
  PictureChanges::Bump();
}

bool Texture::BindToUnit(int unit) {
  // Select the unit first: making the GL texture binds it on the active unit, which must not
  // disturb what is bound on other units.
  glActiveTexture(GL_TEXTURE0 + unit);
  const GLuint name = nativeTexture();
  glBindTexture(GL_TEXTURE_2D, name);
  if (name == 0) return false;
  // Tested after nativeTexture(), which may already have uploaded the texture and cleared the
  // flag.
  if (samplerDirty_) ApplySamplerState(hasMipmapsOnGpu());
  return true;
}

void Texture::ApplySamplerState(bool hasMipmaps) {
  GLint minFilter = GL_LINEAR, magFilter = GL_LINEAR;
  switch (filter_) {
    case FilterMode::Point:
      // A mipmap filter on a texture without mipmaps would leave it incomplete in GL, and it would
      // sample as black.
      minFilter = hasMipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
      magFilter = GL_NEAREST;
      break;
    case FilterMode::Bilinear:
      minFilter = hasMipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR;
      break;
    case FilterMode::Trilinear:
      minFilter = hasMipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
      break;
  }
  GLint wrap = GL_REPEAT;
  if (wrap_ == TextureWrapMode::Clamp) wrap = GL_CLAMP_TO_EDGE;
  if (wrap_ == TextureWrapMode::Mirror) wrap = GL_MIRRORED_REPEAT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  samplerDirty_ = false;
}

}  // namespace engine
