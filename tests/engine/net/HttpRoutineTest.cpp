// HttpRequest inside the real frame loop: routines wait on requests and never resume once their
// component is gone.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/core/Node.h"
#include "engine/core/Routine.h"
#include "engine/core/Runtime.h"
#include "engine/net/HttpRequest.h"
#include "tests/support/TestHttpServer.h"

namespace {

using engine::HttpRequest;
using engine::HttpResult;

// Runs one download as a routine and records what it saw in plain fields, which the test reads
// between frames.
struct Fetcher : engine::Component {
  std::string url;
  bool finished = false;
  HttpResult result = HttpResult::InProgress;
  std::string body;
  std::int64_t sentFrame = -1;

  engine::Routine Fetch() {
    // This local is the only strong reference kept here, so destroying the suspended routine
    // releases the request too.
    auto request = HttpRequest::GetToMemory(url);
    sentFrame = engine::Runtime::Get().frames();
    co_await request->Send();
    result = request->result();
    // Copied into a string because the request, and the text it holds, may go away when the
    // routine ends.
    body = std::string(request->handler<engine::MemoryDownloadHandler>()->text());
    finished = true;
  }
};

// Drives whole runtime frames, unlike nettest::RunFramesUntil, because routines need the frame
// loop to resume. It gives up after 20 seconds.
bool StepUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    engine::Runtime::Get().Step();
  }
  return true;
}

class HttpRoutineTest : public ::testing::Test {
 protected:
  // The runtime is one shared object, so it is reset on both sides of each test to keep nodes and
  // routines from leaking across.
  void SetUp() override { engine::Runtime::Get().ResetForTests(); }
  void TearDown() override { engine::Runtime::Get().ResetForTests(); }
  testsupport::TestHttpServer server_;
};

TEST_F(HttpRoutineTest, RoutineResumesWithTheResponseOnALaterFrame) {
  server_.ServeBody("/hello", "hello routine");
  auto node = engine::Node::Create("fetcher");
  auto* fetcher = node->AddComponent<Fetcher>();
  fetcher->url = server_.Url("/hello");
  engine::Runtime::Get().Step();
  fetcher->StartRoutine(fetcher->Fetch());
  ASSERT_TRUE(StepUntil([&] { return fetcher->finished; }));
  EXPECT_EQ(fetcher->result, HttpResult::Success);
  EXPECT_EQ(fetcher->body, "hello routine");
  // The routine must not resume in the frame that sent the request.
  EXPECT_GT(engine::Runtime::Get().frames(), fetcher->sentFrame);
}

TEST_F(HttpRoutineTest, DestroyingTheOwnerStopsTheTransfer) {
  server_.Serve("/hang", {.hang = true});
  auto node = engine::Node::Create("fetcher");
  auto* fetcher = node->AddComponent<Fetcher>();
  fetcher->url = server_.Url("/hang");
  engine::Runtime::Get().Step();
  fetcher->StartRoutine(fetcher->Fetch());
  // The request has reached the server, so the destruction below interrupts a live transfer.
  ASSERT_TRUE(StepUntil([&] { return server_.RequestCount("/hang") == 1; }));
  EXPECT_EQ(HttpRequest::InFlightCount(), 1);

  engine::Node::Destroy(node.get());
  engine::Runtime::Get().RunFrames(3);
  EXPECT_EQ(HttpRequest::InFlightCount(), 0);  // the routine's frame held the last reference
}

}  // namespace
