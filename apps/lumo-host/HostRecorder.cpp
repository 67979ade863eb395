/*
 * Turns host calls into JSON lines and writes them to a file that is emptied on opening. Write
 * formats each call through RecordLine, which keeps strings, ints and bools as values but reduces
 * byte arrays to length and MD5 through Digest, so large payloads stay short yet comparable
 * between runs. The ordered JSON type keeps keys in insertion order.
 */
#include "apps/lumo-host/HostRecorder.h"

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
  // Two digits a byte, high half first: 0x0a becomes "0a", and the 16 bytes of an MD5 give 32
  // characters.
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

namespace {

nlohmann::ordered_json Digest(std::span<const std::uint8_t> bytes) {
  nlohmann::ordered_json digest;
  digest["bytes"] = bytes.size();
  digest["md5"] = Md5Hex(bytes);
  return digest;
}

}  // namespace

std::string RecordLine(long long frame, std::string_view method, std::span<const lumo_host_arg> args,
                       std::span<const std::uint8_t> sampled) {
  nlohmann::ordered_json j;
  j["frame"] = frame;
  j["method"] = std::string(method);
  auto list = nlohmann::ordered_json::array();
  for (const lumo_host_arg& a : args) {
    switch (a.type) {
      case LUMO_ARG_STRING: list.push_back(std::string(a.string, a.length)); break;
      case LUMO_ARG_INT: list.push_back(a.int_value); break;
      case LUMO_ARG_BOOL: list.push_back(a.bool_value != 0); break;
      case LUMO_ARG_BYTES: list.push_back(Digest({a.bytes, a.length})); break;
    }
  }
  j["args"] = list;
  if (!sampled.empty()) j["sampled"] = Digest(sampled);
  // Indent -1 keeps the object on one line. Invalid UTF-8 in a string becomes a replacement
  // character; the default handler would throw instead.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HostRecorder::HostRecorder(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw std::runtime_error("cannot write '" + path + "'");
}

void HostRecorder::Write(long long frame, std::string_view method, std::span<const lumo_host_arg> args,
                         std::span<const std::uint8_t> sampled) {
  out_ << RecordLine(frame, method, args, sampled) << '\n';
  // Flushed after each line, so calls already recorded survive a crash of the process.
  out_.flush();
}

}  // namespace lumo_host
