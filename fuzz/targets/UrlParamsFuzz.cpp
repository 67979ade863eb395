// Avatar, video and background arguments may be URLs with query parameters, and a bundle's
// cache file name is made from its URL: any text must split, parse and name a file safely.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Scrpts/Loaders/WebRequester.h"
#include "Scrpts/Util.h"
#include "engine/net/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  (void)Util::SplitUrl(url);
  // Both refuse anything but an absolute URL with std::invalid_argument, by design.
  try {
    (void)Util::ParseUrlParameters(url);
  } catch (const std::invalid_argument&) {
  }
  try {
    (void)engine::Url::RawQuery(url);
  } catch (const std::invalid_argument&) {
  }
  (void)engine::Url::PercentDecode(url);
  const std::string name = Loaders::WebRequester::BundleCacheName(url);
  // A cache name is one plain file name inside the cache folder.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." || name == "..")
    __builtin_trap();
  return 0;
}
