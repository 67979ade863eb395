/*
 * Carries host calls to a single C callback, the sink. Call and CallStatic check their target and
 * pass on to Deliver, which either calls the sink at once or, for a void call made off the main
 * thread, copies the arguments and posts them there. DeliverNow turns the arguments into C
 * structs, runs the sink and checks the answer that the sink wrote through the
 * lumo_host_result_set functions. The player class and one activity object are the only targets,
 * and the sink gets just the method name, not which of the two was called.
 */
#include "engine/host/SinkBridge.h"

#include <algorithm>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/MainThread.h"
#include "engine/host/LumoNatives.h"

// What a sink fills in; the C API's setters write here.
struct lumo_host_result {
  // Each setter overwrites it, so the last one called by the sink decides the answer.
  engine::HostValue value;
};

namespace engine {
namespace {

// Carries no data; it exists to give the activity an identity that Call can compare.
class SinkActivity : public HostObject::State {};

// Accepts both spellings of the class name, with dots or with slashes, by comparing the slashed
// form.
bool IsPlayerClass(std::string_view className) {
  std::string slashed(className);
  std::replace(slashed.begin(), slashed.end(), '.', '/');
  return slashed == kPlayerClassName;
}

lumo_return_type ToCReturn(HostReturn returns) {
  switch (returns) {
    case HostReturn::Void: return LUMO_RETURN_VOID;
    case HostReturn::IntArray: return LUMO_RETURN_INT_ARRAY;
    case HostReturn::ByteArray: return LUMO_RETURN_BYTE_ARRAY;
    case HostReturn::String: return LUMO_RETURN_STRING;
  }
  return LUMO_RETURN_VOID;
}

// An empty value fits every kind and stands for void or null. Otherwise the kind must match
// exactly, and a void call answered with a value does not fit.
bool ResultFits(const HostValue& value, HostReturn returns) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  switch (returns) {
    case HostReturn::Void: return false;
    case HostReturn::IntArray: return std::holds_alternative<std::vector<std::int32_t>>(value);
    case HostReturn::ByteArray: return std::holds_alternative<std::vector<std::uint8_t>>(value);
    case HostReturn::String: return std::holds_alternative<std::string>(value);
  }
  return false;
}

}  // namespace

SinkBridge::SinkBridge(lumo_host_sink sink, void* userData)
    : sink_(sink), userData_(userData), activity_(std::make_shared<SinkActivity>()) {}

std::optional<HostObject> SinkBridge::GetStaticObjectField(std::string_view className, std::string_view fieldName) {
  // An unknown class or field reads as none here, whereas CallStatic throws for an unknown class.
  if (IsPlayerClass(className) && fieldName == "currentActivity") return activity_;
  return std::nullopt;
}

HostValue SinkBridge::Call(const HostObject& target, std::string_view method, std::span<const HostArg> args,
                           HostReturn returns) {
  if (!target.SameHandle(activity_)) throw HostCallError("the host object does not belong to this host sink");
  return Deliver(method, args, returns);
}

HostValue SinkBridge::CallStatic(std::string_view className, std::string_view method, std::span<const HostArg> args,
                                 HostReturn returns) {
  if (!IsPlayerClass(className))
    throw HostCallError("the host sink has no class " + std::string(className));
  return Deliver(method, args, returns);
}

// The arguments are views that may end with the caller's stack frame, so they are copied here,
// before the task is queued.
void SinkBridge::DeliverLater(std::string_view method, std::span<const HostArg> args) {
  std::vector<HostValue> owned;
  owned.reserve(args.size());
  for (const HostArg& arg : args) owned.push_back(ToHostValue(arg));
  // Holding self keeps the bridge alive until the task has run, which also makes the comparison
  // with the current bridge reliable: its address cannot be reused meanwhile. shared_from_this
  // requires that a shared_ptr owns the bridge.
  MainThread::Post([this, self = shared_from_this(), name = std::string(method), owned = std::move(owned)] {
    // A sink removed meanwhile (its host may be gone) hears nothing more.
    if (JavaBridge::Get().get() != this) return;
    std::vector<HostArg> views;
    views.reserve(owned.size());
    // The views point into the task's own copies, which last through DeliverNow. The final branch
    // takes whatever is left to be bytes, so a new kind of argument needs a branch here and in
    // DeliverNow.
    for (const HostValue& value : owned) {
      if (const auto* text = std::get_if<std::string>(&value)) views.emplace_back(std::string_view(*text));
      else if (const auto* number = std::get_if<std::int32_t>(&value)) views.emplace_back(*number);
      else if (const auto* flag = std::get_if<bool>(&value)) views.emplace_back(*flag);
      else views.emplace_back(HostBytes(std::get<std::vector<std::uint8_t>>(value)));
    }
    try {
      DeliverNow(name, views, HostReturn::Void);
    } catch (const HostCallError& error) {
      Log::Error(std::string("host sink: ") + error.what());  // its caller has moved on
    }
  });
}

HostValue SinkBridge::Deliver(std::string_view method, std::span<const HostArg> args, HostReturn returns) {
  // The sink hears the module on the main thread only: a void call made on another thread (a
  // log line written by a worker) goes out at the main thread's next frame, in order.
  if (returns == HostReturn::Void && !MainThread::IsMainThread()) {
    // The caller gets its empty result before the sink has run, so a failure of the sink shows up
    // in the log and not as an exception here.
    DeliverLater(method, args);
    return std::monostate{};
  }
  return DeliverNow(method, args, returns);
}

HostValue SinkBridge::DeliverNow(std::string_view method, std::span<const HostArg> args, HostReturn returns) {
  // Strings reach C with a terminator, so they are copied once; bytes are passed in place.
  std::vector<std::string> texts;
  // Needed for correctness, not just speed: cArgs keeps c_str() pointers, and if the vector grew,
  // short strings stored inside their objects would move and leave those pointers dangling.
  texts.reserve(args.size());
  // The structs start zeroed, so fields that do not belong to an argument's type read as 0 or
  // null.
  std::vector<lumo_host_arg> cArgs(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    lumo_host_arg& out = cArgs[i];
    if (const auto* text = std::get_if<std::string_view>(&args[i])) {
      const std::string& copy = texts.emplace_back(*text);
      out.type = LUMO_ARG_STRING;
      out.string = copy.c_str();
      // Counts the bytes without the terminator, so a sink can read text that contains zero bytes.
      out.length = copy.size();
    } else if (const auto* number = std::get_if<std::int32_t>(&args[i])) {
      out.type = LUMO_ARG_INT;
      out.int_value = *number;
    } else if (const auto* flag = std::get_if<bool>(&args[i])) {
      out.type = LUMO_ARG_BOOL;
      out.bool_value = *flag ? 1 : 0;
    } else {
      const HostBytes bytes = std::get<HostBytes>(args[i]);
      out.type = LUMO_ARG_BYTES;
      out.bytes = bytes.data();
      out.length = bytes.size();
    }
  }
  const std::string name(method);
  lumo_host_result result;
  // The name, texts and argument array belong to this call, so the sink must copy whatever it
  // wants to keep after returning.
  const int status = sink_(userData_, name.c_str(), cArgs.data(), static_cast<int>(cArgs.size()), ToCReturn(returns),
                           &result);
  // Tested before the result, so whatever a failing sink wrote is dropped.
  if (status != 0) throw HostCallError("the host failed " + name + " (status " + std::to_string(status) + ")");
  // For example, a call that asks for an int array and is answered with a string throws here,
  // while one left unanswered by the sink passes as null.
  if (!ResultFits(result.value, returns))
    throw HostCallError("the host answered " + name + " with " + DescribeHostValue(result.value) +
                        ", not what the call asks for (" + HostMethodSignature(args, returns) + ")");
  return std::move(result.value);
}

}  // namespace engine

extern "C" {

// The values are copied, so the sink may free its buffer right away. Null values give an empty
// array whatever the count, not a null answer; for null the sink sets nothing.
void lumo_host_result_set_ints(lumo_host_result* result, const int32_t* values, size_t count) {
  if (!result) return;
  result->value = values ? std::vector<std::int32_t>(values, values + count) : std::vector<std::int32_t>();
}

// Follows the same rule as the int setter: a copy is taken, and null bytes mean an empty array.
void lumo_host_result_set_bytes(lumo_host_result* result, const uint8_t* bytes, size_t length) {
  if (!result) return;
  result->value = bytes ? std::vector<std::uint8_t>(bytes, bytes + length) : std::vector<std::uint8_t>();
}

// Unlike the array setters, null here means a null answer, which is distinct from an empty string.
// The copy ends at the first zero byte.
void lumo_host_result_set_string(lumo_host_result* result, const char* utf8) {
  if (!result) return;
  if (utf8) result->value = std::string(utf8);
  else result->value = std::monostate{};
}

}  // extern "C"
