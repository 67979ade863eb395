#pragma once
// Counts the bytes live through operator new in this test binary (every thread), so a test
// can show that a hostile input made the importer allocate little. AllocationMeter.cpp
// replaces the global operator new / delete; C allocations (libpng, libjpeg) are not seen.
#include <cstddef>

namespace lumo::assettest {

class AllocationMeter {
 public:
  AllocationMeter();  // starts at the bytes live now
  // Most bytes live at once since construction, above the starting level.
  std::size_t peakAboveStart() const;
  // Bytes live now, above the starting level (negative when memory was freed).
  long long liveAboveStart() const;

 private:
  long long start_;
};

}  // namespace lumo::assettest
