/*
 * Answers host calls inside the process with C++ handlers instead of a Java VM. Handlers are
 * stored per object or per static class name; Call and CallStatic pick the matching map and both
 * end in Dispatch, which records the call when recording is on, tells the observer, runs the
 * handler and checks the kind of its result. One bridge mutex guards the handlers, static fields,
 * recorded calls and observer, and Dispatch runs user callbacks only after releasing it.
 */
#include "engine/host/LocalBridge.h"

#include <algorithm>
#include <utility>

namespace engine {
namespace {

// `owner` is only compared, never dereferenced; it tells handles of another LocalBridge apart. The
// handlers are shared pointers, which lets a running call keep its handler while SetHandler
// replaces it.
class LocalObjectState : public HostObject::State {
 public:
  LocalObjectState(const LocalBridge* bridge, std::string objectName) : owner(bridge), name(std::move(objectName)) {}
  const LocalBridge* const owner;
  const std::string name;
  // Guarded by the owner's mutex.
  std::map<std::string, std::shared_ptr<const LocalBridge::Handler>, std::less<>> handlers;
};

std::string Slashed(std::string_view className) {
  std::string name(className);
  std::replace(name.begin(), name.end(), '.', '/');
  return name;
}

// Only the class part changes its dots, so "com.foo.Bar" and "com/foo/Bar" with the field "x" both
// give "com/foo/Bar.x".
std::string FieldKey(std::string_view className, std::string_view fieldName) {
  std::string key(className);
  std::replace(key.begin(), key.end(), '.', '/');
  return key + "." + std::string(fieldName);
}

// The state behind a handle this bridge made; anything else is a host fault.
LocalObjectState& OwnState(const HostObject& object, const LocalBridge* bridge) {
  auto* state = dynamic_cast<LocalObjectState*>(object.state());
  if (!state || state->owner != bridge) throw HostCallError("the host object belongs to another bridge");
  return *state;
}

// An empty result fits each kind, as a Java method may return null for an array or a string; a
// call that wants Void accepts nothing else.
bool ResultMatches(const HostValue& result, HostReturn returns) {
  if (std::holds_alternative<std::monostate>(result)) return true;  // void, or null
  switch (returns) {
    case HostReturn::Void: return false;
    case HostReturn::IntArray: return std::holds_alternative<std::vector<std::int32_t>>(result);
    case HostReturn::ByteArray: return std::holds_alternative<std::vector<std::uint8_t>>(result);
    case HostReturn::String: return std::holds_alternative<std::string>(result);
  }
  return false;
}

}  // namespace

std::string DescribeHostCall(const HostCall& call) {
  std::string text = call.object + "." + call.method + "(";
  for (std::size_t i = 0; i < call.args.size(); ++i) text += (i ? ", " : "") + DescribeHostValue(call.args[i]);
  return text + ")";
}

LocalBridge::LocalBridge() = default;
LocalBridge::~LocalBridge() = default;

HostObject LocalBridge::CreateObject(std::string name) {
  return HostObject(std::make_shared<LocalObjectState>(this, std::move(name)));
}

void LocalBridge::SetStaticField(std::string_view className, std::string_view fieldName,
                                 std::optional<HostObject> value) {
  std::lock_guard lock(mutex_);
  const std::string key = FieldKey(className, fieldName);
  if (value) staticFields_.insert_or_assign(key, std::move(*value));
  else staticFields_.erase(key);
}

void LocalBridge::SetHandler(const HostObject& object, std::string method, Handler handler) {
  LocalObjectState& state = OwnState(object, this);
  std::lock_guard lock(mutex_);
  state.handlers.insert_or_assign(std::move(method), std::make_shared<const Handler>(std::move(handler)));
}

void LocalBridge::SetVoidHandler(const HostObject& object, std::string method) {
  SetHandler(object, std::move(method), [](std::span<const HostArg>) { return HostValue{}; });
}

void LocalBridge::SetStaticHandler(std::string_view className, std::string method, Handler handler) {
  std::lock_guard lock(mutex_);
  staticHandlers_[Slashed(className)].insert_or_assign(std::move(method),
                                                       std::make_shared<const Handler>(std::move(handler)));
}

void LocalBridge::SetRecording(bool on) {
  std::lock_guard lock(mutex_);
  recording_ = on;
}

std::vector<HostCall> LocalBridge::TakeCalls() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

void LocalBridge::SetObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  // An empty observer is stored as null, so the test in Dispatch skips it rather than calling an
  // empty function.
  observer_ = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
}

std::optional<HostObject> LocalBridge::GetStaticObjectField(std::string_view className, std::string_view fieldName) {
  std::lock_guard lock(mutex_);
  const auto it = staticFields_.find(FieldKey(className, fieldName));
  if (it == staticFields_.end()) return std::nullopt;
  return it->second;
}

HostValue LocalBridge::Call(const HostObject& target, std::string_view method, std::span<const HostArg> args,
                            HostReturn returns) {
  const LocalObjectState& state = OwnState(target, this);
  return Dispatch(state.name, state.handlers, method, args, returns);
}

HostValue LocalBridge::CallStatic(std::string_view className, std::string_view method, std::span<const HostArg> args,
                                  HostReturn returns) {
  const std::string name = Slashed(className);
  static const HandlerMap none;
  std::unique_lock lock(mutex_);
  const auto it = staticHandlers_.find(name);
  const HandlerMap& handlers = it == staticHandlers_.end() ? none : it->second;
  // Dispatch locks the same mutex, so it has to be released first. An unknown class passes the
  // empty map on, and so can still be recorded before it fails as a missing method.
  lock.unlock();
  return Dispatch(name, handlers, method, args, returns);
}

HostValue LocalBridge::Dispatch(const std::string& objectName, const HandlerMap& handlers, std::string_view method,
                                std::span<const HostArg> args, HostReturn returns) {
  std::shared_ptr<const Handler> handler;
  std::shared_ptr<const Observer> observer;
  {
    // The handler and observer are copied as shared pointers and run after the lock is gone, so
    // they may call back into the bridge, even to replace themselves.
    std::lock_guard lock(mutex_);
    if (const auto it = handlers.find(method); it != handlers.end()) handler = it->second;
    observer = observer_;
    // Comes before the test for a handler, so a call to a missing method shows up too. The
    // arguments are converted because a string argument is only a view into the caller's memory.
    if (recording_) {
      HostCall call{objectName, std::string(method), {}, returns};
      call.args.reserve(args.size());
      for (const HostArg& arg : args) call.args.push_back(ToHostValue(arg));
      calls_.push_back(std::move(call));
    }
  }
  if (observer) (*observer)(objectName, method, args);

  // The signature only appears in errors: built there, not on every call.
  if (!handler)
    throw HostCallError("java.lang.NoSuchMethodError: " + std::string(method) + " (wanted signature " +
                        HostMethodSignature(args, returns) + ")");
  HostValue result;
  // HostCallError passes unchanged, and other standard exceptions are rewrapped with their text,
  // so callers meet one error type for both.
  try {
    result = (*handler)(args);
  } catch (const HostCallError&) {
    throw;
  } catch (const std::exception& error) {
    throw HostCallError(error.what());
  }
  // A handler that returns a string where an int array was asked for fails like a missing method,
  // because in JNI the return type is part of the signature.
  if (!ResultMatches(result, returns))
    throw HostCallError("java.lang.NoSuchMethodError: " + std::string(method) + " returns " +
                        DescribeHostValue(result) + ", not what the signature " + HostMethodSignature(args, returns) +
                        " asks for");
  return result;
}

}  // namespace engine
