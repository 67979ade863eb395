#include "engine/net/Ping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/net/HostResolver.h"
#include "engine/net/Network.h"

namespace {

using engine::HostResolver;
using engine::Network;
using engine::NetworkReachability;
using engine::Ping;

template <typename Pollable>
bool WaitDone(Pollable& p) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!p.isDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool NoIcmpSocket(const Ping& ping) { return ping.error().find("cannot open an ICMP socket") != std::string::npos; }

// A lookup that waits until it is let go, and remembers the thread it ran on. Its state is
// shared with the worker thread, which may still be finishing when the test ends.
class HeldLookup {
 public:
  HostResolver::Lookup Lookup(HostResolver::Answer answer) {
    return [state = state_, answer](const std::string& host) {
      std::unique_lock lock(state->mutex);
      state->thread = std::this_thread::get_id();
      state->asked = host;
      state->released.wait(lock, [&] { return state->open; });
      return answer;
    };
  }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->released.notify_all();
  }
  std::thread::id thread() {
    std::lock_guard lock(state_->mutex);
    return state_->thread;
  }
  std::string asked() {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::thread::id thread;
    std::string asked;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class PingTest : public ::testing::Test {
 protected:
  void TearDown() override { HostResolver::SetLookupForTests(nullptr); }
};

// The only test that sends real ICMP: to the loopback addresses and, through the system
// resolver's hosts file, to "localhost". Machines that give no ICMP socket skip it.
TEST_F(PingTest, LoopbackAnswersWithATime) {
  for (const char* address : {"127.0.0.1", "::1", "localhost"}) {
    Ping ping(address);
    ASSERT_TRUE(WaitDone(ping)) << address;
    if (NoIcmpSocket(ping)) GTEST_SKIP() << "this machine refuses ICMP sockets: " << ping.error();
    EXPECT_GE(ping.time(), 0) << address << ": " << ping.error();
    EXPECT_LT(ping.time(), 1000) << address;
    EXPECT_EQ(ping.ip(), address);
  }
  // Pings in flight together each get their own answer.
  std::vector<std::unique_ptr<Ping>> pings;
  for (int i = 0; i < 8; ++i) pings.push_back(std::make_unique<Ping>("127.0.0.1"));
  for (auto& ping : pings) {
    ASSERT_TRUE(WaitDone(*ping));
    EXPECT_GE(ping->time(), 0) << ping->error();
  }
}

TEST_F(PingTest, AnEmptyAddressFinishesAtOnceWithMinusOne) {
  Ping ping("");
  EXPECT_TRUE(ping.isDone());
  EXPECT_EQ(ping.time(), -1);
  EXPECT_FALSE(ping.error().empty());
}

// A name is looked up on another thread; the ping waits for the answer in its polls, and a
// name that does not resolve fails with the resolver's reason.
TEST_F(PingTest, ANameIsResolvedOffTheCallingThread) {
  HeldLookup held;
  HostResolver::SetLookupForTests(held.Lookup({{}, "Name or service not known"}));
  Ping ping("assets.lan");
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(ping.isDone()) << "the lookup is still held";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  held.Release();
  ASSERT_TRUE(WaitDone(ping));
  EXPECT_EQ(held.asked(), "assets.lan");
  EXPECT_NE(held.thread(), std::this_thread::get_id());
  EXPECT_EQ(ping.time(), -1);
  EXPECT_EQ(ping.error(), "cannot resolve \"assets.lan\": Name or service not known");
  EXPECT_EQ(ping.ip(), "assets.lan");
}

TEST_F(PingTest, DroppingAPingWhoseNameIsStillResolvingDoesNotWait) {
  HeldLookup held;
  HostResolver::SetLookupForTests(held.Lookup({{"127.0.0.1"}, ""}));
  { Ping ping("slow.lan"); }  // returns although the lookup is held
  held.Release();
}

TEST(HostResolverTest, SystemLookupReadsTheHostsFile) {
  HostResolver resolver("localhost");
  ASSERT_TRUE(WaitDone(resolver));
  EXPECT_TRUE(resolver.error().empty()) << resolver.error();
  ASSERT_FALSE(resolver.addresses().empty());
  for (const std::string& address : resolver.addresses())
    EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;

  HostResolver numeric("10.1.2.3");  // a numeric address answers without any name server
  ASSERT_TRUE(WaitDone(numeric));
  EXPECT_EQ(numeric.addresses(), std::vector<std::string>{"10.1.2.3"});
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
