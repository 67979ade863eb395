/*
 * Drives the engine one frame at a time and carries calls from the host to components. Step fixes
 * the order of a frame: time first, then host messages, Start and Update, finished background
 * work, routines and rendering, and finally destroys and scene loads. PostMessage may run on
 * another thread and shares just the locked queue with the frame. The component passes walk a
 * snapshot of the active nodes, so hooks may add or destroy nodes while a pass runs. Boot comes
 * before the first Step, because it binds the main thread that Step checks for.
 */
#include "engine/core/Runtime.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/AsyncOperation.h"
#include "engine/core/Log.h"
#include "engine/core/MainThread.h"
#include "engine/core/Precondition.h"
#include "engine/core/Node.h"
#include "engine/core/Routine.h"
#include "engine/core/Scene.h"
#include "engine/core/Screen.h"
#include "engine/core/Time.h"

namespace engine {
namespace {

constexpr std::chrono::milliseconds kVirtualFrameYield{10};

}  // namespace

// One queued call, held as plain strings: the node is looked up at delivery, not at posting, so it
// may appear or vanish in between.
struct HostMessage {
  std::string node, method, argument;
};

struct Runtime::Queue {
  mutable std::mutex mutex;
  std::vector<HostMessage> messages;
};

Runtime::Runtime() : queue_(std::make_unique<Queue>()) {}

Runtime& Runtime::Get() {
  static Runtime r;
  return r;
}

int Runtime::EffectiveFrameRate() {
  // A zero or negative target counts as unset, which also keeps the divisions by the rate in Step
  // and Pace defined.
  const int fps = Application::targetFrameRate();
  return fps > 0 ? fps : 30;
}

bool Runtime::Boot(const std::string& sceneName) {
  MainThread::BindToCurrentThread();
  // The first paced deadline counts from before the scene load, so loading time uses up part or
  // all of that frame's sleep.
  lastWall_ = Time::realtimeSinceStartup();
  return SceneManager::LoadSceneNow(sceneName);
}

void Runtime::PostMessage(std::string nodeName, std::string method, std::string argument) {
  std::lock_guard lock(queue_->mutex);
  queue_->messages.push_back({std::move(nodeName), std::move(method), std::move(argument)});
}

// A batch that DeliverMessages has already swapped out is no longer counted.
std::size_t Runtime::PendingMessages() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->messages.size();
}

void Runtime::DeliverMessages() {
  std::vector<HostMessage> batch;  // empty on most frames: nothing allocated then
  {
    // The lock covers just the swap. Handlers run without it, so one that calls PostMessage does
    // not deadlock, and its message waits for the next frame.
    std::lock_guard lock(queue_->mutex);
    batch.swap(queue_->messages);
  }
  for (auto& m : batch) {
    Node* node = Node::Find(m.node);
    if (!node) {
      Log::Warning("host message '" + m.method + "': no active node named '" + m.node + "'");
      continue;
    }
    bool handled = false;
    // A copy, so a handler that adds or removes components does not disturb the loop.
    auto comps = node->components();
    for (auto& c : comps) {
      if (c->IsDestroyed() || !c->HasMessage(m.method)) continue;
      // Set before the call, so a handler that throws is logged as failed and not also as a
      // missing operation.
      handled = true;
      try {
        c->InvokeMessage(m.method, m.argument);
      } catch (const std::exception& e) {
        Log::Exception("host message '" + m.method + "' on '" + m.node + "' failed: " + e.what());
      }
    }
    if (!handled) Log::Warning("host message: node '" + m.node + "' has no operation '" + m.method + "'");
  }
}

namespace {

// An inactive or destroyed node cuts off its whole subtree. Components of a node come before those
// of its children.
void CollectComponents(Node& n, std::vector<std::shared_ptr<Component>>& out) {
  if (!n.activeSelf() || n.IsDestroyed()) return;
  for (auto& c : n.components()) out.push_back(c);
  for (auto& ch : n.children()) CollectComponents(*ch, out);
}

// The components of every active node, in scene order. The list is gathered into storage kept
// from one frame to the next, so a frame does not allocate it anew; a nested gathering (a hook
// that pauses the application, say) finds the storage taken and uses its own.
class ActiveComponents {
 public:
  // The shared pointers keep each listed component alive during the walk, but a hook may disable
  // or destroy one, so callers check its state again at its turn.
  ActiveComponents() : list_(std::move(Spare())) {
    list_.clear();
    for (Scene* s : SceneManager::loadedScenes())
      for (auto& r : s->rootNodes()) CollectComponents(*r, list_);
  }
  ~ActiveComponents() {
    list_.clear();  // the components themselves are not kept alive past the walk
    Spare() = std::move(list_);
  }
  ActiveComponents(const ActiveComponents&) = delete;
  ActiveComponents& operator=(const ActiveComponents&) = delete;

  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  static std::vector<std::shared_ptr<Component>>& Spare() {
    static std::vector<std::shared_ptr<Component>> spare;
    return spare;
  }
  std::vector<std::shared_ptr<Component>> list_;
};

// Logs a std::exception from a hook and returns, so one failing component does not end the pass
// for the others.
template <typename F>
void Guarded(Component& c, const char* hook, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Log::Exception(std::string(hook) + " of '" + (c.node() ? c.node()->name() : "?") + "' failed: " + e.what());
  }
}

}  // namespace

void Runtime::StartNewComponents() {
  for (const auto& c : ActiveComponents()) {
    if (c->started_ || !c->isActiveAndEnabled()) continue;
    // Set before Start runs, so a Start that throws is not tried again every frame. A disabled
    // component stays unmarked and starts in the first frame that finds it enabled.
    c->started_ = true;
    Guarded(*c, "Start", [&] { c->Start(); });
  }
}

void Runtime::UpdateComponents() {
  for (const auto& c : ActiveComponents()) {
    // A component added during the Start pass is in this newer snapshot but not yet started, so
    // its first Update waits until the next frame.
    if (!c->started_ || !c->isActiveAndEnabled()) continue;
    Guarded(*c, "Update", [&] { c->Update(); });
  }
}

void Runtime::Step() {
  if (!LUMO_MAIN_THREAD()) return;
  const int fps = EffectiveFrameRate();
  const float delta = 1.0f / static_cast<float>(fps);
  // Frame 0 runs at time 0 with delta 0; at 30 fps frame 1 runs at 1/30 s. The step comes from the
  // target rate even when pacing in real time, so slow frames do not lengthen it.
  if (frame_ > 0) time_ += 1.0 / fps;
  Time::AdvanceInternal(time_, frame_ > 0 ? delta : 0.0f, frame_);
  Screen::ApplyPendingInternal();

  MainThread::RunHooks(FramePhase::BeforeUpdate);
  DeliverMessages();
  // Read once, after the messages: a message that pauses the application stops this frame's
  // updates, while a pause from Update takes effect on the next frame.
  const bool running = !Application::isPaused() || Application::runInBackground();
  if (running) {
    StartNewComponents();
    UpdateComponents();
  }
  // A virtual frame takes no time, but the workers behind pending operations (bundle parsing,
  // decoding) run in real time: while one is pending, a frame gives them a few milliseconds,
  // about what drawing a frame takes, so that frames nothing is drawn in do not outrun them.
  if (virtualClock_ && AsyncOperation::unfinished() > 0) MainThread::WaitForPosted(kVirtualFrameYield);
  // Runs before ResumeDue, so a routine awaiting an operation that this work completes can go on
  // in the same frame.
  MainThread::RunPosted();
  MainThread::RunHooks(FramePhase::Async);
  if (running) RoutineScheduler::Get().ResumeDue();
  if (running) MainThread::RunHooks(FramePhase::Render);
  if (running) RoutineScheduler::Get().ResumeEndOfFrame();
  Node::ProcessDestroyQueue();
  SceneManager::ProcessPendingLoads();
  // Handles nodes queued for destruction by hooks that ran during the scene loads.
  Node::ProcessDestroyQueue();
  MainThread::RunHooks(FramePhase::AfterFrame);
  ++frame_;
  Pace();
}

void Runtime::Pace() {
  if (virtualClock_) return;
  const double step = 1.0 / EffectiveFrameRate();
  const double next = lastWall_ + step;
  const double now = Time::realtimeSinceStartup();
  if (next > now) std::this_thread::sleep_for(std::chrono::duration<double>(next - now));
  // At 30 fps with lastWall_ 10.0, a frame done at 10.01 sleeps until 10.033. One done at 10.5
  // sets lastWall_ to 10.467, so the next deadline is 10.5 and the backlog is dropped.
  lastWall_ = std::max(next, now - step);  // never try to catch up more than a frame
}

void Runtime::RunFrames(std::int64_t frames) {
  for (std::int64_t i = 0; i < frames && !Application::quitRequested(); ++i) Step();
}

void Runtime::Run(const std::function<bool()>& keepGoing) {
  if (!LUMO_MAIN_THREAD()) return;
  while (!Application::quitRequested() && (!keepGoing || keepGoing())) Step();
}

void Runtime::SetPaused(bool paused) {
  if (!LUMO_MAIN_THREAD()) return;
  if (Application::isPaused() == paused) return;
  // The flag changes before the hooks run, so a component asking isPaused() sees the new value.
  Application::SetPausedInternal(paused);
  for (const auto& c : ActiveComponents())
    if (c->isActiveAndEnabled()) Guarded(*c, "OnApplicationPause", [&] { c->OnApplicationPause(paused); });
}

void Runtime::Shutdown() {
  if (!LUMO_MAIN_THREAD()) return;
  for (const auto& c : ActiveComponents())
    if (c->isActiveAndEnabled()) Guarded(*c, "OnApplicationQuit", [&] { c->OnApplicationQuit(); });
  // Follows the quit hooks, which still find their nodes and scenes in place. Routines are cleared
  // last, so those started by destroy hooks go too.
  SceneManager::DestroyEverything();
  Node::ProcessDestroyQueue();
  RoutineScheduler::Get().Clear();
}

void Runtime::Reset() {
  Shutdown();
  {
    // Cleared after Shutdown, so messages posted by quit or destroy hooks are dropped as well.
    std::lock_guard lock(queue_->mutex);
    queue_->messages.clear();
  }
  frame_ = 0;
  time_ = 0;
  virtualClock_ = true;
  Time::ResetForTests();
  Screen::ResetForTests();
  Application::ResetForTests();
}

}  // namespace engine
