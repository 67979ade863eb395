// A recorded face-capture CSV: any text is read as rows, or refused with std::invalid_argument
// (the only exception the reader documents); bad rows are skipped with a reason.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/lumo-host/FaceCsv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> errors;
  try {
    (void)lumo_host::ReadFaceCsv(in, 30, 0, errors);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
