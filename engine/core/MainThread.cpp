#include "engine/core/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/core/Precondition.h"

namespace engine {
namespace {

struct Hook {
  FramePhase phase;
  std::function<void()> fn;
};

struct State {
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  std::condition_variable postedWork;
  std::map<MainThread::Token, Hook> hooks;  // ordered by token = registration order
  MainThread::Token next = 1;
  // Set when the runtime boots. Atomic: any thread may ask IsMainThread meanwhile.
  std::atomic<std::thread::id> mainId{};
};

State& S() {
  static State s;
  return s;
}

}  // namespace

void MainThread::Post(std::function<void()> work) {
  {
    std::lock_guard lock(S().mutex);
    S().posted.push_back(std::move(work));
  }
  S().postedWork.notify_all();
}

bool MainThread::WaitForPosted(std::chrono::milliseconds timeout) {
  std::unique_lock lock(S().mutex);
  return S().postedWork.wait_for(lock, timeout, [] { return !S().posted.empty(); });
}

MainThread::Token MainThread::AddFrameHook(FramePhase phase, std::function<void()> hook) {
  if (!LUMO_MAIN_THREAD()) return 0;
  const Token t = S().next++;
  S().hooks.emplace(t, Hook{phase, std::move(hook)});
  return t;
}

void MainThread::RemoveFrameHook(Token token) { S().hooks.erase(token); }

void MainThread::RunPosted() {
  if (!LUMO_MAIN_THREAD()) return;
  if (!LUMO_MAIN_THREAD()) return;
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(S().mutex);
    work.swap(S().posted);
  }
  for (auto& w : work) w();
}

void MainThread::RunHooks(FramePhase phase) {
  if (!LUMO_MAIN_THREAD()) return;
  std::vector<Token> tokens;
  for (auto& [t, h] : S().hooks)
    if (h.phase == phase) tokens.push_back(t);
  for (Token t : tokens) {  // a hook may remove itself or others
    auto it = S().hooks.find(t);
    if (it != S().hooks.end()) {
      auto fn = it->second.fn;
      fn();
    }
  }
}

bool MainThread::IsMainThread() {
  const std::thread::id bound = S().mainId.load();
  // Until a runtime binds one, the main thread is the process's first thread (whichever
  // thread happens to touch this state first could be a decoder or curl worker).
  if (bound == std::thread::id()) return gettid() == getpid();
  return std::this_thread::get_id() == bound;
}
void MainThread::BindToCurrentThread() { S().mainId.store(std::this_thread::get_id()); }

}  // namespace engine
