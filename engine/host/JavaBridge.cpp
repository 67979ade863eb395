/*
 * Holds the parts of the host boundary that do not depend on a particular bridge. The typed calls
 * pass their arguments to the virtual Call with the wanted result kind, then unpack the returned
 * variant, turning null into an empty optional and a wrong kind into HostCallError. The current
 * bridge sits in one process-wide slot behind a mutex, and the free functions turn arguments and
 * results into JNI signatures, owned copies and log text.
 */
#include "engine/host/JavaBridge.h"

#include <mutex>
#include <utility>

namespace engine {
namespace {

struct CurrentBridge {
  std::mutex mutex;
  std::shared_ptr<JavaBridge> bridge;
};

CurrentBridge& Current() {
  static CurrentBridge current;
  return current;
}

const char* ReturnKindName(HostReturn returns) {
  switch (returns) {
    case HostReturn::Void: return "void";
    case HostReturn::IntArray: return "int[]";
    case HostReturn::ByteArray: return "byte[]";
    case HostReturn::String: return "String";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// A result of the wanted kind, none for null; anything else is a bridge fault.
template <typename T>
std::optional<T> TakeResult(HostValue&& value, std::string_view method, HostReturn returns) {
  // Null and empty stay apart: a null String gives no value, while an empty one gives an optional
  // holding "".
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  // Moves the payload out of the variant, so large arrays are not copied a second time.
  if (T* result = std::get_if<T>(&value)) return std::move(*result);
  throw HostCallError(std::string(method) + " returned a value that is not " + ReturnKindName(returns));
}

}  // namespace

// The result is ignored, so unlike the typed forms below this never complains about its kind.
void JavaBridge::CallVoid(const HostObject& target, std::string_view method, std::initializer_list<HostArg> args) {
  Call(target, method, std::span(args.begin(), args.size()), HostReturn::Void);
}

std::optional<std::vector<std::int32_t>> JavaBridge::CallIntArray(const HostObject& target, std::string_view method,
                                                                  std::initializer_list<HostArg> args) {
  return TakeResult<std::vector<std::int32_t>>(
      Call(target, method, std::span(args.begin(), args.size()), HostReturn::IntArray), method, HostReturn::IntArray);
}

std::optional<std::vector<std::uint8_t>> JavaBridge::CallByteArray(const HostObject& target, std::string_view method,
                                                                   std::initializer_list<HostArg> args) {
  return TakeResult<std::vector<std::uint8_t>>(
      Call(target, method, std::span(args.begin(), args.size()), HostReturn::ByteArray), method,
      HostReturn::ByteArray);
}

std::optional<std::string> JavaBridge::CallString(const HostObject& target, std::string_view method,
                                                  std::initializer_list<HostArg> args) {
  return TakeResult<std::string>(Call(target, method, std::span(args.begin(), args.size()), HostReturn::String),
                                 method, HostReturn::String);
}

// The default for a bridge without static methods; one that has them overrides it.
HostValue JavaBridge::CallStatic(std::string_view className, std::string_view method, std::span<const HostArg>,
                                 HostReturn) {
  throw HostCallError("this host has no static method " + std::string(className) + "." + std::string(method));
}

void JavaBridge::Set(std::shared_ptr<JavaBridge> bridge) {
  std::shared_ptr<JavaBridge> previous;
  {
    std::lock_guard lock(Current().mutex);
    previous = std::exchange(Current().bridge, std::move(bridge));
  }
  // The previous bridge is released outside the lock: its destructor may call into the host.
}

// Returns a shared pointer copied under the lock, so a caller in the middle of a call keeps its
// bridge alive even if Set replaces it on another thread. The lock is not held during the call
// itself.
std::shared_ptr<JavaBridge> JavaBridge::Get() {
  std::lock_guard lock(Current().mutex);
  return Current().bridge;
}

// Argument codes are joined without separators, then the result code follows the bracket: a bool
// and an int returning an int array give "(ZI)[I". The host method is looked up by this text, so a
// new HostArg alternative needs its own branch, as the last else takes whatever is left for bytes.
std::string HostMethodSignature(std::span<const HostArg> args, HostReturn returns) {
  std::string signature = "(";
  for (const HostArg& arg : args) {
    if (std::holds_alternative<std::string_view>(arg)) signature += "Ljava/lang/String;";
    else if (std::holds_alternative<std::int32_t>(arg)) signature += "I";
    else if (std::holds_alternative<bool>(arg)) signature += "Z";
    else signature += "[B";
  }
  signature += ")";
  switch (returns) {
    case HostReturn::Void: signature += "V"; break;
    case HostReturn::IntArray: signature += "[I"; break;
    case HostReturn::ByteArray: signature += "[B"; break;
    case HostReturn::String: signature += "Ljava/lang/String;"; break;
  }
  return signature;
}

// Strings and bytes arrive as views that may end with the call, so both are copied into owned
// storage.
HostValue ToHostValue(const HostArg& arg) {
  if (const auto* text = std::get_if<std::string_view>(&arg)) return std::string(*text);
  if (const auto* number = std::get_if<std::int32_t>(&arg)) return *number;
  if (const auto* flag = std::get_if<bool>(&arg)) return *flag;
  const HostBytes bytes = std::get<HostBytes>(arg);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string DescribeHostValue(const HostValue& value) {
  struct Describe {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(const std::string& text) const { return "\"" + text + "\""; }
    std::string operator()(std::int32_t number) const { return std::to_string(number); }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(const std::vector<std::uint8_t>& bytes) const {
      // Only the size, since contents such as image data would swamp a log.
      return "byte[" + std::to_string(bytes.size()) + "]";
    }
    std::string operator()(const std::vector<std::int32_t>& numbers) const {
      std::string text = "int[" + std::to_string(numbers.size()) + "]{";
      // The comma goes before every element but the first: 1, 2, 3 reads int[3]{1,2,3}, and an
      // empty array int[0]{}.
      for (std::size_t i = 0; i < numbers.size(); ++i) text += (i ? "," : "") + std::to_string(numbers[i]);
      return text + "}";
    }
  };
  return std::visit(Describe{}, value);
}

}  // namespace engine
