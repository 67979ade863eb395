/*
 * Decides what a failed check does: Fail builds the message, then either aborts or logs it and
 * returns false, which becomes the value of the macro's expression. The choice sits in one
 * process-wide flag, set on first use from the environment or the build default.
 */
#include "engine/core/Precondition.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/Log.h"

namespace engine::precondition {
namespace {

#ifdef LUMO_PRECONDITIONS_FATAL
constexpr bool kFatalByDefault = true;
#else
constexpr bool kFatalByDefault = false;
#endif

bool FatalFromEnvironment() {
  const char* value = std::getenv("LUMO_PRECONDITIONS");
  if (!value) return kFatalByDefault;
  std::string_view v(value);
  if (v == "fatal") return true;
  if (v == "log") return false;
  // A value other than the two known words, such as "Fatal" with a capital, falls back to the
  // build default.
  return kFatalByDefault;
}

std::atomic<bool>& FatalFlag() {
  static std::atomic<bool> fatal{FatalFromEnvironment()};
  return fatal;
}

std::string Describe(std::string_view condition, std::string_view message, const char* file, int line) {
  std::string text = "Precondition failed: ";
  text.append(message).append(" (").append(condition).append(") at ").append(file);
  text.append(":").append(std::to_string(line));
  return text;
}

}  // namespace

bool Fatal() { return FatalFlag().load(std::memory_order_relaxed); }

void SetFatalForTests(bool fatal) { FatalFlag().store(fatal, std::memory_order_relaxed); }

bool Fail(std::string_view condition, std::string_view message, const char* file, int line,
          std::atomic<bool>& logged) {
  const std::string text = Describe(condition, message, file, line);
  if (Fatal()) {
    // Straight to stderr: the log may have subscribers that are themselves in a bad state.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
  }
  // The exchange returns the old value, so when several threads fail at one call site together,
  // exactly one of them logs.
  if (!logged.exchange(true, std::memory_order_relaxed))
    Log::Error(text + " (not logged again from here)");
  return false;
}

}  // namespace engine::precondition
