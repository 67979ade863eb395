/*
 * Tracks unfinished operations in a process-wide atomic: construction adds one, and either
 * Complete or the destruction of an uncompleted operation removes it, with done_ preventing a
 * second removal.
 */
#include "engine/core/AsyncOperation.h"

#include <atomic>

#include "engine/core/Precondition.h"

namespace engine {
namespace {

std::atomic<int> g_unfinished{0};

}  // namespace

AsyncOperation::AsyncOperation() { ++g_unfinished; }

AsyncOperation::~AsyncOperation() {
  if (!done_) --g_unfinished;
}

int AsyncOperation::unfinished() { return g_unfinished.load(); }

void AsyncOperation::OnCompleted(std::function<void()> callback) {
  if (done_) {
    callback();
    return;
  }
  callbacks_.push_back(std::move(callback));
}

void AsyncOperation::Complete() {
  if (!LUMO_MAIN_THREAD()) return;
  if (done_) return;
  done_ = true;
  --g_unfinished;
  progress_ = 1.0f;
  // Moved out first, so a callback may call OnCompleted again without disturbing this loop.
  auto callbacks = std::move(callbacks_);
  callbacks_.clear();
  for (auto& c : callbacks) c();
}

}  // namespace engine
