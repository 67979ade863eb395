#pragma once
// JavaBridge for hosts written in C: every host call goes to one callback (lumo_set_host_sink),
// with the method name and its arguments as a typed list. The host is one activity: reading
// the player's "currentActivity" gives its handle, and static calls of the player class reach
// the same callback by method name.
//
// Calls run synchronously on the calling thread (the module makes them on its main thread),
// in order, outside any lock of this bridge.
#include <string>

#include "engine/host/JavaBridge.h"
#include "engine/host/lumo_api.h"

namespace engine {

class SinkBridge : public JavaBridge {
 public:
  SinkBridge(lumo_host_sink sink, void* userData);

  std::optional<HostObject> GetStaticObjectField(std::string_view className, std::string_view fieldName) override;
  HostValue Call(const HostObject& target, std::string_view method, std::span<const HostArg> args,
                 HostReturn returns) override;
  HostValue CallStatic(std::string_view className, std::string_view method, std::span<const HostArg> args,
                       HostReturn returns) override;

 private:
  HostValue Deliver(std::string_view method, std::span<const HostArg> args, HostReturn returns);

  lumo_host_sink sink_;
  void* userData_;
  HostObject activity_;
};

}  // namespace engine
