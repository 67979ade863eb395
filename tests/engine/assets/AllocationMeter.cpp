/*
 * Replaces the global operator new and delete with malloc-backed versions that keep two
 * process-wide atomics: the bytes live now and their highest value. The replaced forms all go
 * through Allocate or Release, and a meter reads both totals against the level it saved at
 * construction. The peak is shared, so constructing a second meter resets it for the first one as
 * well.
 */
#include "tests/engine/assets/AllocationMeter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* Allocate(std::size_t size) {
  // Zero bytes become one, because operator new must return a non-null pointer.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // Counts the block's usable size, not the requested one, since Release can ask for the same
  // number from the pointer alone.
  const long long live = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                         static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this or another thread has stored a
  // value at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace lumo::assettest {

AllocationMeter::AllocationMeter() : start_(g_live.load()) { g_peak.store(start_); }

std::size_t AllocationMeter::peakAboveStart() const {
  return static_cast<std::size_t>(std::max(0LL, g_peak.load() - start_));
}

long long AllocationMeter::liveAboveStart() const { return g_live.load() - start_; }

}  // namespace lumo::assettest
