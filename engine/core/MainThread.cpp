#include "MainThread.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {
namespace {

struct Hook {
  FramePhase phase;
  std::function<void()> fn;
};

struct State {
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  std::map<MainThread::Token, Hook> hooks;  // ordered by token = registration order
  MainThread::Token next = 1;
  std::thread::id mainId = std::this_thread::get_id();
};

State& S() {
  static State s;
  return s;
}

}  // namespace

void MainThread::Post(std::function<void()> work) {
  std::lock_guard lock(S().mutex);
  S().posted.push_back(std::move(work));
}

MainThread::Token MainThread::AddFrameHook(FramePhase phase, std::function<void()> hook) {
  const Token t = S().next++;
  S().hooks.emplace(t, Hook{phase, std::move(hook)});
  return t;
}

void MainThread::RemoveFrameHook(Token token) { S().hooks.erase(token); }

void MainThread::RunPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(S().mutex);
    work.swap(S().posted);
  }
  for (auto& w : work) w();
}

void MainThread::RunHooks(FramePhase phase) {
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

bool MainThread::IsMainThread() { return std::this_thread::get_id() == S().mainId; }
void MainThread::BindToCurrentThread() { S().mainId = std::this_thread::get_id(); }

}  // namespace engine
