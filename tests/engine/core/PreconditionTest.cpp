// LUMO_PRECONDITION / LUMO_MAIN_THREAD: fatal where tests and debug builds want them, logged
// once per call site with a safe result elsewhere; and the engine entry points that use them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/MainThread.h"
#include "engine/core/Node.h"
#include "engine/core/Precondition.h"
#include "engine/core/Runtime.h"

using namespace engine;

namespace {

// Checks' mode for one test; the previous one comes back afterwards.
class PreconditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    wasFatal_ = precondition::Fatal();
    token_ = Log::Subscribe([this](const std::string& message, const std::string&, LogType type) {
      if (type == LogType::Error) errors.push_back(message);
    });
  }
  void TearDown() override {
    Log::Unsubscribe(token_);
    precondition::SetFatalForTests(wasFatal_);
  }
  std::vector<std::string> errors;

 private:
  bool wasFatal_ = false;
  Log::Token token_ = 0;
};

bool CheckedPositive(int value) { return LUMO_PRECONDITION(value > 0, "value must be positive"); }

// Runs `work` on a thread of its own and waits for it.
template <typename F>
auto OnOtherThread(F work) {
  decltype(work()) result{};
  std::thread([&] { result = work(); }).join();
  return result;
}

TEST_F(PreconditionTest, FailedCheckStopsWithItsMessageWhenFatal) {
  precondition::SetFatalForTests(true);
  EXPECT_TRUE(CheckedPositive(3));
  EXPECT_DEATH(CheckedPositive(-1), "Precondition failed: value must be positive \\(value > 0\\) at .*PreconditionTest.cpp");
}

TEST_F(PreconditionTest, FailedCheckIsLoggedOncePerCallSiteAndReadsFalseOtherwise) {
  precondition::SetFatalForTests(false);
  EXPECT_TRUE(CheckedPositive(1));
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(CheckedPositive(0));
  EXPECT_FALSE(CheckedPositive(-5));
  ASSERT_EQ(errors.size(), 1u) << "the same call site logs once";
  EXPECT_NE(errors[0].find("value must be positive"), std::string::npos) << errors[0];
  // Another call site has its own flag.
  EXPECT_FALSE(LUMO_PRECONDITION(errors.empty(), "another site"));
  EXPECT_EQ(errors.size(), 2u);
}

TEST_F(PreconditionTest, MainThreadCheckTellsTheThreadsApart) {
  precondition::SetFatalForTests(false);
  MainThread::BindToCurrentThread();
  EXPECT_TRUE(LUMO_MAIN_THREAD());
  EXPECT_FALSE(OnOtherThread([] { return static_cast<bool>(LUMO_MAIN_THREAD()); }));
  precondition::SetFatalForTests(true);
  EXPECT_DEATH(OnOtherThread([] { return static_cast<bool>(LUMO_MAIN_THREAD()); }), "called outside the main thread");
}

// Entry points documented "main thread only" refuse other threads: fatal in tests, and
// without touching engine state otherwise.
TEST_F(PreconditionTest, MainThreadEntryPointsRefuseOtherThreads) {
  MainThread::BindToCurrentThread();
  precondition::SetFatalForTests(true);
  EXPECT_DEATH(OnOtherThread([] { Runtime::Get().Step(); return 0; }), "called outside the main thread");
  EXPECT_DEATH(OnOtherThread([] { return MainThread::AddFrameHook(FramePhase::Async, [] {}); }),
               "called outside the main thread");

  precondition::SetFatalForTests(false);
  bool ran = false;
  const MainThread::Token token = OnOtherThread([&] { return MainThread::AddFrameHook(FramePhase::Async, [&] { ran = true; }); });
  EXPECT_EQ(token, 0u);
  MainThread::RunHooks(FramePhase::Async);
  EXPECT_FALSE(ran) << "a refused hook is not registered";
  const std::int64_t frames = Runtime::Get().frames();
  OnOtherThread([] { Runtime::Get().Step(); return 0; });
  EXPECT_EQ(Runtime::Get().frames(), frames) << "a refused step runs no frame";
}

TEST_F(PreconditionTest, ChildIndexOutOfRangeIsAProgrammerError) {
  auto root = Node::Create("PreconditionRoot");
  Node::Create("Only", root.get());
  precondition::SetFatalForTests(true);
  EXPECT_NE(root->transform().GetChild(0), nullptr);
  EXPECT_DEATH(root->transform().GetChild(1), "child index out of range");
  EXPECT_DEATH(root->transform().GetChild(-1), "child index out of range");
  precondition::SetFatalForTests(false);
  EXPECT_EQ(root->transform().GetChild(1), nullptr);
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
