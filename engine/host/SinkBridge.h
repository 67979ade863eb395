#pragma once
// JavaBridge for hosts written in C: every host call goes to one callback (lumo_set_host_sink),
// with the method name and its arguments as a typed list. The host is one activity: reading
// the player's "currentActivity" gives its handle, and static calls of the player class reach
// the same callback by method name.
//
// Calls made on the main thread reach the sink synchronously, in order, outside any lock of
// this bridge. A void call made on another thread is queued and reaches the sink on the main
// thread at its next frame (a call that wants a result is made where it is asked).
#include <memory>
#include <string>

#include "engine/host/JavaBridge.h"
#include "engine/host/lumo_api.h"

namespace engine {

class SinkBridge : public JavaBridge, public std::enable_shared_from_this<SinkBridge> {
 public:
  SinkBridge(lumo_host_sink sink, void* userData);

  std::optional<HostObject> GetStaticObjectField(std::string_view className, std::string_view fieldName) override;
  HostValue Call(const HostObject& target, std::string_view method, std::span<const HostArg> args,
                 HostReturn returns) override;
  HostValue CallStatic(std::string_view className, std::string_view method, std::span<const HostArg> args,
                       HostReturn returns) override;

 private:
  HostValue Deliver(std::string_view method, std::span<const HostArg> args, HostReturn returns);
  HostValue DeliverNow(std::string_view method, std::span<const HostArg> args, HostReturn returns);
  void DeliverLater(std::string_view method, std::span<const HostArg> args);

  lumo_host_sink sink_;
  void* userData_;
  HostObject activity_;
};

}  // namespace engine
