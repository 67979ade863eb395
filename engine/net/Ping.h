#pragma once
// One ICMP echo to a numeric IPv4 or IPv6 address ("127.0.0.1", "::1"). The echo is sent when
// the object is made; poll isDone() (for example once per frame) until it turns true.
//
// An unprivileged ICMP datagram socket is used where the system allows it
// (net.ipv4.ping_group_range), a raw socket otherwise (root or CAP_NET_RAW). A ping that
// cannot be sent at all (no socket kind available, an address that is not numeric, a send
// error) is done at once with time -1; one that gets no answer stays not done until
// kGiveUpAfter has passed, then is done with time -1. The time is measured from the send to
// the kernel's receive timestamp of the answer, so polling late does not inflate it.
// Main thread (or any single thread); not copyable.
#include <chrono>
#include <cstdint>
#include <string>

#include "engine/net/UniqueFd.h"

namespace engine {

class Ping {
 public:
  static constexpr std::chrono::seconds kGiveUpAfter{10};

  explicit Ping(std::string address);
  Ping(const Ping&) = delete;
  Ping& operator=(const Ping&) = delete;

  const std::string& ip() const { return address_; }
  // Reads an answer if one has arrived; never blocks.
  bool isDone();
  // Milliseconds from request to answer; -1 while not done or when the ping failed.
  int time() const { return time_; }
  // Why the ping failed (empty while pending or after an answer).
  const std::string& error() const { return error_; }

 private:
  void Fail(std::string why);
  bool ReadAnswer();

  std::string address_;
  UniqueFd socket_;
  bool raw_ = false;
  bool ipv6_ = false;
  std::uint16_t id_ = 0;
  std::uint16_t sequence_ = 0;
  std::int64_t sentRealtimeNs_ = 0;
  std::chrono::steady_clock::time_point sentAt_{};
  bool done_ = false;
  int time_ = -1;
  std::string error_;
};

}  // namespace engine
