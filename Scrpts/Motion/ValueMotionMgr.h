#pragma once
// The registry of every value motion, keyed by string, advanced once per frame in insertion
// order. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Scrpts/Motion/ValueMotionBase.h"

class ValueMotionMgr {
 public:
  static inline std::vector<std::shared_ptr<ValueMotionBase>> valueMotions;
  static inline std::map<std::string, std::shared_ptr<ValueMotionBase>, std::less<>> motionMap;
  // Moves on whenever a motion is added or the registry is reset, so callers that keep
  // pointers to motions (the controller's per-name target lists) know when to look again.
  static inline std::uint64_t generation = 0;

  // False (and nothing stored) when the key is taken: the first motion under a key stays.
  static bool AddMotion(std::shared_ptr<ValueMotionBase> valueMotion);
  static ValueMotionBase* GetMotion(std::string_view key);
  template <typename T>
  static T* GetMotionAs(std::string_view key) {
    return dynamic_cast<T*>(GetMotion(key));
  }
  static void OnUpdate();
  static void Reset();
};
