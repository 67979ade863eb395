/*
 * Turns a finished download body into a texture, assigned to texture_ only once decoding has
 * succeeded, so a failed decode leaves that pointer untouched.
 */
#include "engine/net/TextureDownloadHandler.h"

#include "engine/render/Texture2D.h"

namespace engine {

bool TextureDownloadHandler::Complete(long, std::string& why) {
  auto texture = std::make_shared<Texture2D>(2, 2, TextureFormat::RGBA32, mipChain_);
  const RenderStatus status = texture->TryLoadImage(data());
  if (!status) {
    why = "cannot decode the image: " + status.message();
    return false;
  }
  texture_ = std::move(texture);
  return true;
}

}  // namespace engine
