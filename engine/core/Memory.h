#pragma once
// Reclaiming memory nothing references any more: engine facilities (texture and render-target
// pools, asset caches) register a reclaimer; ReclaimUnused runs them all at once, on the main
// thread.
#include <cstdint>
#include <functional>

namespace engine {

class Memory {
 public:
  using Token = std::uint64_t;
  static Token AddReclaimer(std::function<void()> reclaim);
  static void RemoveReclaimer(Token token);
  static void ReclaimUnused();
};

}  // namespace engine
