#pragma once
// An operation that finishes on a later frame (an HTTP request, a bundle or template load, a
// scene load, a video prepare). Routines can `co_await` a std::shared_ptr to one; it resumes
// them in the frame phase after it completes. Completion always happens on the main thread.
#include <functional>
#include <memory>
#include <vector>

namespace engine {

class AsyncOperation : public std::enable_shared_from_this<AsyncOperation> {
 public:
  virtual ~AsyncOperation();
  AsyncOperation();
  AsyncOperation(const AsyncOperation&) = delete;
  AsyncOperation& operator=(const AsyncOperation&) = delete;

  bool isDone() const { return done_; }
  // Operations made and not yet completed (nor destroyed), in the whole process. Any thread.
  static int unfinished();
  float progress() const { return done_ ? 1.0f : progress_; }
  // Called once, on the main thread, when the operation completes (at once if already done).
  void OnCompleted(std::function<void()> callback);

 protected:
  void SetProgress(float p) { progress_ = p; }
  // Marks the operation done and runs the completion callbacks. Main thread only.
  void Complete();

 private:
  bool done_ = false;
  float progress_ = 0.0f;
  std::vector<std::function<void()>> callbacks_;
};

// An async operation completed by whoever holds it; carries a result value.
template <typename T>
class AsyncResult : public AsyncOperation {
 public:
  const T& result() const { return result_; }
  T& result() { return result_; }
  void Finish(T value) {
    result_ = std::move(value);
    Complete();
  }

 private:
  T result_{};
};

}  // namespace engine
