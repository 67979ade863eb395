/*
 * Measures one ICMP echo round trip without blocking socket calls. The constructor sends at once
 * to a numeric address and otherwise starts a HostResolver; from then on progress is made only
 * inside isDone(), which has to be polled. It picks up the resolved address, sends, reads queued
 * packets and applies the time limit. done_ is set by a matching reply or by Fail(), and both
 * close the socket.
 */
#include "engine/net/Ping.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

namespace engine {
namespace {

constexpr std::size_t kPayloadBytes = 56;  // the classic ping size: 64 bytes with the header

// Wall-clock time, because the kernel's SO_TIMESTAMPNS stamps use the same clock and the send time
// is subtracted from them. The give-up limit uses the steady clock instead, which clock changes do
// not move.
std::int64_t RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Carries are folded back into the low 16 bits: bytes ff ff 00 02 add up to 0x10001, fold to
// 0x0002 and give 0xfffd. The checksum field itself has to be zero while summing.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size & 1) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void PutU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value & 0xff);
}

std::uint16_t GetU16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

// Unprivileged datagram socket first, raw socket second.
int OpenIcmpSocket(int family, bool& raw, std::string& why) {
  const int protocol = family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
  int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd >= 0) {
    raw = false;
    return fd;
  }
  // Saved because the second socket() call can overwrite errno.
  const int dgramErr = errno;
  fd = ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd >= 0) {
    raw = true;
    return fd;
  }
  why = std::string("cannot open an ICMP socket (datagram: ") + std::strerror(dgramErr) +
        ", raw: " + std::strerror(errno) + ")";
  return -1;
}

bool IsNumeric(const std::string& address) {
  // in6_addr has room for both forms: inet_pton() writes 4 bytes for IPv4 and 16 for IPv6.
  in6_addr any{};
  return ::inet_pton(AF_INET, address.c_str(), &any) == 1 || ::inet_pton(AF_INET6, address.c_str(), &any) == 1;
}

}  // namespace

Ping::Ping(std::string address) : address_(std::move(address)), startedAt_(std::chrono::steady_clock::now()) {
  if (address_.empty()) {
    Fail("no address to ping");
    return;
  }
  if (IsNumeric(address_)) {
    Send(address_);
    return;
  }
  resolver_ = std::make_unique<HostResolver>(address_);
}

// The resolver's answer, once it is in: true when the ping has moved on (sent or failed).
bool Ping::Resolved() {
  if (!resolver_->isDone()) return false;
  // Moving it out leaves resolver_ null, which tells isDone() to go on to reading, and keeps the
  // address passed to Send() alive.
  const std::unique_ptr<HostResolver> resolver = std::move(resolver_);
  if (resolver->addresses().empty()) {
    Fail("cannot resolve \"" + address_ + "\": " + resolver->error());
  } else {
    Send(resolver->addresses().front());
  }
  return true;
}

void Ping::Send(const std::string& numericAddress) {
  sockaddr_storage target{};
  socklen_t targetSize = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
  if (::inet_pton(AF_INET, numericAddress.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    targetSize = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, numericAddress.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    targetSize = sizeof(sockaddr_in6);
    ipv6_ = true;
  } else {
    Fail("\"" + numericAddress + "\" is not a numeric IP address");
    return;
  }

  std::string why;
  socket_.reset(OpenIcmpSocket(ipv6_ ? AF_INET6 : AF_INET, raw_, why));
  if (!socket_) {
    Fail(why);
    return;
  }
  // The kernel stamps the arrival, so the wait until the next isDone() call is not counted: a
  // reply after 12 ms read at 16 ms gives 12. Without a stamp ReadAnswer() uses the time of
  // reading.
  const int on = 1;
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);

  std::random_device random;
  id_ = static_cast<std::uint16_t>(random());
  sequence_ = static_cast<std::uint16_t>(random());

  std::array<std::uint8_t, 8 + kPayloadBytes> packet{};
  packet[0] = ipv6_ ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
  packet[1] = 0;
  PutU16(&packet[4], id_);  // datagram sockets replace it with their own identifier
  PutU16(&packet[6], sequence_);
  for (std::size_t i = 0; i < kPayloadBytes; ++i) packet[8 + i] = static_cast<std::uint8_t>(i);
  if (!ipv6_) PutU16(&packet[2], InternetChecksum(packet.data(), packet.size()));  // the kernel sums ICMPv6

  // Read right before sending, so that opening the socket and building the packet are not counted.
  sentRealtimeNs_ = RealtimeNs();
  const ssize_t sent = ::sendto(socket_.get(), packet.data(), packet.size(), 0,
                                reinterpret_cast<const sockaddr*>(&target), targetSize);
  if (sent < 0) Fail(std::string("cannot send the echo request: ") + std::strerror(errno));
}

bool Ping::isDone() {
  if (done_) return true;
  const bool moved = resolver_ ? Resolved() : true;
  // Resolved() may have failed the ping and left no socket to read from.
  if (done_) return true;
  if (moved && ReadAnswer()) return true;
  if (!done_ && std::chrono::steady_clock::now() - startedAt_ > kGiveUpAfter)
    Fail(resolver_ ? "no answer from the resolver for \"" + address_ + "\"" : std::string("no answer"));
  return done_;
}

// Reads every queued packet; true once our echo reply is among them.
bool Ping::ReadAnswer() {
  for (;;) {
    // Set up afresh for each packet, since recvmsg() overwrites the control length.
    std::array<std::uint8_t, 1500> buffer{};
    alignas(cmsghdr) std::array<char, 256> control{};
    iovec io{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = ::recvmsg(socket_.get(), &message, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      Fail(std::string("no answer: ") + std::strerror(errno));  // an ICMP error such as unreachable
      return true;
    }
    std::size_t offset = 0;
    // The low four bits give the header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes.
    if (raw_ && !ipv6_) offset = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;  // raw IPv4 keeps the IP header
    if (static_cast<std::size_t>(got) < offset + 8) continue;
    const std::uint8_t* icmp = buffer.data() + offset;
    const std::uint8_t replyType = ipv6_ ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
    if (icmp[0] != replyType || GetU16(icmp + 6) != sequence_) continue;
    if (raw_ && GetU16(icmp + 4) != id_) continue;  // a raw socket sees every ping's answers

    std::int64_t receivedNs = RealtimeNs();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        receivedNs = std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
      }
    }
    // Division drops the fraction, so 12.7 ms gives 12. A wall clock set back in between can give
    // a negative time; it becomes 0, since Fail() uses -1 for a failed ping.
    const std::int64_t elapsedMs = (receivedNs - sentRealtimeNs_) / 1'000'000;
    time_ = static_cast<int>(elapsedMs < 0 ? 0 : elapsedMs);
    done_ = true;
    socket_.reset();
    return true;
  }
}

void Ping::Fail(std::string why) {
  resolver_.reset();
  error_ = std::move(why);
  time_ = -1;
  done_ = true;
  socket_.reset();
}

}  // namespace engine
