/*
 * Holds the frame clock as the runtime last set it; the three values are replaced together, so
 * they describe the same frame.
 */
#include "engine/core/Time.h"

#include <chrono>

namespace engine {
namespace {
struct TimeState {
  double time = 0;
  float delta = 0;
  std::int64_t frame = 0;
};
TimeState& S() {
  static TimeState s;
  return s;
}
// Steady, so changes to the system clock cannot move it; ResetForTests leaves it alone.
const auto kStart = std::chrono::steady_clock::now();
}  // namespace

double Time::time() { return S().time; }
float Time::deltaTime() { return S().delta; }
std::int64_t Time::frameCount() { return S().frame; }
double Time::realtimeSinceStartup() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
}
void Time::AdvanceInternal(double time, float delta, std::int64_t frame) { S() = {time, delta, frame}; }
void Time::ResetForTests() { S() = {}; }

}  // namespace engine
