#pragma once
// Checks for programmer errors: a call from the wrong thread, an index out of range.
//
// A failed check stops the process with its message where preconditions are fatal (tests,
// debug and sanitizer builds); elsewhere (a release build in a host app) it is logged once
// per call site and the caller goes on with its safe value, so a slip never takes the
// frame loop down in the field. Both macros are expressions that read true when the check
// holds:
//
//   if (!LUMO_PRECONDITION(index >= 0 && index < count, "blend-shape index out of range")) return 0.f;
//   if (!LUMO_MAIN_THREAD()) return;
//
// Bad outside data (JSON, files, network) is not a programmer error: it is handled where it
// arrives, never through these checks.
#include <atomic>
#include <string_view>

#include "engine/core/MainThread.h"

namespace engine::precondition {

// Whether a failed check aborts. The build sets the default (LUMO_PRECONDITIONS_FATAL); the
// environment variable LUMO_PRECONDITIONS ("fatal" or "log"), read once, overrides it.
bool Fatal();
// Test-only hook: death tests make checks fatal whatever the build and environment say.
void SetFatalForTests(bool fatal);

// Reports a failed check at file:line. Aborts when checks are fatal; otherwise logs an error
// the first time `logged` is seen unset. Returns false.
bool Fail(std::string_view condition, std::string_view message, const char* file, int line,
          std::atomic<bool>& logged);

}  // namespace engine::precondition

// Each expansion holds its own "already logged" flag, so one noisy call site does not hide
// another.
#define LUMO_PRECONDITION(cond, message)                                                   \
  (static_cast<bool>(cond) ? true : [&]() -> bool {                                        \
    static std::atomic<bool> lumoPreconditionLogged{false};                               \
    return ::engine::precondition::Fail(#cond, (message), __FILE__, __LINE__,             \
                                        lumoPreconditionLogged);                          \
  }())

#define LUMO_MAIN_THREAD() \
  LUMO_PRECONDITION(::engine::MainThread::IsMainThread(), "called outside the main thread")
