// The requester pool against a real HTTP(S) server on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <map>
#include <memory>
#include <optional>

#include "Scrpts/Loaders/WebRequester.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "Scrpts/Util.h"
#include "Scrpts/Net/RequestCertificates.h"
#include "tests/Scrpts/Loaders/LoaderTestEnv.h"
#include "engine/net/HttpRequest.h"
#include "engine/render/Texture2D.h"
#include "tests/support/TestHttpServer.h"

using namespace Loaders;
using loadertest::FilesIn;
using testsupport::Route;
using testsupport::ReadAll;
using testsupport::TestHttpServer;

namespace {

std::string Text(const DataResult& d) { return d ? std::string(d->begin(), d->end()) : "<none>"; }

// What the callbacks of one file request delivered; shared with the callback, so a callback
// that comes after the test gave up waiting writes nowhere harmful.
struct FileOutcome {
  int calls = 0;
  // Starts as true, so a false seen by a test must have been delivered by a callback.
  bool result = true;
};

class WebRequesterTest : public loadertest::LoaderEnv {
 protected:
  // Requests url as data through the pool and waits for its callback.
  DataResult FetchData(const std::string& url) {
    // The outer optional tells "not called yet" from "called with a null result", which is how a
    // failed request answers. The callback holds its own share, so the storage outlives this
    // function if the answer comes late.
    auto got = std::make_shared<std::optional<DataResult>>();
    WebRequesterMgr::RequestData(url, [got](const std::string&, const DataResult& d) { *got = d; });
    EXPECT_TRUE(RunUntil([&] { return got->has_value(); })) << url;
    // A timeout also returns null, but the expectation above has already marked the test as failed
    // by then.
    return got->value_or(nullptr);
  }
  // Requests url as a file through the pool; the outcome counts every callback.
  std::shared_ptr<FileOutcome> RequestCountedFile(const std::string& url, const std::string& savePath) {
    auto outcome = std::make_shared<FileOutcome>();
    WebRequesterMgr::RequestFile(url, savePath, [outcome](const std::string&, bool ok) {
      ++outcome->calls;
      outcome->result = ok;
    });
    return outcome;
  }
};

// ---- the pool ----

TEST_F(WebRequesterTest, PoolLivesUnderLoadersAndIsBuiltOnce) {
  StartPool(5);
  engine::Node* loaders = engine::Node::Find("Loaders");
  ASSERT_NE(loaders, nullptr);
  ASSERT_EQ(loaders->children().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Node names, child order and pool index must agree, since the other tests pick a requester by
    // its index.
    EXPECT_EQ(loaders->children()[static_cast<std::size_t>(i)]->name(), "webRequester" + std::to_string(i));
    EXPECT_EQ(loaders->children()[static_cast<std::size_t>(i)]->GetComponent<WebRequester>(),
              WebRequesterMgr::GetRequesterAt(i));
  }
  // A second call on a running pool only warns; it neither adds nodes nor replaces the requesters.
  WebRequesterMgr::InitRequesters(5);
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "InitLoaders不能多次调用！"));
  EXPECT_EQ(loaders->children().size(), 5u);
}

TEST_F(WebRequesterTest, InitReusesAnExistingLoadersNode) {
  // The parent and its first child exist beforehand, the child without a requester. Initialising
  // has to find both by name, add the missing component to the child and create only the other
  // four nodes.
  auto loaders = engine::Node::Create("Loaders");
  auto first = engine::Node::Create("webRequester0", loaders.get());  // no requester yet
  WebRequesterMgr::InitRequesters(5);
  EXPECT_EQ(engine::Node::Find("Loaders"), loaders.get());
  EXPECT_EQ(loaders->children().size(), 5u);
  EXPECT_EQ(first->GetComponent<WebRequester>(), WebRequesterMgr::GetRequesterAt(0));
  ASSERT_NE(WebRequesterMgr::GetRequesterAt(0), nullptr);

  // A reset keeps the nodes; a new pool finds the same components.
  WebRequester* again = WebRequesterMgr::GetRequesterAt(3);
  WebRequesterMgr::ResetRequesters();
  EXPECT_FALSE(WebRequesterMgr::IsInitialised());
  WebRequesterMgr::InitRequesters(5);
  // The same pointer comes back, so a requester pointer held by a test stays usable across a reset
  // as long as the nodes live.
  EXPECT_EQ(WebRequesterMgr::GetRequesterAt(3), again);
  EXPECT_EQ(loaders->children().size(), 5u);
}

// The 200 ms delay keeps the first five requesters busy while the next frames run, so the sixth
// request has to stay in the queue until one of them is free.
TEST_F(WebRequesterTest, SixUrlsOnAPoolOfFive) {
  TestHttpServer server;
  for (int i = 0; i < 6; ++i)
    server.Serve("/f" + std::to_string(i), Route{.body = "body" + std::to_string(i), .delay = std::chrono::milliseconds(200)});
  StartPool(5);
  std::vector<std::string> answers;
  for (int i = 0; i < 6; ++i)
    WebRequesterMgr::RequestData(server.Url("/f" + std::to_string(i)),
                                 [&](const std::string& url, const DataResult& d) { answers.push_back(url + "=" + Text(d)); });
  EXPECT_EQ(WebRequesterMgr::GetRequesterAt(0)->IsRequesting(), false);  // requests only enqueue
  // A single pool update hands out all five requests, in queue order: /f0 goes to requester 0 and
  // /f4 to requester 4.
  Frames(1);
  for (int i = 0; i < 5; ++i) {
    WebRequester* r = WebRequesterMgr::GetRequesterAt(i);
    EXPECT_TRUE(r->IsRequesting());
    EXPECT_EQ(r->Url(), server.Url("/f" + std::to_string(i)));
  }
  Frames(3);
  EXPECT_EQ(server.RequestCount("/f5"), 0);
  ASSERT_TRUE(RunUntil([&] { return answers.size() == 6; }));
  // /f5 starts only once another transfer has ended, and with equal delays it is therefore the
  // last to answer.
  EXPECT_EQ(answers.back(), server.Url("/f5") + "=body5");
  EXPECT_EQ(server.TotalRequests(), 6);
}

// A request is matched with an unfinished one by URL and kind. The 150 ms delay keeps the first
// transfer open long enough for the third caller to join it after two frames.
TEST_F(WebRequesterTest, SameUrlAndKindShareOneTransfer) {
  TestHttpServer server;
  server.Serve("/shared", Route{.body = "one", .delay = std::chrono::milliseconds(150)});
  const std::string url = server.Url("/shared");
  StartPool(5);
  std::vector<std::string> order;
  WebRequesterMgr::RequestData(url, [&](const std::string&, const DataResult& d) { order.push_back("a " + Text(d)); });
  WebRequesterMgr::RequestData(url, [&](const std::string&, const DataResult& d) { order.push_back("b " + Text(d)); });
  // Two calls for the same URL leave one record waiting, with two callbacks on it.
  EXPECT_EQ(WebRequesterMgr::PendingCount(), 1u);
  Frames(2);  // now in flight: a third caller joins it
  WebRequesterMgr::RequestData(url, [&](const std::string& u, const DataResult& d) { order.push_back("c " + Text(d) + " " + u); });
  // The same URL as another kind is a record of its own.
  bool fileDone = false;
  WebRequesterMgr::RequestFile(url, Persistent() + "/shared.bin", [&](const std::string&, bool ok) { fileDone = ok; });
  ASSERT_TRUE(RunUntil([&] { return order.size() == 3 && fileDone; }));
  EXPECT_EQ(order, (std::vector<std::string>{"a one", "b one", "c one " + url}));
  // Three data callers cost one transfer and the file request another, so the server sees 2; the
  // fresh request below brings it to 3.
  EXPECT_EQ(server.RequestCount("/shared"), 2);  // one data transfer, one file transfer

  // A record completed this frame is disposed but still listed: a new request starts afresh.
  WebRequesterMgr::RequestData(url, [&](const std::string&, const DataResult& d) { order.push_back("d " + Text(d)); });
  ASSERT_TRUE(RunUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(server.RequestCount("/shared"), 3);
}

TEST_F(WebRequesterTest, AFileRequestJoiningWithAnotherPathIsStoredOnlyAtTheFirst) {
  TestHttpServer server;
  server.ServeBody("/pic.png", "png bytes");
  StartPool(5);
  int calls = 0;
  // Adding the flag counts only successful answers, so reaching 2 means both callers were told
  // true.
  WebRequesterMgr::RequestFile(server.Url("/pic.png"), Persistent() + "/first/pic.png", [&](const std::string&, bool ok) { calls += ok; });
  WebRequesterMgr::RequestFile(server.Url("/pic.png"), Persistent() + "/second/pic.png", [&](const std::string&, bool ok) { calls += ok; });
  ASSERT_TRUE(RunUntil([&] { return calls == 2; }));
  EXPECT_EQ(ReadAll(Persistent() + "/first/pic.png"), "png bytes");
  // The joined record keeps the save path of the first caller. The second path is never written,
  // although its caller gets the same result.
  EXPECT_FALSE(std::filesystem::exists(Persistent() + "/second/pic.png"));
}

// With one requester, /slow is in flight and /queued still waits when the pool is reset, so the
// test covers both states. The reset does not stop the running transfer; it only cuts the link to
// the waiting callbacks.
TEST_F(WebRequesterTest, AfterResetWaitersAreNeverCalled) {
  TestHttpServer server;
  server.Serve("/slow", Route{.body = "late", .delay = std::chrono::milliseconds(100)});
  server.ServeBody("/queued", "never asked");
  StartPool(1);
  int called = 0;
  WebRequesterMgr::RequestData(server.Url("/slow"), [&](const std::string&, const DataResult&) { ++called; });
  WebRequesterMgr::RequestData(server.Url("/queued"), [&](const std::string&, const DataResult&) { ++called; });
  Frames(1);
  // Fetched before the reset, because the pool's own list is gone afterwards while the node and
  // its component remain.
  WebRequester* requester = WebRequesterMgr::GetRequesterAt(0);
  ASSERT_TRUE(requester->IsRequesting());
  WebRequesterMgr::ResetRequesters();
  ASSERT_TRUE(RunUntil([&] { return !requester->IsRequesting(); }));  // the transfer still ends
  Frames(5);
  EXPECT_EQ(called, 0);
  EXPECT_EQ(server.RequestCount("/queued"), 0);
}

TEST_F(WebRequesterTest, ARequesterCoolsDownForOneUpdateAfterCompleting) {
  TestHttpServer server;
  server.ServeBody("/a", "a");
  server.ServeBody("/b", "b");
  StartPool(1);
  int done = 0;
  WebRequesterMgr::RequestData(server.Url("/a"), [&](const std::string&, const DataResult&) { ++done; });
  WebRequesterMgr::RequestData(server.Url("/b"), [&](const std::string&, const DataResult&) { ++done; });
  // The waiting loop checks after each frame, so it stops in the frame that completed /a, before
  // another pool update can lower the flag.
  ASSERT_TRUE(RunUntil([&] { return done == 1; }));
  WebRequester* requester = WebRequesterMgr::GetRequesterAt(0);
  EXPECT_EQ(requester->tmpFlag, 1);
  EXPECT_FALSE(requester->IsRequesting());
  // The URL of the finished request stays on the requester until the next one is handed out, which
  // lets the lines below see the moment of the change.
  EXPECT_EQ(requester->Url(), server.Url("/a"));
  Frames(1);  // this frame's update lowers the flag to 0 and hands out /b (which may finish at once)
  EXPECT_EQ(requester->Url(), server.Url("/b"));
  ASSERT_TRUE(RunUntil([&] { return done == 2; }));
}

TEST_F(WebRequesterTest, RequestsOutsideTheRunningPoolAreDroppedWithALogLine) {
  bool called = false;
  WebRequesterMgr::RequestData("http://127.0.0.1:1/x", [&](const std::string&, const DataResult&) { called = true; });
  // No pool and no driver were started here, so the update is called by hand; it must cope with
  // having nothing to serve.
  WebRequesterMgr::OnUpdate();
  EXPECT_FALSE(called);
  EXPECT_TRUE(HasLocal(engine::LogType::Error, "WebRequesterMgr: no request pool"));
}

// If the exception left the finished record in the list, the second request for the same URL would
// join it and wait for an answer that never comes. With a pool of one, the test also shows that
// the requester becomes free again after the throw.
TEST_F(WebRequesterTest, AThrowingCallbackDoesNotLeaveItsUrlInFlight) {
  TestHttpServer server;
  server.ServeBody("/t", "t");
  StartPool(1);
  int calls = 0;
  WebRequesterMgr::RequestData(server.Url("/t"), [&](const std::string&, const DataResult&) {
    ++calls;
    throw std::runtime_error("caller bug");
  });
  ASSERT_TRUE(RunUntil([&] { return calls == 1; }));
  Frames(2);
  WebRequesterMgr::RequestData(server.Url("/t"), [&](const std::string&, const DataResult&) { ++calls; });
  ASSERT_TRUE(RunUntil([&] { return calls == 2; }));
  // Two requests at the server mean that the second caller got a transfer of its own.
  EXPECT_EQ(server.RequestCount("/t"), 2);
}

// ---- data ----

TEST_F(WebRequesterTest, DataFailureDeliversNoneAndTheErrorText) {
  TestHttpServer server;
  server.ServeStatus("/missing", 404, "nope");
  StartPool(5);
  bool called = false;
  // Starts as a non-null empty body, so the null checked below must have come from the callback.
  DataResult got = std::make_shared<const Bytes>();
  WebRequesterMgr::RequestData(server.Url("/missing"), [&](const std::string&, const DataResult& d) {
    called = true;
    got = d;
  });
  ASSERT_TRUE(RunUntil([&] { return called; }));
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(HasLocal(engine::LogType::Log, "RequestData--->" + server.Url("/missing")));
  // The log check compares only the beginning of a line, so the reason phrase after 404 is left
  // open.
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "RequestData--->文件请求失败：HTTP/1.1 404"));
}

TEST_F(WebRequesterTest, LocalPathsAreReadThroughTheRequestFacility) {
  std::ofstream(Streaming() + "/local.txt") << "from the package";
  StartPool(5);
  DataResult got;
  // The path is passed without any scheme, so the request side has to accept a plain file path as
  // well as a URL.
  WebRequesterMgr::RequestData(Streaming() + "/local.txt", [&](const std::string&, const DataResult& d) { got = d; });
  ASSERT_TRUE(RunUntil([&] { return got != nullptr; }));
  EXPECT_EQ(Text(got), "from the package");
}

// ---- images ----

std::string TinyPng() {
  // The sides differ, so a decoder that swapped width and height would fail the width check.
  engine::Texture2D texture(3, 2);
  texture.SetPixel32(0, 0, {255, 0, 0, 255});
  const std::vector<std::uint8_t> png = texture.EncodeToPNG();
  return std::string(png.begin(), png.end());
}

TEST_F(WebRequesterTest, ImagesAreDecodedAndOnlyConnectionFailuresFail) {
  TestHttpServer server;
  server.ServeBody("/a.png", TinyPng(), "image/png");
  server.ServeStatus("/missing.png", 404, "<html>not here</html>");
  TestHttpServer closed;
  // The URL is taken while the server runs and the server is then stopped, which leaves a port
  // that refuses the connection.
  const std::string refused = closed.Url("/gone.png");
  closed.Stop();
  StartPool(5);

  // Keyed by URL because three parallel requests may answer in any order. A null image still
  // creates an entry, so a size of 3 means that all three have answered.
  std::map<std::string, ImageResult> got;
  for (const std::string& url : {server.Url("/a.png"), server.Url("/missing.png"), refused})
    WebRequesterMgr::RequestImage(url, [&](const std::string& u, const ImageResult& t) { got[u] = t; });
  ASSERT_TRUE(RunUntil([&] { return got.size() == 3; }));

  ASSERT_NE(got[server.Url("/a.png")], nullptr);
  EXPECT_EQ(got[server.Url("/a.png")]->width(), 3);
  EXPECT_EQ(got[server.Url("/a.png")]->GetPixel32(0, 0).r, 255);  // still readable
  // An HTTP error goes through the success branch with what the decoder made of the body.
  EXPECT_EQ(got[server.Url("/missing.png")], nullptr);
  EXPECT_EQ(got[refused], nullptr);
  int successes = 0;
  for (const auto& line : localLines) successes += line.text == "RequestImage--->图片加载成功";
  // The 404 counts as a success here, because the server did answer; only the refused connection
  // takes the failure branch. That makes two success lines for three requests.
  EXPECT_EQ(successes, 2);
  EXPECT_TRUE(HasLocal(engine::LogType::Error, "RequestImage--->图片加载失败："));
}

// ---- HTTPS ----

TEST_F(WebRequesterTest, HttpsNeedsATrustedCertificate) {
  const auto certs = testsupport::TestCertificates::Make();
  TestHttpServer server(certs);
  server.ServeBody("/secret", "over tls");
  StartPool(5);

  // The test authority is not trusted yet, so the handshake fails and the answer is null.
  EXPECT_EQ(FetchData(server.Url("/secret")), nullptr);
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "RequestData--->文件请求失败："));
  EXPECT_EQ(server.RequestCount("/secret"), 0);  // refused before any request was sent

  const auto caFile = Root() / "ca.pem";
  certs.WriteCaFile(caFile);
  // The same server and URL succeed once its authority has been added, so the earlier refusal was
  // due to trust alone.
  RequestCertificates::TrustExtraAuthorities(caFile.string());
  EXPECT_EQ(Text(FetchData(server.Url("/secret"))), "over tls");
  // The extra authority is set through a static call and would otherwise stay in force for the
  // tests that follow.
  RequestCertificates::TrustExtraAuthorities("");
}

TEST_F(WebRequesterTest, AnUntrustedCertificateIsAConnectionFailureForFiles) {
  const auto certs = testsupport::TestCertificates::Make();
  TestHttpServer server(certs);
  server.ServeBody("/f.bin", "x");
  StartPool(5);
  const auto outcome = RequestCountedFile(server.Url("/f.bin"), Persistent() + "/f.bin");
  ASSERT_TRUE(RunUntil([&] { return outcome->calls == 1; }));
  EXPECT_FALSE(outcome->result);
  // A connection failure is retried like any other (not a 404): five attempts.
  EXPECT_EQ(HostLinesOf("saveLumoLogMsg").size(), 5u);
  EXPECT_FALSE(std::filesystem::exists(Persistent() + "/f.bin"));
}

// ---- files ----

TEST_F(WebRequesterTest, FileDownloadIsStoredAtItsSavePath) {
  TestHttpServer server;
  // 300 * 1024 is 307,200 bytes, a body large enough that storing it is more than a trivial write.
  const std::string body(300 * 1024, 'z');
  server.ServeBody("/big.bin", body);
  StartPool(5);
  std::optional<bool> result;
  // Neither "new" nor "new/dir" exists yet, so the download has to create the whole path.
  WebRequesterMgr::RequestFile(server.Url("/big.bin"), Persistent() + "/new/dir/big.bin",
                               [&](const std::string&, bool ok) { result = ok; });
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_EQ(ReadAll(Persistent() + "/new/dir/big.bin"), body);
  // The target is the only file in its folder, so nothing used during the transfer remains beside
  // it.
  EXPECT_EQ(FilesIn(Persistent() + "/new/dir"), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(HasHost("showLumoLogMsg", "RequestFile--->" + server.Url("/big.bin")));
}

TEST_F(WebRequesterTest, File404MakesOneAttempt) {
  TestHttpServer server;
  server.ServeStatus("/gone.bin", 404);
  StartPool(5);
  const auto outcome = RequestCountedFile(server.Url("/gone.bin"), Persistent() + "/gone.bin");
  ASSERT_TRUE(RunUntil([&] { return outcome->calls == 1; }));
  // At 30 frames per second this is well past the one-second retry wait, so a second attempt would
  // have shown up by now.
  Frames(120);  // 4 s of engine time: nothing more happens
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_FALSE(outcome->result);
  EXPECT_EQ(server.RequestCount("/gone.bin"), 1);
  const auto saved = HostLinesOf("saveLumoLogMsg");
  ASSERT_EQ(saved.size(), 1u);
  // The line ends after the error text, without a count of remaining tries: a 404 is treated as
  // final at once.
  EXPECT_EQ(saved[0].text, server.Url("/gone.bin") + " 加载失败，error=HTTP/1.1 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(Persistent() + "/gone.bin"));
}

// A 500 is retried until five attempts are used up, and the caller hears only of the last one.
// During the waits the requester must still count as busy, or the pool would give it /other and
// its URL would change.
TEST_F(WebRequesterTest, File500MakesFiveAttemptsOneSecondApart) {
  TestHttpServer server;
  server.ServeStatus("/flaky.bin", 500);
  const std::string url = server.Url("/flaky.bin");
  StartPool(5);
  const auto outcome = RequestCountedFile(url, Persistent() + "/flaky.bin");
  // Busy through the retry waits: the pool hands this requester nothing else.
  bool otherDone = false;
  // Waits until the first attempt has reached the server, so that requester 0 is known to hold
  // this URL before the other request is queued.
  ASSERT_TRUE(RunUntil([&] { return server.RequestCount("/flaky.bin") == 1; }));
  WebRequester* first = WebRequesterMgr::GetRequesterAt(0);
  server.ServeBody("/other", "o");
  WebRequesterMgr::RequestData(server.Url("/other"), [&](const std::string&, const DataResult&) { otherDone = true; });

  ASSERT_TRUE(RunUntil([&] { return outcome->calls == 1; }));
  // Another three seconds of engine time, enough for a sixth attempt or a second callback to
  // appear if there were one.
  Frames(90);
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_FALSE(outcome->result);
  EXPECT_TRUE(otherDone);
  EXPECT_EQ(first->Url(), url);  // the other request went to another requester
  EXPECT_EQ(server.RequestCount("/flaky.bin"), 5);

  const std::string error = "HTTP/1.1 500 Internal Server Error";
  const auto saved = HostLinesOf("saveLumoLogMsg");
  ASSERT_EQ(saved.size(), 5u);
  // The saved number is the tries still left: the first failure says 4 and the fourth says 1. The
  // fifth has none left, so its line carries no count.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(saved[static_cast<std::size_t>(i)].text,
              url + " 加载失败，error=" + error + "，retryTimes=" + std::to_string(4 - i));
  EXPECT_EQ(saved[4].text, url + " 加载失败，error=" + error);

  std::vector<double> attempts;
  for (const auto& line : HostLinesOf("showLumoLogMsg"))
    if (line.text == "RequestFile--->" + url) attempts.push_back(line.time);
  ASSERT_EQ(attempts.size(), 5u);
  // Only a lower bound is checked, since each real transfer adds frames of its own to the
  // one-second wait. The small tolerance covers rounding in the summed frame times.
  for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 1.0 - 1e-9) << i;
}

// With the transfer's own duration taken out (an injected failure completes within a frame),
// each retry starts 1 s of engine time (30 frames) after the failure.
TEST_F(WebRequesterTest, RetryWaitIsOneSecondOfEngineTime) {
  // The injected result stands in for the transfer, so no server is needed. Status 500 is used
  // because a 404 would end after one attempt.
  engine::HttpRequest::SetFaultInjector([](std::string_view) {
    return engine::HttpFault{engine::HttpResult::ProtocolError, 500, "HTTP/1.1 500 Internal Server Error"};
  });
  StartPool(1);
  const std::string url = "http://127.0.0.1:9/never-sent.bin";
  int calls = 0;
  WebRequesterMgr::RequestFile(url, Persistent() + "/x.bin", [&](const std::string&, bool) { ++calls; });
  ASSERT_TRUE(RunUntil([&] { return calls == 1; }));
  // The injector is installed through a static call, so it is taken out again to keep it from
  // answering requests made elsewhere.
  engine::HttpRequest::SetFaultInjector(nullptr);
  std::vector<double> attempts;
  for (const auto& line : HostLinesOf("showLumoLogMsg"))
    if (line.text == "RequestFile--->" + url) attempts.push_back(line.time);
  ASSERT_EQ(attempts.size(), 5u);
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    EXPECT_GE(attempts[i] - attempts[i - 1], 1.0 - 1e-9) << i;
    // The upper bound is 1 + 1/30, about 1.033 seconds. A wait counted from anything later than
    // the failure, or one frame too long, would exceed it.
    EXPECT_LE(attempts[i] - attempts[i - 1], 1.0 + 1.0 / 30 + 1e-9) << "at most one frame to fail, then 1 s";
  }
}

TEST_F(WebRequesterTest, ATransferCutHalfWayLeavesNoFile) {
  TestHttpServer server;
  const std::string body(512 * 1024, 'c');
  // The connection ends after 262,144 of the 524,288 bytes, so the client has a valid start of the
  // body but not all of it.
  server.Serve("/cut.bin", Route{.body = body, .cutAfter = body.size() / 2});
  StartPool(5);
  const std::string folder = Persistent() + "/downloads";
  std::optional<bool> result;
  WebRequesterMgr::RequestFile(server.Url("/cut.bin"), folder + "/cut.bin", [&](const std::string&, bool ok) { result = ok; });
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  // A cut transfer is retried like a server error, so all five attempts are made before the caller
  // is told false.
  EXPECT_EQ(server.RequestCount("/cut.bin"), 5);
  EXPECT_FALSE(std::filesystem::exists(folder + "/cut.bin"));
  // The folder listing is also empty for a folder that does not exist, so this holds whether or
  // not the attempts created it.
  EXPECT_TRUE(FilesIn(folder).empty()) << "left behind: " << (FilesIn(folder).empty() ? "" : FilesIn(folder)[0]);
}

TEST_F(WebRequesterTest, ACutTransferLeavesAnEarlierCopyUntouched) {
  TestHttpServer server;
  const std::string body(256 * 1024, 'n');
  server.Serve("/bg.jpg", Route{.body = body, .cutAfter = 1000});
  const std::string path = Persistent() + "/bg/bg.jpg";
  std::filesystem::create_directories(Persistent() + "/bg");
  // A complete file is already at the save path. It must survive five failed attempts, so new data
  // may take its place only after a whole transfer.
  std::ofstream(path) << "old complete copy";
  StartPool(5);
  std::optional<bool> result;
  WebRequesterMgr::RequestFile(server.Url("/bg.jpg"), path, [&](const std::string&, bool ok) { result = ok; });
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  EXPECT_EQ(ReadAll(path), "old complete copy");
  // Only the old copy may be in the folder, so the partial data of the failed attempts has to be
  // cleared as well.
  EXPECT_EQ(FilesIn(Persistent() + "/bg"), std::vector<std::string>{"bg.jpg"});
}

// ---- the requester itself ----

TEST_F(WebRequesterTest, ABusyRequesterDropsANewRequest) {
  TestHttpServer server;
  server.Serve("/long", Route{.body = "l", .delay = std::chrono::milliseconds(100)});
  // The requester is driven directly on its own node, without a pool. Its callbacks take the
  // result and a message, not the URL that the pool's callers get.
  auto node = engine::Node::Create("solo");
  auto* requester = node->AddComponent<WebRequester>();
  Frames(1);  // started
  int first = 0, second = 0;
  requester->RequestFile(server.Url("/long"), Persistent() + "/long", [&](bool, const std::string&) { ++first; });
  // Both kinds are tried while the file transfer is open. A dropped request is not queued and its
  // callback is not run, so a direct caller has to check that the requester is free first.
  requester->RequestData(server.Url("/other"), [&](const DataResult&, const std::string&) { ++second; });
  requester->RequestFile(server.Url("/other"), Persistent() + "/o", [&](bool, const std::string&) { ++second; });
  // The warning names the URL being loaded, not the one that was turned away, and goes to both the
  // local log and the host.
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "正在下载中，请完成后再调用！url=" + server.Url("/long")));
  EXPECT_TRUE(HasHost("showLumoLogMsg", "正在下载中，请完成后再调用！url=" + server.Url("/long")));
  ASSERT_TRUE(RunUntil([&] { return first == 1; }));
  Frames(10);
  EXPECT_EQ(second, 0);
}

TEST_F(WebRequesterTest, ARequestMadeBeforeStartRunsWhenTheRequesterStarts) {
  TestHttpServer server;
  server.ServeStatus("/early", 503);
  auto node = engine::Node::Create("early");
  auto* requester = node->AddComponent<WebRequester>();
  int calls = 0;
  // No frame has run since the component was added, so it has not started. The request is kept and
  // sent from the start step, which is why the server has seen nothing yet.
  requester->RequestFile(server.Url("/early"), Persistent() + "/early", [&](bool ok, const std::string& msg) {
    ++calls;
    EXPECT_FALSE(ok);
    // A direct caller gets the text of the failure as the message, and the single call shows that
    // earlier failed attempts are not reported to it.
    EXPECT_EQ(msg, "HTTP/1.1 503 Service Unavailable");
  });
  EXPECT_TRUE(HasHost("showLumoLogMsg", "等待Start()执行完成后下载-------------》"));
  EXPECT_EQ(server.TotalRequests(), 0);
  ASSERT_TRUE(RunUntil([&] { return calls == 1; }));
  EXPECT_EQ(server.RequestCount("/early"), 5);  // a file request from Start keeps its 5 attempts
}

TEST(BundleCacheName, KeepsTheExtensionsOwnDot) {
  // The name is built from the stem, an underscore with the md5 value, a dot and the extension.
  // The extension brings its own dot, so "avatar", "abc" and ".bundle" give two dots in a row.
  EXPECT_EQ(WebRequester::BundleCacheName("https://h/x/avatar.bundle?md5=abc"), "avatar_abc..bundle");
  EXPECT_EQ(WebRequester::BundleCacheName("https://h/x/avatar.bundle"), "avatar..bundle");
  // The md5 value is found behind another parameter and is percent-decoded first: a%62c becomes
  // abc, the same name as in the first line.
  EXPECT_EQ(WebRequester::BundleCacheName("https://h/x/avatar.bundle?v=2&md5=a%62c"), "avatar_abc..bundle");
  // Without an extension only the joining dot is left at the end.
  EXPECT_EQ(WebRequester::BundleCacheName("http://h/x/noext?md5=1"), "noext_1.");
  // A digest value never leads out of the cache folder, never cuts the name short, and two
  // different values never share a file.
  EXPECT_EQ(WebRequester::BundleCacheName("https://h/a.bundle?md5=..%2F..%2Fx"), "a_..%2F..%2Fx..bundle");
  // The backslash is escaped like the slash, because it separates folders on some platforms.
  EXPECT_EQ(WebRequester::BundleCacheName("https://h/a.bundle?md5=..%5C..%5Cx"), "a_..%5C..%5Cx..bundle");
  EXPECT_EQ(WebRequester::BundleCacheName("https://h/x/avatar.bundle?md5=ab%00cd"), "avatar_ab%00cd..bundle");
  // The two values differ only after a zero byte; a name cut there would be "ab" for both, and one
  // bundle would overwrite the other.
  EXPECT_NE(WebRequester::BundleCacheName("https://h/a.bundle?md5=ab%00cd"),
            WebRequester::BundleCacheName("https://h/a.bundle?md5=ab%00ef"));
  // Replacing the slash with an underscore would turn both values into "a_b", so the escape has to
  // stay visible in the name.
  EXPECT_NE(WebRequester::BundleCacheName("https://h/a.bundle?md5=a%2Fb"),
            WebRequester::BundleCacheName("https://h/a.bundle?md5=a_b"));
}

// URL inputs that once broke the cache name, one per file: whatever the query holds, the name
// stays one whole file name in the cache folder and keeps the path's extension.
TEST(BundleCacheName, AUrlThatNamesNoFileHasNoCacheName) {
  // The path ends in nothing, a single dot or a double dot, none of which names a file. The last
  // URL shows that an md5 value alone does not make a name either.
  for (const char* url : {"", "https://host/", "https://host/.", "https://host/a/..", "https://host/?md5=ab"})
    EXPECT_EQ(WebRequester::BundleCacheName(url), "") << url;
  EXPECT_EQ(WebRequester::BundleCacheName("https://host/a/girl01.bundle?md5=ab"), "girl01_ab..bundle");
}

TEST(BundleCacheName, RegressionInputsGiveOneWholeFileName) {
  const std::filesystem::path folder = std::filesystem::path(LUMO_FUZZ_REGRESSIONS_DIR) / "url_params";
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string url((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++inputs;
    try {
      // Run only for its failures: a refusal as an invalid argument is accepted, while any other
      // exception leaves the test and fails it.
      Util::ParseUrlParameters(url);
    } catch (const std::invalid_argument&) {
      // not an absolute URL: refused, as the parser documents
    }
    std::string name;
    ASSERT_NO_THROW(name = WebRequester::BundleCacheName(url)) << entry.path();
    if (name.empty()) continue;  // a URL that names no file is refused
    EXPECT_TRUE(Loaders::FileUtil::IsPlainFileName(name)) << entry.path() << ": " << name;
    // The query is split off first, so a dot inside it cannot be taken for the start of the
    // extension.
    const std::string extension = std::filesystem::path(Util::SplitUrl(url).first).extension().string();
    // The extension already contains its dot, so a path ending in .bundle must give a name ending
    // in "..bundle"; without an extension the name must end in a single dot.
    EXPECT_TRUE(name.ends_with("." + extension)) << entry.path() << ": " << name;
  }
  // An empty folder would skip the loop and pass without checking anything, so at least one input
  // is required.
  EXPECT_GT(inputs, 0) << folder;
}

}  // namespace
