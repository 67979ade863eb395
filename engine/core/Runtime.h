#pragma once
// The frame loop. One frame:
//   apply pending screen changes, advance time → deliver queued host messages → Start new
//   components → Update → posted worker results, facility hooks, then due routines → render
//   (cameras and UI) → end-of-frame routines → deferred destroys and scene loads → pace.
// Pacing is real time at the target frame rate, or a virtual fixed step of 1 / target frame
// rate (the default: tests and offline rendering never sleep, except that while an async
// operation is pending a frame waits up to 10 ms for its worker's result, as long as drawing
// a frame about takes, so frames with nothing to draw do not outrun bundle parsing).
//
// Main thread only, except PostMessage, which any thread may call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {

class Runtime {
 public:
  static Runtime& Get();

  void SetVirtualClock(bool virtualClock) { virtualClock_ = virtualClock; }
  bool virtualClock() const { return virtualClock_; }
  // Frames per second used for pacing: the application's target, or 30 when unset.
  static int EffectiveFrameRate();

  // Loads the first scene at once. Returns false when it does not exist or is invalid.
  bool Boot(const std::string& sceneName);

  // Runs one frame.
  void Step();
  void RunFrames(std::int64_t frames);
  // Runs until Application::Quit() or `keepGoing` returns false.
  void Run(const std::function<bool()>& keepGoing = {});

  // Queues a host message: the operation `method` of the components on the node `nodeName`
  // receives `argument` on the main thread, before the next frame's Start and Update.
  void PostMessage(std::string nodeName, std::string method, std::string argument);
  std::size_t PendingMessages() const;

  // Raises pause or resume; components receive OnApplicationPause.
  void SetPaused(bool paused);
  // OnApplicationQuit to every component, then every scene and routine is destroyed.
  void Shutdown();
  // Frames run since start.
  std::int64_t frames() const { return frame_; }

  // Back to the state of a fresh process: scenes, routines, queued messages, time, screen and
  // application settings (a host that tears the module down and starts it again).
  void Reset();
  void ResetForTests() { Reset(); }

 private:
  Runtime();
  void DeliverMessages();
  void StartNewComponents();
  void UpdateComponents();
  void Pace();

  bool virtualClock_ = true;
  std::int64_t frame_ = 0;
  double time_ = 0;
  double lastWall_ = 0;
  struct Queue;
  std::unique_ptr<Queue> queue_;
};

}  // namespace engine
