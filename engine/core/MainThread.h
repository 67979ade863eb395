#pragma once
// Hand-off from worker threads to the main thread, and per-frame hooks for engine facilities.
//
// Worker threads inside a facility (decoders, parsers, curl I/O) call MainThread::Post; the
// runtime runs the posted work in the async phase of the next frame, before routines resume.
// Facilities that need a call every frame (curl's multi handle, the video clock) register a
// FrameHook.
#include <chrono>
#include <cstdint>
#include <functional>

namespace engine {

enum class FramePhase {
  BeforeUpdate,  // after host messages, before Start/Update
  Async,         // after Update: poll facilities, then routines resume
  Render,        // cameras and UI
  AfterFrame,    // after end-of-frame routines and deferred destroys
};

class MainThread {
 public:
  using Token = std::uint64_t;
  // Thread-safe. Work runs on the main thread in the next Async phase.
  static void Post(std::function<void()> work);
  // Main thread. Hooks run in registration order within their phase.
  static Token AddFrameHook(FramePhase phase, std::function<void()> hook);
  static void RemoveFrameHook(Token token);

  // Runtime only.
  static void RunPosted();
  // Blocks until work is posted or `timeout` passes; true when work is waiting.
  static bool WaitForPosted(std::chrono::milliseconds timeout);
  static void RunHooks(FramePhase phase);
  // The thread that booted the runtime; before that, the process's first thread. Any thread.
  static bool IsMainThread();
  static void BindToCurrentThread();
};

}  // namespace engine
