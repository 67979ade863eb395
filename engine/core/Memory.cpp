/*
 * Keeps reclaim callbacks in a map ordered by token, so they run in the order they were
 * registered.
 */
#include "engine/core/Memory.h"

#include <map>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace engine {
namespace {
std::map<Memory::Token, std::function<void()>>& Reclaimers() {
  static std::map<Memory::Token, std::function<void()>> r;
  return r;
}
Memory::Token gNext = 1;
}  // namespace

Memory::Token Memory::AddReclaimer(std::function<void()> reclaim) {
  const Token t = gNext++;
  Reclaimers().emplace(t, std::move(reclaim));
  return t;
}

void Memory::RemoveReclaimer(Token token) { Reclaimers().erase(token); }

void Memory::ReclaimUnused() {
  // Iterates a copy, so a reclaimer may add or remove registrations; one removed during the pass
  // still runs in it.
  auto copy = Reclaimers();
  for (auto& [t, r] : copy) r();
#ifdef __GLIBC__
  malloc_trim(0);  // hand freed heap pages back to the system
#endif
}

}  // namespace engine
