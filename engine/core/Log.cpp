#include "engine/core/Log.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#if defined(__ANDROID__)
#include <android/log.h>
#endif
#if __has_include(<execinfo.h>)
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#define LUMO_HAVE_BACKTRACE 1
#endif

namespace engine {
namespace {

struct LogState {
  std::mutex mutex;
  std::map<Log::Token, Log::Handler> handlers;
  Log::Token next = 1;
  bool console = true;
};

LogState& State() {
  static LogState state;
  return state;
}

void WriteConsole(LogType type, std::string_view message) {
#if defined(__ANDROID__)
  const int prio = type == LogType::Log ? ANDROID_LOG_INFO
                   : type == LogType::Warning ? ANDROID_LOG_WARN
                                              : ANDROID_LOG_ERROR;
  __android_log_print(prio, "Lumo", "%.*s", static_cast<int>(message.size()), message.data());
#else
  const char* prefix = type == LogType::Log ? "" : type == LogType::Warning ? "warning: " : "error: ";
  std::fprintf(stderr, "%s%.*s\n", prefix, static_cast<int>(message.size()), message.data());
#endif
}

// "module(mangled+0x1f) [0x...]" with the function name demangled when there is one.
std::string DemangledFrame(std::string frame) {
#ifdef LUMO_HAVE_BACKTRACE
  const std::size_t open = frame.find('('), plus = frame.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return frame;
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = -1;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                    &std::free);
  if (status == 0 && name) frame = frame.substr(0, open + 1) + name.get() + frame.substr(plus);
#endif
  return frame;
}

// The call stack from the frame that `writer` returns into (the code that wrote the line),
// outermost last, one "at ..." line a frame. The log's own frames (and any a sanitizer adds)
// come before it and are left out. Empty where the platform offers no backtrace.
std::string CallStack(const void* writer) {
#ifdef LUMO_HAVE_BACKTRACE
  constexpr int kMaxFrames = 40;
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  if (!symbols) return {};
  int first = 0;
  while (first < count && frames[first] != writer) ++first;
  if (first == count) first = 0;  // not found: better the whole stack than none
  std::string trace;
  for (int i = first; i < count; ++i) {
    if (!trace.empty()) trace += '\n';
    trace += "at " + DemangledFrame(symbols.get()[i]);
  }
  return trace;
#else
  return {};
#endif
}

}  // namespace

const char* LogTypeName(LogType type) {
  switch (type) {
    case LogType::Error: return "Error";
    case LogType::Assert: return "Assert";
    case LogType::Warning: return "Warning";
    case LogType::Log: return "Log";
    case LogType::Exception: return "Exception";
  }
  return "Log";
}

namespace {

bool HasSubscribers() {
  std::lock_guard lock(State().mutex);
  return !State().handlers.empty();
}

void Dispatch(LogType type, std::string_view message, const std::string& stackTrace) {
  std::vector<Log::Handler> handlers;
  bool console;
  {
    std::lock_guard lock(State().mutex);
    console = State().console;
    handlers.reserve(State().handlers.size());
    for (auto& [token, h] : State().handlers) handlers.push_back(h);
  }
  if (console) WriteConsole(type, message);
  const std::string msg(message);
  for (auto& h : handlers) h(msg, stackTrace, type);
}

// Errors and exceptions carry the writer's call stack unless the writer gave one (and only when
// someone listens). `writer` is the public writer's return address.
std::string TraceFor(LogType type, std::string_view given, const void* writer) {
  const bool carriesStack = type == LogType::Error || type == LogType::Exception;
  if (given.empty() && carriesStack && HasSubscribers()) return CallStack(writer);
  return std::string(given);
}

}  // namespace

// Not inlined, so that their return address is a frame of the code that wrote the line.
__attribute__((noinline)) void Log::Write(LogType type, std::string_view message, std::string_view stackTrace) {
  Dispatch(type, message, TraceFor(type, stackTrace, __builtin_return_address(0)));
}
void Log::Info(std::string_view message) { Dispatch(LogType::Log, message, {}); }
void Log::Warning(std::string_view message) { Dispatch(LogType::Warning, message, {}); }
__attribute__((noinline)) void Log::Error(std::string_view message) {
  Dispatch(LogType::Error, message, TraceFor(LogType::Error, {}, __builtin_return_address(0)));
}
__attribute__((noinline)) void Log::Exception(std::string_view message, std::string_view stackTrace) {
  Dispatch(LogType::Exception, message, TraceFor(LogType::Exception, stackTrace, __builtin_return_address(0)));
}

Log::Token Log::Subscribe(Handler handler) {
  std::lock_guard lock(State().mutex);
  const Token t = State().next++;
  State().handlers.emplace(t, std::move(handler));
  return t;
}

void Log::Unsubscribe(Token token) {
  std::lock_guard lock(State().mutex);
  State().handlers.erase(token);
}

void Log::SetConsoleEnabled(bool enabled) {
  std::lock_guard lock(State().mutex);
  State().console = enabled;
}

}  // namespace engine
