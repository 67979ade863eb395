#pragma once
// Engine time, advanced once per frame by the runtime. On the virtual clock a frame is exactly
// 1 / target frame rate, so time is frameCount / fps with no drift.
#include <cstdint>

namespace engine {

class Time {
 public:
  static double time();           // seconds since the runtime started, at the start of this frame
  static float deltaTime();       // seconds the last frame took
  static std::int64_t frameCount();  // frames begun so far (0 during the first frame)
  static double realtimeSinceStartup();  // wall clock, for measurements

  // Runtime only.
  static void AdvanceInternal(double time, float delta, std::int64_t frame);
  static void ResetForTests();
};

}  // namespace engine
