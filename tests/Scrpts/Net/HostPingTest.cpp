#include "Scrpts/Net/HostPing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"
#include "engine/net/HostResolver.h"
#include "engine/net/Network.h"

// Every ping here is answered by a probe, so the tests need no privilege to send ICMP (the
// engine's own ping test sends the one real ping).
namespace {

// A host that answers at once, in `ms` milliseconds; remembers what it was asked to ping.
class AnsweringProbe : public HostPing::Probe {
 public:
  explicit AnsweringProbe(int ms) : ms_(ms) {}
  bool isDone() override { return true; }
  int time() const override { return ms_; }

 private:
  int ms_;
};

// A ping that could not be made at all.
class FailedProbe : public HostPing::Probe {
 public:
  bool isDone() override { return true; }
  int time() const override { return -1; }
  std::string error() const override { return "cannot open an ICMP socket (datagram: Permission denied)"; }
};

// A ping that never gets an answer, so the frame budget is reached without any host that
// stays silent on a real network.
class SilentProbe : public HostPing::Probe {
 public:
  bool isDone() override { return false; }
  int time() const override { return -1; }
};

class HostPingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Runtime::Get().ResetForTests();
    engine::SceneManager::NewEmptyScene("PingTest");
    engine::Network::SetReachabilityOverride(engine::NetworkReachability::ReachableViaLocalAreaNetwork);
    HostPing::SetProbeFactoryForTests([this](const std::string& host) {
      pinged.push_back(host);
      return std::make_unique<AnsweringProbe>(7);
    });
    token_ = engine::Log::Subscribe([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) errors.push_back(m);
    });
  }
  void TearDown() override {
    engine::Log::Unsubscribe(token_);
    HostPing::SetProbeFactoryForTests(nullptr);
    engine::HostResolver::SetLookupForTests(nullptr);
    engine::Network::SetReachabilityOverride(std::nullopt);
    Loaders::AssetsVersionMgr::ResetForTests();
    engine::Runtime::Get().ResetForTests();
  }
  HostPing* StartedPing() {
    auto* ping = engine::Node::Create("HostPing")->AddComponent<HostPing>();
    engine::Runtime::Get().Step();
    return ping;
  }
  bool RunUntil(const std::function<bool()>& done, int maxFrames = 100000) {
    for (int i = 0; i < maxFrames && !done(); ++i) engine::Runtime::Get().Step();
    return done();
  }

  std::vector<std::string> errors;
  std::vector<std::string> pinged;
  engine::Log::Token token_{};
};

TEST_F(HostPingTest, AnAnsweringHostReportsItsTimeInTheSameFrame) {
  HostPing* ping = StartedPing();
  std::optional<int> result;
  ping->Ping("127.0.0.1", [&](int t) { result = t; });
  ASSERT_TRUE(result.has_value()) << "an answer before the first check is delivered at once";
  EXPECT_EQ(*result, 7);
  EXPECT_FALSE(ping->IsPinging());

  // A finished ping leaves the component ready for the next one; names are pinged as names.
  result.reset();
  ping->Ping("assets.lan", [&](int t) { result = t; });
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, 7);
  EXPECT_EQ(pinged, (std::vector<std::string>{"127.0.0.1", "assets.lan"}));
}

// -1 is kept for "a ping is already running": a ping that cannot be made reports -4 and logs why.
TEST_F(HostPingTest, APingThatCannotBeMadeLogsItsCauseAndReportsMinusFour) {
  HostPing::SetProbeFactoryForTests([](const std::string&) { return std::make_unique<FailedProbe>(); });
  HostPing* ping = StartedPing();
  std::optional<int> result;
  ping->Ping("127.0.0.1", [&](int t) { result = t; });
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, HostPing::kPingFailed);
  EXPECT_EQ(errors, std::vector<std::string>{
                        "HostPing: ping 127.0.0.1 failed: cannot open an ICMP socket (datagram: Permission denied)"});
}

// Through the engine's ping facility: the name is resolved on a worker thread and its failure
// arrives with the resolver's reason instead of -1. (No ICMP is sent.)
TEST_F(HostPingTest, AHostNameIsResolvedAndAFailureNamesTheCause) {
  HostPing::SetProbeFactoryForTests(nullptr);
  engine::HostResolver::SetLookupForTests([](const std::string&) {
    return engine::HostResolver::Answer{{}, "Name or service not known"};
  });
  HostPing* ping = StartedPing();
  ping->timeoutFrames = 1 << 30;  // frames take no time here; the worker thread does
  std::optional<int> result;
  ping->Ping("assets.lan", [&](int t) { result = t; });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!result && std::chrono::steady_clock::now() < end) {
    engine::Runtime::Get().Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, HostPing::kPingFailed);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "HostPing: ping assets.lan failed: cannot resolve \"assets.lan\": Name or service not known");
}

TEST_F(HostPingTest, NoNetworkReportsMinusTwoAtOnce) {
  HostPing* ping = StartedPing();
  engine::Network::SetReachabilityOverride(engine::NetworkReachability::NotReachable);
  std::optional<int> result;
  ping->Ping("127.0.0.1", [&](int t) { result = t; });
  ASSERT_TRUE(result.has_value());  // inside Ping itself
  EXPECT_EQ(*result, -2);
  EXPECT_FALSE(ping->IsPinging());
}

TEST_F(HostPingTest, NoAnswerWithinTheFrameBudgetReportsMinusThree) {
  HostPing::SetProbeFactoryForTests([](const std::string&) { return std::make_unique<SilentProbe>(); });
  HostPing* ping = StartedPing();
  std::optional<int> result;
  const auto startFrame = engine::Time::frameCount();
  ping->Ping("127.0.0.9", [&](int t) { result = t; });  // the probe sends nothing
  engine::Runtime::Get().RunFrames(31);
  EXPECT_FALSE(result.has_value()) << "31 frame ends are within the budget";
  engine::Runtime::Get().Step();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, -3);
  EXPECT_EQ(engine::Time::frameCount() - startFrame, 32);
}

TEST_F(HostPingTest, ASecondPingWhileBusyGetsMinusOneAndTheFirstStillAnswers) {
  HostPing::SetProbeFactoryForTests([](const std::string&) { return std::make_unique<SilentProbe>(); });
  HostPing* ping = StartedPing();
  ping->timeoutFrames = 2;
  std::vector<std::string> results;
  ping->Ping("127.0.0.7", [&](int t) { results.push_back("first " + std::to_string(t)); });
  ping->Ping("127.0.0.8", [&](int t) { results.push_back("second " + std::to_string(t)); });
  EXPECT_EQ(results, std::vector<std::string>{"second -1"});
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "有任务正在进行中...127.0.0.7");
  ASSERT_TRUE(RunUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[1], "first -3");
}

TEST_F(HostPingTest, APingBeforeStartWaitsForStart) {
  auto* ping = engine::Node::Create("HostPing")->AddComponent<HostPing>();
  std::optional<int> result;
  ping->Ping("127.0.0.1", [&](int t) { result = t; });
  EXPECT_EQ(errors, std::vector<std::string>{"Start还没执行，等待..."});
  EXPECT_FALSE(ping->IsPinging());
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, 7);
  EXPECT_EQ(pinged, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(HostPingTest, AComponentStartingWithoutAHostDoesNotPing) {
  int probes = 0;
  HostPing::SetProbeFactoryForTests([&](const std::string&) {
    ++probes;
    return std::make_unique<SilentProbe>();
  });
  HostPing* ping = StartedPing();
  EXPECT_FALSE(ping->IsPinging());
  EXPECT_EQ(probes, 0);
}

TEST_F(HostPingTest, PingHostMakesOneHostPingNodeAndReusesIt) {
  std::vector<int> results;
  Loaders::AssetsVersionMgr::PingHost("127.0.0.1", [&](int t) { results.push_back(t); });
  engine::Node* node = engine::Node::Find("HostPing");
  ASSERT_NE(node, nullptr);
  ASSERT_TRUE(RunUntil([&] { return results.size() == 1; }));
  Loaders::AssetsVersionMgr::PingHost("127.0.0.1", [&](int t) { results.push_back(t); });
  ASSERT_TRUE(RunUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<int>{7, 7}));
  EXPECT_EQ(engine::Node::Find("HostPing"), node);
  EXPECT_EQ(engine::SceneManager::activeScene().rootNodes().size(), 1u);
}

}  // namespace
