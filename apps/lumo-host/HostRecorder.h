#pragma once
// Writes every call the module makes to the host as one JSON object a line:
//   {"frame": N, "method": "showLumoLogMsg", "args": ["..."]}
// with byte arrays as {"bytes": LENGTH, "md5": "..."}.
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "engine/host/JavaBridge.h"

namespace lumo_host {

std::string Md5Hex(std::span<const std::uint8_t> bytes);
// One recorded line, without the trailing newline.
std::string RecordLine(long long frame, std::string_view method, std::span<const engine::HostArg> args);

class HostRecorder {
 public:
  // Throws std::runtime_error when the file cannot be written.
  explicit HostRecorder(const std::string& path);
  void Write(long long frame, std::string_view method, std::span<const engine::HostArg> args);

 private:
  std::ofstream out_;
};

}  // namespace lumo_host
