// lumo-host reads its script from a file or stdin: any text gives lines or "line N: reason"
// errors, never an escaped exception.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "apps/lumo-host/HostScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> errors;
  (void)lumo_host::ReadScript(in, errors);
  return 0;
}
