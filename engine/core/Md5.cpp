/*
 * Computes an MD5 digest through an OpenSSL context: the constructor starts it, Update feeds it
 * bytes, and FinishText closes it and returns hex text. The context pointer doubles as the state.
 * It is null after a move or a finish, and each later step then throws.
 */
#include "engine/core/Md5.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace engine {

void Md5::ContextDeleter::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

namespace {

std::string ToHexText(const unsigned char* digest, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: the byte 0xA7 becomes "a7", and 0x05 keeps its leading zero as "05".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace

Md5::Md5() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 digest could not be initialised");
}

Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::Update(const void* data, std::size_t size) {
  if (!context_ || EVP_DigestUpdate(context_.get(), data, size) != 1)
    throw std::runtime_error("MD5 digest update failed");
}

std::string Md5::FinishText() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (!context_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1)
    throw std::runtime_error("MD5 digest could not be finished");
  // Without this reset a later Update or FinishText would reach OpenSSL with a finished context
  // instead of throwing.
  context_.reset();
  return ToHexText(digest.data(), size);
}

std::string Md5::TextOf(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.FinishText();
}

}  // namespace engine
