// A bundle is a GLB file from the package, app storage or a download: any bytes parse within
// the loader's budget or are refused with one reason, on the loading thread's code path
// (meshopt decoding, quantized and sparse accessors, images).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/assets/BundleContent.h"
#include "engine/core/Log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Log::SetConsoleEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  std::vector<std::string> warnings;
  std::vector<std::string> imageErrors;
  const auto content = engine::ParseGlb(std::span<const std::uint8_t>(data, size), &error, &warnings, &imageErrors);
  if (!content && error.empty()) __builtin_trap();  // a refusal always says why
  return 0;
}
