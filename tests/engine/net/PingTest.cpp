#include "engine/net/Ping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/net/Network.h"

namespace {

using engine::Network;
using engine::NetworkReachability;
using engine::Ping;

bool WaitDone(Ping& ping) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ping.isDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool NoIcmpSocket(const Ping& ping) { return ping.error().find("cannot open an ICMP socket") != std::string::npos; }

TEST(PingTest, LoopbackAnswersWithATime) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    Ping ping(address);
    ASSERT_TRUE(WaitDone(ping)) << address;
    if (NoIcmpSocket(ping)) GTEST_SKIP() << ping.error();
    EXPECT_GE(ping.time(), 0) << address << ": " << ping.error();
    EXPECT_LT(ping.time(), 1000) << address;
    EXPECT_EQ(ping.ip(), address);
  }
}

TEST(PingTest, PingsInParallelEachGetTheirOwnAnswer) {
  std::vector<std::unique_ptr<Ping>> pings;
  for (int i = 0; i < 8; ++i) pings.push_back(std::make_unique<Ping>("127.0.0.1"));
  for (auto& ping : pings) {
    ASSERT_TRUE(WaitDone(*ping));
    if (NoIcmpSocket(*ping)) GTEST_SKIP() << ping->error();
    EXPECT_GE(ping->time(), 0) << ping->error();
  }
}

TEST(PingTest, AddressThatCannotBePingedFinishesAtOnceWithMinusOne) {
  for (const char* address : {"", "localhost", "999.1.1.1", "example.invalid"}) {
    Ping ping(address);
    EXPECT_TRUE(ping.isDone()) << address;
    EXPECT_EQ(ping.time(), -1) << address;
    EXPECT_FALSE(ping.error().empty()) << address;
  }
}

TEST(NetworkTest, OverrideReplacesTheInterfaceCheck) {
  const NetworkReachability real = Network::reachability();
  for (auto value : {NetworkReachability::NotReachable, NetworkReachability::ReachableViaCarrierDataNetwork,
                     NetworkReachability::ReachableViaLocalAreaNetwork}) {
    Network::SetReachabilityOverride(value);
    EXPECT_EQ(Network::reachability(), value);
  }
  Network::SetReachabilityOverride(std::nullopt);
  EXPECT_EQ(Network::reachability(), real);
  EXPECT_NE(real, NetworkReachability::ReachableViaCarrierDataNetwork);  // no carrier network on the desktop
}

}  // namespace
