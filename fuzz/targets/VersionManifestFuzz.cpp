// "version.dat" and "version_update.dat" come from the package, app storage and the asset
// server: any bytes must read as a manifest or be refused with AssetsVersionFormatError.
#include <cstddef>
#include <cstdint>

#include "Scrpts/Loaders/AssetsVersionMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Loaders::Bytes bytes(data, data + size);
  std::int64_t time = 0;
  try {
    const auto list = Loaders::AssetsVersionMgr::ReadAssetsVersion(bytes, time);
    // A manifest that reads must survive being written and read again unchanged.
    const auto again = Loaders::AssetsVersionMgr::EncodeAssetsVersion(time, list);
    std::int64_t time2 = 0;
    const auto list2 = Loaders::AssetsVersionMgr::ReadAssetsVersion(again, time2);
    if (time2 != time || list2.size() != list.size()) __builtin_trap();
  } catch (const Loaders::AssetsVersionFormatError&) {
  }
  return 0;
}
