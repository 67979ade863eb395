/*
 * Steps the shared runtime by hand and checks which lifecycle calls, routine resumptions and
 * messages land on which frame. Small components append to vectors as they are called, and the
 * tests compare those vectors with an expected sequence. The fixture resets the runtime around its
 * tests, so the first Step is frame 0 and frame numbers can be checked exactly. The log test needs
 * no runtime and stands outside the fixture.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Routine.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"

using namespace engine;

// External and never inlined, so the error's stack trace can name it (the test program
// exports its symbols); the statement after the call keeps it from becoming a jump.
__attribute__((noinline)) void WriteAnErrorFromHere() {
  Log::Error("from here");
  asm volatile("");
}

namespace {

// The callbacks use events unchecked, so it must be set before Awake. That is why the tests build
// a Recorder themselves and add it with AddComponentDeferred, then call AwakeDeferred once the
// pointer is in place.
struct Recorder : Component {
  std::vector<std::string>* events = nullptr;
  void Awake() override { events->push_back("Awake"); }
  void OnEnable() override { events->push_back("OnEnable"); }
  void Start() override { events->push_back("Start"); }
  void Update() override { events->push_back("Update"); }
  void OnDisable() override { events->push_back("OnDisable"); }
  void OnDestroy() override { events->push_back("OnDestroy"); }
};

// A frame number of -1 means the routine never got that far, which cannot be mistaken for frame 0.
struct Waiter : Component {
  std::int64_t startedAt = -1, resumedAt = -1;
  std::vector<std::string> order;
  Routine WaitOneSecond() {
    startedAt = Time::frameCount();
    co_await Seconds{1.0};
    resumedAt = Time::frameCount();
  }
  Routine Inner() {
    order.push_back("inner-start");
    co_await NextFrame{};
    order.push_back("inner-end");
  }
  Routine Outer() {
    order.push_back("outer-start");
    co_await Inner();
    order.push_back("outer-end");
    co_await EndOfFrame{};
    order.push_back("eof");
  }
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetConsoleEnabled(false);
    Runtime::Get().ResetForTests();
  }
  void TearDown() override { Runtime::Get().ResetForTests(); }
  std::vector<std::string> ev;  // outlives the components that record into it
};

TEST_F(RuntimeTest, WaitingOneSecondAt30FpsTakesExactly30Frames) {
  Application::SetTargetFrameRate(30);
  auto n = Node::Create("n");
  auto* w = n->AddComponent<Waiter>();
  Runtime::Get().Step();  // frame 0
  // StartRoutine runs the body up to its first wait, so startedAt reads 0, the frame just stepped.
  // One second at 30 frames per second then falls due on frame 30.
  w->StartRoutine(w->WaitOneSecond());
  // Running past frame 30 lets a late resumption show up as a wrong number instead of as -1.
  Runtime::Get().RunFrames(40);
  EXPECT_EQ(w->startedAt, 0);
  EXPECT_EQ(w->resumedAt, 30);
}

TEST_F(RuntimeTest, SubRoutinesRunToTheirEndBeforeTheCallerGoesOn) {
  auto n = Node::Create("n");
  auto* w = n->AddComponent<Waiter>();
  w->StartRoutine(w->Outer());
  // No step has run yet: starting Outer carries straight on into Inner, up to its NextFrame.
  EXPECT_EQ(w->order, (std::vector<std::string>{"outer-start", "inner-start"}));
  // A NextFrame awaited before the first step is not due on frame 0. The second step resumes
  // Inner, returns to Outer and reaches the end of that same frame, which adds the last three
  // entries.
  Runtime::Get().Step();
  Runtime::Get().Step();
  EXPECT_EQ(w->order, (std::vector<std::string>{"outer-start", "inner-start", "inner-end", "outer-end", "eof"}));
}

TEST_F(RuntimeTest, RoutineOfDestroyedComponentNeverResumes) {
  auto n = Node::Create("n");
  auto* w = n->AddComponent<Waiter>();
  // The checks below read w after its node is destroyed, so the test holds a reference of its own.
  auto keep = std::static_pointer_cast<Waiter>(w->shared_from_this());  // outlives its node
  w->StartRoutine(w->WaitOneSecond());
  Node::Destroy(n.get());
  Runtime::Get().RunFrames(40);
  EXPECT_EQ(w->resumedAt, -1);
  // A count of zero shows the routine was dropped, not left waiting for ever.
  EXPECT_EQ(RoutineScheduler::Get().Count(), 0u);
}

TEST_F(RuntimeTest, LifecycleOrderAndDeferredDestroy) {
  auto n = Node::Create("n");
  auto rec = std::make_shared<Recorder>();
  rec->events = &ev;
  n->AddComponentDeferred(rec, "");
  n->AwakeDeferred();
  EXPECT_EQ(ev, (std::vector<std::string>{"Awake", "OnEnable"}));
  Runtime::Get().Step();
  EXPECT_EQ(ev, (std::vector<std::string>{"Awake", "OnEnable", "Start", "Update"}));
  Node::Destroy(n.get());
  EXPECT_FALSE(n->IsDestroyed());  // deferred to the end of the frame
  Runtime::Get().Step();
  EXPECT_TRUE(n->IsDestroyed());
  // The destroying frame may still add other events first, so only the last two entries are
  // checked.
  EXPECT_EQ(ev.back(), "OnDestroy");
  EXPECT_EQ(ev[ev.size() - 2], "OnDisable");
  EXPECT_EQ(Node::Find("n"), nullptr);
}

// Routines that start and stop routines while the scheduler walks its list.
struct Juggler : Component {
  // These ids come from StartRoutine's return value, after each body has already run to its first
  // wait, so a body may use them only once it has resumed on a later frame.
  RoutineId later, self;
  std::vector<std::string> log;
  Routine StopsLaterAndStartsOne() {
    co_await NextFrame{};
    log.push_back("first");
    // Later is due in this same pass but comes after this routine, so stopping it here must keep
    // "later" out of the log.
    StopRoutine(later);
    // The new routine logs "started" within this call. Its zero-second wait is due at once, yet it
    // resumes only on the next step.
    StartRoutine(DueAtOnce());
  }
  Routine Later() {
    co_await NextFrame{};
    log.push_back("later");
  }
  Routine DueAtOnce() {
    log.push_back("started");
    co_await Seconds{0};
    log.push_back("started-resumed");
  }
  // Its wait condition stops the routine itself, on frame 1.
  Routine StopsItselfWhileWaiting() {
    // The condition stops its own routine and still answers true; the stop has to win, or "never"
    // would be logged.
    co_await Until{[this] {
      if (Time::frameCount() == 0) return false;
      StopRoutine(self);
      return true;
    }};
    log.push_back("never");
  }
};

TEST_F(RuntimeTest, RoutinesStartedOrStoppedWhileOthersResumeAreLeftForTheNextPass) {
  auto n = Node::Create("n");
  auto* j = n->AddComponent<Juggler>();
  j->StartRoutine(j->StopsLaterAndStartsOne());
  j->later = j->StartRoutine(j->Later());
  j->self = j->StartRoutine(j->StopsItselfWhileWaiting());
  Runtime::Get().Step();  // frame 0: nothing is due
  EXPECT_TRUE(j->log.empty());
  Runtime::Get().Step();  // frame 1
  EXPECT_EQ(j->log, (std::vector<std::string>{"first", "started"}));
  Runtime::Get().Step();
  EXPECT_EQ(j->log, (std::vector<std::string>{"first", "started", "started-resumed"}));
  // Two routines ran to their end and two were stopped, so none is left.
  EXPECT_EQ(RoutineScheduler::Get().Count(), 0u);
}

struct MessageTarget : Component {
  std::vector<std::string> got;
  MessageTarget() {
    RegisterMessage("Say", [this](const std::string& a) { got.push_back(a); });
  }
};

TEST_F(RuntimeTest, MessagesFromAnyThreadArriveOnTheMainThreadInOrder) {
  auto n = Node::Create("Bridge");
  auto* t = n->AddComponent<MessageTarget>();
  std::thread other([] {
    for (int i = 0; i < 3; ++i) Runtime::Get().PostMessage("Bridge", "Say", std::to_string(i));
  });
  // Joining first puts the posts before the check, so an empty list proves that delivery waits for
  // Step.
  other.join();
  EXPECT_TRUE(t->got.empty());
  Runtime::Get().Step();
  EXPECT_EQ(t->got, (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(RuntimeTest, UnknownNodeOrOperationIsAWarning) {
  std::vector<std::string> warnings;
  auto token = Log::Subscribe([&](const std::string& m, const std::string&, LogType type) {
    if (type == LogType::Warning) warnings.push_back(m);
  });
  auto n = Node::Create("Bridge");
  n->AddComponent<MessageTarget>();
  // The first message names a node that does not exist, the second an operation MessageTarget
  // never registered. Each gives one warning.
  Runtime::Get().PostMessage("Nobody", "Say", "x");
  Runtime::Get().PostMessage("Bridge", "Shout", "x");
  Runtime::Get().Step();
  // The subscriber refers to a local vector and a failed ASSERT leaves the test at once, so it is
  // removed before the assertion.
  Log::Unsubscribe(token);
  ASSERT_EQ(warnings.size(), 2u);
}

TEST_F(RuntimeTest, WeakReadsEmptyOnceDestroyed) {
  auto n = Node::Create("n");
  Weak<Node> w(n.get());
  EXPECT_EQ(w.get(), n.get());
  // The test still holds n here, so the weak reference empties because the node is destroyed, not
  // because its memory is gone.
  Node::DestroyImmediate(n.get());
  EXPECT_EQ(w.get(), nullptr);
}

TEST_F(RuntimeTest, DeactivatingStopsRoutinesAndCallsOnDisable) {
  auto n = Node::Create("n");
  auto rec = std::make_shared<Recorder>();
  rec->events = &ev;
  n->AddComponentDeferred(rec, "");
  n->AwakeDeferred();
  auto* w = n->AddComponent<Waiter>();
  w->StartRoutine(w->WaitOneSecond());
  n->SetActive(false);
  // Checked before any step: OnDisable runs inside SetActive itself.
  EXPECT_EQ(ev.back(), "OnDisable");
  Runtime::Get().RunFrames(40);
  EXPECT_EQ(w->resumedAt, -1);
  n->SetActive(true);
  EXPECT_EQ(ev.back(), "OnEnable");
}

TEST(LogTest, ErrorsCarryTheWritersCallStackAndGivenTracesAreKept) {
  std::vector<std::pair<std::string, LogType>> got;
  auto token = Log::Subscribe([&](const std::string&, const std::string& trace, LogType type) {
    got.emplace_back(trace, type);
  });
  Log::SetConsoleEnabled(false);
  WriteAnErrorFromHere();
  Log::Warning("no stack");
  Log::Exception("given", "at Given.Frame()");
  Log::Write(LogType::Error, "written with a trace", "at Own.Trace()");
  Log::SetConsoleEnabled(true);
  Log::Unsubscribe(token);
  ASSERT_EQ(got.size(), 4u);
  const std::string& trace = got[0].first;
  // rfind from position 0 can only match at the start, so this is a "starts with" test.
  EXPECT_EQ(trace.rfind("at ", 0), 0u) << trace;
  EXPECT_NE(trace.substr(0, trace.find('\n')).find("WriteAnErrorFromHere"), std::string::npos)
      << "the writer is the first frame:\n" << trace;
  EXPECT_EQ(got[1].first, "");
  EXPECT_EQ(got[2].first, "at Given.Frame()");
  EXPECT_EQ(got[3].first, "at Own.Trace()");
}

}  // namespace
