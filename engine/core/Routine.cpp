/*
 * Runs coroutines as routines on the frame loop. Awaiting a wait object records in the routine's
 * RoutineState what it waits for; ResumeDue and ResumeEndOfFrame test that record and resume the
 * coroutine stored as leaf. Nested coroutines hand control back through their continuation.
 * Stopping a routine only flags its entry, and Sweep later erases the entry and with it the
 * coroutine frames, which must not happen while the routine is running.
 */
#include "engine/core/Routine.h"

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"

namespace engine {

// When a nested coroutine ends, its awaiting one becomes the leaf and continues at once, in the
// same frame. The outermost has no continuation: it marks the routine finished, and the no-op
// handle returns control to whoever called resume.
std::coroutine_handle<> Routine::promise_type::FinalAwaiter::await_suspend(Handle h) noexcept {
  auto& p = h.promise();
  if (p.continuation && p.state && !p.state->finished) {
    p.state->leaf = p.continuation;
    return p.continuation;
  }
  if (p.state) p.state->finished = true;
  return std::noop_coroutine();
}

void Routine::promise_type::unhandled_exception() {
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    Log::Exception(std::string("routine failed: ") + e.what());
  } catch (...) {
    Log::Exception("routine failed: unknown exception");
  }
  // The whole routine ends: the outer coroutines are never resumed.
  if (state) state->finished = true;
  // With no continuation left, the final suspend takes the finishing branch instead of resuming
  // the outer coroutine.
  continuation = {};
}

Routine::promise_type::WaitAwaiter Routine::promise_type::await_transform(NextFrame) {
  state->kind = WaitKind::NextFrame;
  // Remembers the current frame, so a wait begun in frame 10 is first due in frame 11, even if
  // another pass runs in frame 10.
  state->frame = Time::frameCount();
  return {this, false};
}

Routine::promise_type::WaitAwaiter Routine::promise_type::await_transform(EndOfFrame) {
  state->kind = WaitKind::EndOfFrame;
  return {this, false};
}

Routine::promise_type::WaitAwaiter Routine::promise_type::await_transform(Seconds s) {
  state->kind = WaitKind::Seconds;
  state->until = Time::time() + s.seconds;
  return {this, false};
}

Routine::promise_type::WaitAwaiter Routine::promise_type::await_transform(Until u) {
  // An empty condition counts as met, and one that already holds records no wait.
  if (!u.condition || u.condition()) return {this, true};
  state->kind = WaitKind::Until;
  state->condition = std::move(u.condition);
  return {this, false};
}

Routine::promise_type::WaitAwaiter Routine::promise_type::WaitAsync(std::shared_ptr<AsyncOperation> op) {
  if (!op || op->isDone()) return {this, true};
  state->kind = WaitKind::Async;
  state->operation = std::move(op);
  return {this, false};
}

struct RoutineScheduler::Entry {
  std::uint64_t id;
  Weak<Component> owner;
  Routine root;
  RoutineState state;
  bool running = false;
  bool cancelled = false;
};

struct RoutineScheduler::Impl {
  std::list<Entry> entries;  // stable addresses: promises point at Entry::state
  std::uint64_t next = 1;
  bool sweeping = false;
};

RoutineScheduler::RoutineScheduler() : impl_(std::make_unique<Impl>()) {}
RoutineScheduler::~RoutineScheduler() = default;

RoutineScheduler& RoutineScheduler::Get() {
  static RoutineScheduler s;
  return s;
}

RoutineId RoutineScheduler::Start(Component* owner, Routine routine) {
  // An empty or already finished routine gets a default id and no entry.
  if (!routine || routine.done()) return {};
  impl_->entries.push_back(Entry{impl_->next++, Weak<Component>(owner), std::move(routine), {}});
  Entry& e = impl_->entries.back();
  // Done only once the entry is in the list: the promise keeps this address, and the temporary
  // moved into the list had another.
  e.root.handle().promise().state = &e.state;
  e.state.leaf = e.root.handle();
  // Copied before the routine runs, because Sweep may erase the entry when it finishes without
  // waiting. A routine without a live owner is also dropped there, after running to its first
  // wait.
  const RoutineId id{e.id};
  Resume(e);
  Sweep();
  return id;
}

void RoutineScheduler::Resume(Entry& e) {
  // The old wait is cleared before resuming, since the coroutine writes its next one into the same
  // state while it runs.
  e.state.kind = WaitKind::None;
  e.state.condition = nullptr;
  e.state.operation.reset();
  e.running = true;
  auto leaf = e.state.leaf;
  leaf.resume();
  e.running = false;
}

void RoutineScheduler::Sweep() {
  // Erasing an entry runs destructors of the coroutine's locals, which may stop other routines and
  // come back here. The inner call returns at once, so the outer loop's iterator stays valid; an
  // entry flagged behind it goes in a later sweep.
  if (impl_->sweeping) return;
  impl_->sweeping = true;
  for (auto it = impl_->entries.begin(); it != impl_->entries.end();) {
    if (!it->running && (it->cancelled || it->state.finished || !it->owner)) {
      it = impl_->entries.erase(it);  // destroys the coroutine frames
    } else {
      ++it;
    }
  }
  impl_->sweeping = false;
}

void RoutineScheduler::Stop(RoutineId id) {
  // A routine that stops itself is running, so it is only flagged: it continues to its next
  // suspension and is swept after that.
  for (auto& e : impl_->entries)
    if (e.id == id.value) e.cancelled = true;
  Sweep();
}

void RoutineScheduler::StopAll(const Component* owner) {
  for (auto& e : impl_->entries) {
    Component* o = e.owner.get();
    // Routines whose owner is already gone are cancelled along with the requested owner's.
    if (o == owner || !o) e.cancelled = true;
  }
  Sweep();
}

bool RoutineScheduler::IsRunning(RoutineId id) const {
  for (auto& e : impl_->entries)
    if (e.id == id.value) return !e.cancelled && !e.state.finished;
  return false;
}

std::size_t RoutineScheduler::Count() const {
  std::size_t n = 0;
  for (auto& e : impl_->entries)
    if (!e.cancelled && !e.state.finished && e.owner) ++n;
  return n;
}

namespace {
bool IsDue(const RoutineState& s) {
  switch (s.kind) {
    case WaitKind::NextFrame: return Time::frameCount() > s.frame;
    // The small tolerance absorbs rounding: with until at 2.5, a clock reading 2.49999995 is due
    // now and not a frame later.
    case WaitKind::Seconds: return Time::time() >= s.until - 1e-7;
    case WaitKind::Until: return s.condition && s.condition();
    case WaitKind::Async: return !s.operation || s.operation->isDone();
    case WaitKind::None: return true;
    // These waits are left to ResumeEndOfFrame, which tests the kind itself.
    case WaitKind::EndOfFrame: return false;
  }
  return false;
}
}  // namespace

template <typename Due>
void RoutineScheduler::ResumeWhere(Due&& due) {
  // Entries are in start order and ids grow, so the routines started while these run (ids
  // past `last`) wait for the next pass. The entry being resumed is never swept (it is
  // running), so stepping on from it stays valid whatever the routine starts or stops.
  const std::uint64_t last = impl_->next - 1;
  auto live = [](const Entry& e) { return !e.cancelled && !e.state.finished && e.owner; };
  for (auto it = impl_->entries.begin(); it != impl_->entries.end() && it->id <= last; ++it) {
    if (!live(*it)) continue;
    it->running = true;  // a wait condition may stop routines: this entry is not swept meanwhile
    const bool resume = due(it->state);
    it->running = false;
    // Checked again because the wait condition may have cancelled this routine or destroyed its
    // owner.
    if (resume && live(*it)) Resume(*it);
  }
  Sweep();
}

void RoutineScheduler::ResumeDue() { ResumeWhere(IsDue); }

void RoutineScheduler::ResumeEndOfFrame() {
  ResumeWhere([](const RoutineState& s) { return s.kind == WaitKind::EndOfFrame; });
}

// Called from inside a routine, this leaves that routine's entry in place, flagged, until it
// suspends and a later sweep removes it.
void RoutineScheduler::Clear() {
  for (auto& e : impl_->entries) e.cancelled = true;
  Sweep();
}

}  // namespace engine
