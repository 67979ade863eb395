#pragma once
// The engine's log. Every line goes to the local console (stderr on the desktop, the system log
// on Android) and to each subscriber, with its stack trace and type.
// Thread-safe: lines may be written from any thread; subscribers are called on the writing thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class LogType { Error, Assert, Warning, Log, Exception };

const char* LogTypeName(LogType type);

class Log {
 public:
  using Handler = std::function<void(const std::string& message, const std::string& stackTrace, LogType type)>;
  using Token = std::uint64_t;

  static void Info(std::string_view message);
  static void Warning(std::string_view message);
  static void Error(std::string_view message);
  static void Exception(std::string_view message, std::string_view stackTrace = {});
  static void Write(LogType type, std::string_view message, std::string_view stackTrace = {});

  static Token Subscribe(Handler handler);
  static void Unsubscribe(Token token);

  // Console output on or off (tests that check lines subscribe instead of reading stderr).
  static void SetConsoleEnabled(bool enabled);
};

}  // namespace engine
