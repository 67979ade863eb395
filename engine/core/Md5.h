#pragma once
// Streaming MD5 digest, the checksum of the asset version manifests. Move-only; owns its
// digest context. Throws std::runtime_error when the digest library refuses a step. Any thread
// (one object per thread).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace engine {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;

  void Update(const void* data, std::size_t size);
  // The digest as 32 lower-case hex characters; the object is spent afterwards (another
  // Update or FinishText throws).
  std::string FinishText();

  // The digest text of one piece of memory.
  static std::string TextOf(std::string_view bytes);

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

}  // namespace engine
