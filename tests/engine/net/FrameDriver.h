#pragma once
// Runs the async phase of frames by hand until a condition holds (no runtime needed).
#include <chrono>
#include <functional>
#include <thread>

#include "engine/core/MainThread.h"

namespace nettest {

inline void RunFrame() {
  engine::MainThread::RunHooks(engine::FramePhase::Async);
  engine::MainThread::RunPosted();
}

inline bool RunFramesUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    RunFrame();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace nettest
