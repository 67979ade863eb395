#include "HostRecorder.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace lumo_host {

std::string Md5Hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string RecordLine(long long frame, std::string_view method, std::span<const engine::HostArg> args) {
  nlohmann::ordered_json j;
  j["frame"] = frame;
  j["method"] = std::string(method);
  auto list = nlohmann::ordered_json::array();
  for (const auto& a : args) {
    if (auto* s = std::get_if<std::string_view>(&a)) {
      list.push_back(std::string(*s));
    } else if (auto* i = std::get_if<std::int32_t>(&a)) {
      list.push_back(*i);
    } else if (auto* b = std::get_if<engine::HostBytes>(&a)) {
      nlohmann::ordered_json bytes;
      bytes["bytes"] = b->size();
      bytes["md5"] = Md5Hex(*b);
      list.push_back(bytes);
    }
  }
  j["args"] = list;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HostRecorder::HostRecorder(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw std::runtime_error("cannot write '" + path + "'");
}

void HostRecorder::Write(long long frame, std::string_view method, std::span<const engine::HostArg> args) {
  out_ << RecordLine(frame, method, args) << '\n';
  out_.flush();
}

}  // namespace lumo_host
