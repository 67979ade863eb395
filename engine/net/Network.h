#pragma once
// How the device reaches the network. On the desktop: a local area network when any interface
// other than loopback is up and has an address, otherwise none (there is no carrier data
// network). Tests and hosts that know better set an override. Main thread.
#include <optional>

namespace engine {

enum class NetworkReachability {
  NotReachable,
  ReachableViaCarrierDataNetwork,
  ReachableViaLocalAreaNetwork,
};

class Network {
 public:
  static NetworkReachability reachability();
  // A value replaces the interface check until cleared with std::nullopt.
  static void SetReachabilityOverride(std::optional<NetworkReachability> value);
};

}  // namespace engine
