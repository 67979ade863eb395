#include "Log.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#if defined(__ANDROID__)
#include <android/log.h>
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

void Log::Write(LogType type, std::string_view message, std::string_view stackTrace) {
  std::vector<Handler> handlers;
  bool console;
  {
    std::lock_guard lock(State().mutex);
    console = State().console;
    handlers.reserve(State().handlers.size());
    for (auto& [token, h] : State().handlers) handlers.push_back(h);
  }
  if (console) WriteConsole(type, message);
  const std::string msg(message), trace(stackTrace);
  for (auto& h : handlers) h(msg, trace, type);
}

void Log::Info(std::string_view message) { Write(LogType::Log, message); }
void Log::Warning(std::string_view message) { Write(LogType::Warning, message); }
void Log::Error(std::string_view message) { Write(LogType::Error, message); }
void Log::Exception(std::string_view message, std::string_view stackTrace) {
  Write(LogType::Exception, message, stackTrace);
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
