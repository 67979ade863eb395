/*
 * Answers the query from getifaddrs() anew at each call and caches nothing; the first usable
 * interface settles it. Override() holds the process-wide value that, while set, comes before this
 * check.
 */
#include "engine/net/Network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <memory>

namespace engine {
namespace {

std::optional<NetworkReachability>& Override() {
  static std::optional<NetworkReachability> value;
  return value;
}

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

bool IsUsableInterface(const ifaddrs& entry) {
  // Interfaces without an address are listed with a null ifa_addr.
  if (!entry.ifa_addr) return false;
  const int family = entry.ifa_addr->sa_family;
  if (family != AF_INET && family != AF_INET6) return false;
  const unsigned flags = entry.ifa_flags;
  // UP says the interface is enabled, RUNNING that it is operational, so both are needed.
  return (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
}

}  // namespace

NetworkReachability Network::reachability() {
  if (Override()) return *Override();
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return NetworkReachability::NotReachable;
  std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
  for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    if (IsUsableInterface(*entry)) return NetworkReachability::ReachableViaLocalAreaNetwork;
  }
  return NetworkReachability::NotReachable;
}

void Network::SetReachabilityOverride(std::optional<NetworkReachability> value) { Override() = value; }

}  // namespace engine
