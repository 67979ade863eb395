#include "engine/core/AsyncOperation.h"

#include "engine/core/Precondition.h"

namespace engine {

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
  progress_ = 1.0f;
  auto callbacks = std::move(callbacks_);
  callbacks_.clear();
  for (auto& c : callbacks) c();
}

}  // namespace engine
