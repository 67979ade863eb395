#pragma once
// JavaBridge for hosts written in C++ (the desktop host, tests): host objects live in this
// process, and each answers the methods that have a handler registered by name.
//
// A method without a handler fails as it would on a Java VM (HostCallError,
// "java.lang.NoSuchMethodError: name"), and so does a handler whose result is not of the kind
// the call asks for (JNI would not find a method with that signature). Every call may be
// recorded (owned copies) or observed as it happens (views, no copies).
//
// Thread-safe. Handlers run on the calling thread, outside the bridge's lock, so they may call
// the bridge again. A handler must not hold its own object's HostObject (that would be a cycle).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/host/JavaBridge.h"

namespace engine {

// One recorded call.
struct HostCall {
  std::string object;  // the name the object was created with
  std::string method;
  std::vector<HostValue> args;
  HostReturn returns = HostReturn::Void;
};

// "activity.showLumoLogMsg(\"hi\")", "activity.sendScreenCaptureData(byte[2073600], 540, 960)".
std::string DescribeHostCall(const HostCall& call);

class LocalBridge : public JavaBridge {
 public:
  // Receives the arguments of one call; returns the result (std::monostate for void or null).
  // May throw HostCallError (or any std::exception, reported as HostCallError) to fail the call.
  using Handler = std::function<HostValue(std::span<const HostArg> args)>;
  using Observer =
      std::function<void(std::string_view object, std::string_view method, std::span<const HostArg> args)>;

  LocalBridge();
  ~LocalBridge() override;

  // A new host object; `name` appears in recordings.
  HostObject CreateObject(std::string name);
  // What GetStaticObjectField returns for this class ("a/b/C" or "a.b.C") and field; none clears it.
  void SetStaticField(std::string_view className, std::string_view fieldName, std::optional<HostObject> value);
  // Registers (or replaces) the handler of `method` on `object`.
  void SetHandler(const HostObject& object, std::string method, Handler handler);
  // A handler that returns nothing, for host methods whose calls only need recording.
  void SetVoidHandler(const HostObject& object, std::string method);
  // Registers (or replaces) the handler of the static `method` of `className` ("a/b/C" or
  // "a.b.C"); such calls are recorded with the slashed class name as their object.
  void SetStaticHandler(std::string_view className, std::string method, Handler handler);

  // While on, every call is kept (byte arrays included) until TakeCalls.
  void SetRecording(bool on);
  std::vector<HostCall> TakeCalls();
  // Called for every call before its handler runs, with the arguments as they were passed.
  void SetObserver(Observer observer);

  std::optional<HostObject> GetStaticObjectField(std::string_view className, std::string_view fieldName) override;
  HostValue Call(const HostObject& target, std::string_view method, std::span<const HostArg> args,
                 HostReturn returns) override;
  HostValue CallStatic(std::string_view className, std::string_view method, std::span<const HostArg> args,
                       HostReturn returns) override;

 private:
  using HandlerMap = std::map<std::string, std::shared_ptr<const Handler>, std::less<>>;
  // Records and observes the call, then runs its handler (outside the lock).
  HostValue Dispatch(const std::string& objectName, const HandlerMap& handlers, std::string_view method,
                     std::span<const HostArg> args, HostReturn returns);

  mutable std::mutex mutex_;
  std::map<std::string, HandlerMap, std::less<>> staticHandlers_;  // by slashed class name
  std::map<std::string, HostObject, std::less<>> staticFields_;  // "a/b/C.field"
  bool recording_ = false;
  std::vector<HostCall> calls_;
  std::shared_ptr<const Observer> observer_;
};

}  // namespace engine
