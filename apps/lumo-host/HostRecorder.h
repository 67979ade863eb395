#pragma once
// Writes every call the module makes to the host as one JSON object a line:
//   {"frame": N, "method": "showLumoLogMsg", "args": ["..."]}
// with byte arrays as {"bytes": LENGTH, "md5": "..."}. A texture the host sampled adds
// "sampled": {"bytes": LENGTH, "md5": "..."} of its pixels.
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "engine/host/lumo_api.h"

namespace lumo_host {

std::string Md5Hex(std::span<const std::uint8_t> bytes);
// One recorded line, without the trailing newline. `sampled`: the pixels of a handed texture.
std::string RecordLine(long long frame, std::string_view method, std::span<const lumo_host_arg> args,
                       std::span<const std::uint8_t> sampled = {});

class HostRecorder {
 public:
  // Throws std::runtime_error when the file cannot be written.
  explicit HostRecorder(const std::string& path);
  void Write(long long frame, std::string_view method, std::span<const lumo_host_arg> args,
             std::span<const std::uint8_t> sampled = {});

 private:
  std::ofstream out_;
};

}  // namespace lumo_host
