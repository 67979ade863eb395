#pragma once
// Routines: C++20 coroutines owned by a component and resumed by the runtime across frames.
//
//   engine::Routine Blink() {
//     co_await engine::Seconds{1.0};        // engine time
//     co_await engine::NextFrame{};
//     co_await engine::EndOfFrame{};         // after cameras render, this frame
//     co_await engine::Until{[&] { return ready; }};
//     co_await request;                      // any std::shared_ptr<AsyncOperation-derived>
//     co_await OtherRoutine();               // runs a sub-routine to its end
//   }
//   StartRoutine(Blink());
//
// A routine runs synchronously up to its first wait when started. A routine whose component is
// destroyed (or whose node is deactivated) never resumes; its frame is destroyed.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/core/AsyncOperation.h"

namespace engine {

struct NextFrame {};
struct EndOfFrame {};
struct Seconds {
  double seconds;
};
struct Until {
  std::function<bool()> condition;
};

enum class WaitKind { None, NextFrame, EndOfFrame, Seconds, Until, Async };

// What the innermost running coroutine of one routine waits for.
struct RoutineState {
  WaitKind kind = WaitKind::None;
  std::int64_t frame = 0;  // NextFrame: frame in which the wait began
  double until = 0;        // Seconds: engine time to reach
  std::function<bool()> condition;
  std::shared_ptr<AsyncOperation> operation;
  std::coroutine_handle<> leaf;
  bool finished = false;
};

class Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct promise_type {
    RoutineState* state = nullptr;
    std::coroutine_handle<> continuation;

    Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(Handle h) noexcept;
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();

    struct WaitAwaiter {
      promise_type* promise;
      bool ready;
      bool await_ready() const noexcept { return ready; }
      void await_suspend(Handle h) noexcept { promise->state->leaf = h; }
      void await_resume() noexcept {}
    };
    WaitAwaiter await_transform(NextFrame);
    WaitAwaiter await_transform(EndOfFrame);
    WaitAwaiter await_transform(Seconds s);
    WaitAwaiter await_transform(Until u);
    template <typename Op>
      requires std::is_base_of_v<AsyncOperation, Op>
    WaitAwaiter await_transform(const std::shared_ptr<Op>& op) {
      return WaitAsync(std::static_pointer_cast<AsyncOperation>(op));
    }
    Routine&& await_transform(Routine&& r) { return std::move(r); }
    Routine& await_transform(Routine& r) { return r; }

   private:
    WaitAwaiter WaitAsync(std::shared_ptr<AsyncOperation> op);
  };

  Routine() = default;
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { reset(); }

  explicit operator bool() const { return static_cast<bool>(handle_); }
  bool done() const { return !handle_ || handle_.done(); }
  Handle handle() const { return handle_; }
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

  // Awaiting a routine from another routine runs it as a sub-routine.
  bool await_ready() const noexcept { return !handle_ || handle_.done(); }
  std::coroutine_handle<> await_suspend(Handle parent) noexcept {
    handle_.promise().state = parent.promise().state;
    handle_.promise().continuation = parent;
    parent.promise().state->leaf = handle_;
    return handle_;
  }
  void await_resume() const noexcept {}

 private:
  explicit Routine(Handle h) : handle_(h) {}
  Handle handle_;
};

class Component;

// Identifies a started routine so it can be stopped.
struct RoutineId {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  bool operator==(const RoutineId&) const = default;
};

// The runtime's list of running routines.
class RoutineScheduler {
 public:
  static RoutineScheduler& Get();

  RoutineId Start(Component* owner, Routine routine);
  void Stop(RoutineId id);
  void StopAll(const Component* owner);
  bool IsRunning(RoutineId id) const;
  std::size_t Count() const;

  // Resumes every routine whose wait is over, except end-of-frame waits.
  void ResumeDue();
  // Resumes routines waiting for the end of this frame.
  void ResumeEndOfFrame();
  void Clear();

  struct Entry;

 private:
  RoutineScheduler();
  ~RoutineScheduler();
  void Resume(Entry& e);
  // Resumes, in start order, the routines already started whose state passes `due`.
  template <typename Due>
  void ResumeWhere(Due&& due);
  void Sweep();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
