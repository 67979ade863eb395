#pragma once
// One ICMP echo to an IPv4 or IPv6 address ("127.0.0.1", "::1") or a host name. A numeric
// address is pinged when the object is made; a name is first resolved on a worker thread
// (HostResolver) and its first address pinged once the answer is in. Poll isDone() (for
// example once per frame) until it turns true; everything but the name lookup happens inside
// the polls, on the polling thread.
//
// An unprivileged ICMP datagram socket is used where the system allows it
// (net.ipv4.ping_group_range), a raw socket otherwise (root or CAP_NET_RAW). A ping that
// cannot be sent at all (no socket kind available, an empty address, a send error) is done at
// once with time -1, and a name that does not resolve is done with time -1 when the resolver
// answers; one that gets no answer stays not done until kGiveUpAfter (counted from the making
// of the object) has passed, then is done with time -1. error() says why. The time is measured from the send to
// the kernel's receive timestamp of the answer, so polling late does not inflate it.
// Main thread (or any single thread); not copyable.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/net/HostResolver.h"
#include "engine/net/UniqueFd.h"

namespace engine {

class Ping {
 public:
  static constexpr std::chrono::seconds kGiveUpAfter{10};

  explicit Ping(std::string address);
  Ping(const Ping&) = delete;
  Ping& operator=(const Ping&) = delete;

  // The address or name as given.
  const std::string& ip() const { return address_; }
  // Reads an answer if one has arrived; never blocks.
  bool isDone();
  // Milliseconds from request to answer; -1 while not done or when the ping failed.
  int time() const { return time_; }
  // Why the ping failed (empty while pending or after an answer).
  const std::string& error() const { return error_; }

 private:
  void Send(const std::string& numericAddress);
  bool Resolved();
  void Fail(std::string why);
  bool ReadAnswer();

  std::string address_;
  std::unique_ptr<HostResolver> resolver_;  // while a name is being resolved
  std::chrono::steady_clock::time_point startedAt_{};
  UniqueFd socket_;
  bool raw_ = false;
  bool ipv6_ = false;
  std::uint16_t id_ = 0;
  std::uint16_t sequence_ = 0;
  std::int64_t sentRealtimeNs_ = 0;
  bool done_ = false;
  int time_ = -1;
  std::string error_;
};

}  // namespace engine
