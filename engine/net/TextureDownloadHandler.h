#pragma once
// Decodes the body of an HttpRequest (PNG, JPEG, WebP) into a Texture2D that keeps its pixels
// readable on the CPU (and is uploaded when a GL context exists).
//
// The body is decoded whenever the transfer reached its end, even with an HTTP error status,
// so callers that look at the texture of an error answer get what the decoder made of it.
// A body that is not an image gives no texture (texture() is null); with a successful status
// the request then reports a DataProcessingError with the decoder's reason.
#include <memory>

#include "engine/net/DownloadHandler.h"

namespace engine {

class Texture2D;

class TextureDownloadHandler : public MemoryDownloadHandler {
 public:
  explicit TextureDownloadHandler(bool mipChain = false) : mipChain_(mipChain) {}

  bool Complete(long status, std::string& why) override;

  const std::shared_ptr<Texture2D>& texture() const { return texture_; }

 private:
  bool mipChain_;
  std::shared_ptr<Texture2D> texture_;
};

}  // namespace engine
