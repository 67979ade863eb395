#pragma once
// Asset bundles made in code for tests that load them.
#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport {

// The smallest bundle: a GLB with one scene named `templateName` (the template) holding one
// node.
inline std::string MakeBundle(const std::string& templateName) {
  std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"name":")" + templateName +
                     R"(","nodes":[0]}],"nodes":[{"name":"root"}]})";
  while (json.size() % 4) json += ' ';
  auto u32 = [](std::uint32_t v) {
    std::string b(4, '\0');
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  const std::uint32_t total = 12 + 8 + static_cast<std::uint32_t>(json.size());
  return "glTF" + u32(2) + u32(total) + u32(static_cast<std::uint32_t>(json.size())) + "JSON" + json;
}

}  // namespace testsupport
