/*
 * Runs HttpRequest against a local test server and checks what each way of ending leaves behind:
 * result, response code, error text, handler contents and the files in the save folder. Tests set
 * up the server's answers, send, run frames by hand until the request is done, and only then read
 * the outcome. The fixture gives every test its own server and an empty scratch folder. The fault
 * injector and the extra CA file are static settings of HttpRequest, so the fixture clears them
 * after each test.
 */
#include "engine/net/HttpRequest.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/engine/net/FrameDriver.h"
#include "tests/support/TestHttpServer.h"

namespace fs = std::filesystem;
using engine::HttpRequest;
using engine::HttpResult;
using engine::MemoryDownloadHandler;

namespace {

// A linear congruential generator: the same size and seed give the same bytes, so a test can
// rebuild the expected body instead of keeping it. Unsigned overflow wraps by definition, and the
// byte comes from bits 16 to 23 because the low bits of such a generator repeat quickly.
std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A file that can't be opened reads as an empty string, so a missing download shows up as a
// mismatch with any expected text that isn't empty.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// next line of a test runs. An existing file is replaced.
void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Lists every entry directly in the folder, so a leftover temporary file shows up under whatever
// name it has. Directory order is unspecified, hence the sort before names are compared with a
// fixed list.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sends and runs frames until the request completes.
void SendAndWait(const std::shared_ptr<HttpRequest>& request) {
  request->Send();
  // ASSERT_TRUE returns from this helper only. After a timeout the test is marked failed, but the
  // caller still goes on to its own checks.
  ASSERT_TRUE(nettest::RunFramesUntil([&] { return request->isDone(); })) << request->url();
}

// A port on 127.0.0.1 that nothing listens on.
int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0, which makes bind pick a free port; getsockname then reads back which one it
  // was.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    // Clearing the folder first removes what an earlier run with the same id may have left, since
    // several tests compare the complete listing.
    dir_ = fs::temp_directory_path() / ("lumo_net_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Both settings outlive the fixture, so an injector or CA file left in place would change the
  // requests of later tests in the same process.
  void TearDown() override {
    HttpRequest::SetFaultInjector(nullptr);
    HttpRequest::SetExtraCaFile("");
    fs::remove_all(dir_);
  }

  fs::path dir_;
  testsupport::TestHttpServer server_;
};

TEST_F(HttpRequestTest, MemoryGetDeliversBodyOnTheMainThreadOnce) {
  // 3 MiB, large enough that the body is unlikely to reach the handler in a single piece.
  const std::string body = Pattern(3 << 20);
  server_.ServeBody("/data.bin", body);
  auto request = HttpRequest::GetToMemory(server_.Url("/data.bin"));
  int completions = 0;
  request->OnCompleted([&] {
    ++completions;
    EXPECT_TRUE(engine::MainThread::IsMainThread());
  });
  // InProgress is already the result before Send, so it doesn't tell a waiting request from a
  // running one.
  EXPECT_EQ(request->result(), HttpResult::InProgress);
  SendAndWait(request);

  EXPECT_EQ(completions, 1);
  EXPECT_EQ(request->result(), HttpResult::Success);
  EXPECT_EQ(request->responseCode(), 200);
  EXPECT_EQ(request->error(), "");
  EXPECT_FLOAT_EQ(request->progress(), 1.0f);
  EXPECT_EQ(request->downloadedBytes(), body.size());
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
  EXPECT_TRUE(request->handler<MemoryDownloadHandler>()->text() == body);
  EXPECT_EQ(server_.RequestCount("/data.bin"), 1);
  // The request object is still held here, so the count follows running transfers and not living
  // requests.
  EXPECT_EQ(HttpRequest::InFlightCount(), 0);
}

TEST_F(HttpRequestTest, FileGetCreatesFoldersAndLeavesOnlyTheFinishedFile) {
  const std::string body = Pattern(2 << 20, 7);
  server_.ServeBody("/avatar.bundle", body);
  // Neither "ab" nor "deep" exists yet, and the double dot in the name must survive unchanged.
  const fs::path target = dir_ / "ab" / "deep" / "avatar_X..bundle";
  auto request = HttpRequest::GetToFile(server_.Url("/avatar.bundle"), target);
  SendAndWait(request);

  ASSERT_EQ(request->result(), HttpResult::Success) << request->error();
  EXPECT_TRUE(ReadFile(target) == body);
  EXPECT_EQ(FolderEntries(target.parent_path()), std::vector<std::string>{"avatar_X..bundle"});
}

TEST_F(HttpRequestTest, CutTransferLeavesNoPartialFileAndKeepsTheOldCopy) {
  const std::string body = Pattern(1 << 20, 3);
  // The server stops after 524288 of the 1048576 bytes, so the headers and half the body arrive
  // before the connection ends.
  server_.Serve("/half.bin", {.body = body, .cutAfter = body.size() / 2});
  const fs::path fresh = dir_ / "fresh.bin";
  const fs::path existing = dir_ / "existing.bin";
  WriteFile(existing, "old copy");

  auto first = HttpRequest::GetToFile(server_.Url("/half.bin"), fresh);
  auto second = HttpRequest::GetToFile(server_.Url("/half.bin"), existing);
  // Both transfers run together: the frames that SendAndWait runs for the second also move the
  // first along.
  first->Send();
  SendAndWait(second);
  ASSERT_TRUE(nettest::RunFramesUntil([&] { return first->isDone(); }));

  for (const auto& request : {first, second}) {
    EXPECT_EQ(request->result(), HttpResult::ConnectionError);
    // The status line came in before the cut, so the code is 200 although the transfer failed.
    // Success has to be judged by result(), not by the code.
    EXPECT_EQ(request->responseCode(), 200);
    EXPECT_FALSE(request->error().empty());
  }
  EXPECT_FALSE(fs::exists(fresh));
  // The old copy can only survive if the target is left alone until the whole body has arrived.
  EXPECT_EQ(ReadFile(existing), "old copy");
  EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"existing.bin"});
}

// One row of the status table: the code the server sends and the full status line expected back as
// the request's error text.
struct StatusCase {
  int status;
  const char* error;
};
// Without it the case's listed name shows the struct's raw bytes (a pointer, padding), which
// differ from run to run.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class HttpStatusTest : public HttpRequestTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatusTest, ErrorStatusIsProtocolErrorWithStatusLineAndNoFile) {
  server_.ServeStatus("/page", GetParam().status, "error page");
  auto memory = HttpRequest::GetToMemory(server_.Url("/page"));
  auto file = HttpRequest::GetToFile(server_.Url("/page"), dir_ / "page.bin");
  file->Send();
  SendAndWait(memory);
  ASSERT_TRUE(nettest::RunFramesUntil([&] { return file->isDone(); }));

  for (const auto& request : {memory, file}) {
    EXPECT_EQ(request->result(), HttpResult::ProtocolError);
    EXPECT_EQ(request->responseCode(), GetParam().status);
    // The error is the status line, not the body the server sent with it.
    EXPECT_EQ(request->error(), GetParam().error);
  }
  // The error page stays readable in memory (decoders may look at it) but never becomes a file.
  EXPECT_EQ(memory->handler<MemoryDownloadHandler>()->text(), "error page");
  EXPECT_TRUE(FolderEntries(dir_).empty());
}

// The last argument names the cases Status404 and so on; GoogleTest accepts only letters, digits
// and underscores in these names.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatusTest,
                         ::testing::Values(StatusCase{404, "HTTP/1.1 404 Not Found"},
                                           StatusCase{500, "HTTP/1.1 500 Internal Server Error"},
                                           StatusCase{403, "HTTP/1.1 403 Forbidden"}),
                         [](const auto& p) { return "Status" + std::to_string(p.param.status); });

TEST_F(HttpRequestTest, RefusedConnectionIsConnectionErrorWithCurlsReason) {
  const std::string url = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/x";
  auto request = HttpRequest::GetToFile(url, dir_ / "x.bin");
  SendAndWait(request);
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  // No HTTP reply ever came, so the code stays 0.
  EXPECT_EQ(request->responseCode(), 0);
  // Only the address is matched, because the rest of the message is curl's own wording.
  EXPECT_NE(request->error().find("127.0.0.1"), std::string::npos) << request->error();
  EXPECT_TRUE(FolderEntries(dir_).empty());
}

TEST_F(HttpRequestTest, UrlWithASpaceIsEscapedBeforeFetching) {
  server_.ServeBody("/my file.txt", "spaced");
  // A raw space would end the path early in the HTTP request line, so it has to be sent as %20.
  auto request = HttpRequest::GetToMemory(server_.Url("/my file.txt"));
  SendAndWait(request);
  EXPECT_EQ(request->result(), HttpResult::Success) << request->error();
  EXPECT_EQ(request->handler<MemoryDownloadHandler>()->text(), "spaced");
}

TEST_F(HttpRequestTest, RedirectIsFollowed) {
  server_.ServeBody("/real.txt", "moved here");
  // The Location is only a path, so it must be resolved against the URL of the first request.
  server_.Serve("/old.txt", {.status = 302, .headers = {{"Location", "/real.txt"}}});
  auto request = HttpRequest::GetToMemory(server_.Url("/old.txt"));
  SendAndWait(request);
  EXPECT_EQ(request->result(), HttpResult::Success);
  EXPECT_EQ(request->handler<MemoryDownloadHandler>()->text(), "moved here");
}

TEST_F(HttpRequestTest, HttpsNeedsATrustedCertificate) {
  const auto certs = testsupport::TestCertificates::Make();
  testsupport::TestHttpServer https(certs);
  https.ServeBody("/secure.txt", "secret");

  // Sent before the test CA is registered, so the TLS handshake fails and no HTTP status is ever
  // read; that makes it a ConnectionError and not a ProtocolError.
  auto untrusted = HttpRequest::GetToMemory(https.Url("/secure.txt"));
  SendAndWait(untrusted);
  EXPECT_EQ(untrusted->result(), HttpResult::ConnectionError);
  EXPECT_NE(untrusted->error().find("certificate"), std::string::npos) << untrusted->error();

  certs.WriteCaFile(dir_ / "ca.pem");
  // The CA file is set between requests, so it must take effect for the next one without a
  // restart.
  HttpRequest::SetExtraCaFile((dir_ / "ca.pem").string());
  // The host is checked against the names in the certificate, so the IP address and the DNS name
  // are each tried.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string url = "https://" + std::string(host) + ":" + std::to_string(https.port()) + "/secure.txt";
    auto trusted = HttpRequest::GetToMemory(url);
    SendAndWait(trusted);
    EXPECT_EQ(trusted->result(), HttpResult::Success) << host << ": " << trusted->error();
    EXPECT_EQ(trusted->handler<MemoryDownloadHandler>()->text(), "secret");
  }
}

// A redirect may never take an https transfer off https: the body would arrive unauthenticated.
TEST_F(HttpRequestTest, HttpsRedirectsOnlyToHttps) {
  const auto certs = testsupport::TestCertificates::Make();
  certs.WriteCaFile(dir_ / "ca.pem");
  // The certificate is trusted here, so a failure below comes from the redirect and not from the
  // TLS handshake.
  HttpRequest::SetExtraCaFile((dir_ / "ca.pem").string());
  testsupport::TestHttpServer https(certs);
  server_.ServeBody("/plain.bin", "unauthenticated");
  https.ServeBody("/secure.bin", "authenticated");
  https.Serve("/to-http", {.status = 302, .headers = {{"Location", server_.Url("/plain.bin")}}});
  // A Location without a scheme stays on https, so this redirect is allowed.
  https.Serve("/to-https", {.status = 301, .headers = {{"Location", "/secure.bin"}}});
  // Capitals in the scheme are still https.
  const std::string upperScheme = "HTTPS://127.0.0.1:" + std::to_string(https.port()) + "/to-http";

  for (const std::string& url : {https.Url("/to-http"), upperScheme}) {
    auto toMemory = HttpRequest::GetToMemory(url);
    SendAndWait(toMemory);
    EXPECT_EQ(toMemory->result(), HttpResult::ConnectionError) << url;
    EXPECT_NE(toMemory->error().find("redirect"), std::string::npos) << toMemory->error();
    EXPECT_TRUE(toMemory->handler<MemoryDownloadHandler>()->data().empty());

    auto toFile = HttpRequest::GetToFile(url, dir_ / "saved.bin");
    SendAndWait(toFile);
    EXPECT_EQ(toFile->result(), HttpResult::ConnectionError) << url;
    EXPECT_FALSE(fs::exists(dir_ / "saved.bin"));
    // ca.pem was written by this test, so it is the one entry expected in the folder.
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"ca.pem"}) << "no partial file";
  }
  EXPECT_EQ(server_.RequestCount("/plain.bin"), 0) << "the plain-HTTP location is never fetched";

  auto secure = HttpRequest::GetToMemory(https.Url("/to-https"));
  SendAndWait(secure);
  EXPECT_EQ(secure->result(), HttpResult::Success) << secure->error();
  EXPECT_EQ(secure->handler<MemoryDownloadHandler>()->text(), "authenticated");

  // Plain HTTP may still be redirected to HTTPS.
  server_.Serve("/up", {.status = 302, .headers = {{"Location", https.Url("/secure.bin")}}});
  auto upgraded = HttpRequest::GetToMemory(server_.Url("/up"));
  SendAndWait(upgraded);
  EXPECT_EQ(upgraded->result(), HttpResult::Success) << upgraded->error();
}

TEST_F(HttpRequestTest, LocalFilesLoadByUrlAndByPath) {
  // Space, '#' and '%' are legal in file names but have a meaning in URLs: an unescaped '#' would
  // cut the name off as a fragment.
  const fs::path local = dir_ / "a b#c%.txt";
  WriteFile(local, "local bytes");
  const fs::path cwd = fs::current_path();
  // The last two sources are relative, so they are found only from inside dir_. The working
  // directory belongs to the whole process and is put back before TearDown deletes the folder.
  fs::current_path(dir_);
  const std::vector<std::string> sources = {HttpRequest::ToFetchUrl(local.string()), local.string(),
                                            "a b#c%.txt", "./a b#c%.txt"};
  for (const auto& source : sources) {
    auto request = HttpRequest::GetToMemory(source);
    SendAndWait(request);
    EXPECT_EQ(request->result(), HttpResult::Success) << source << ": " << request->error();
    EXPECT_EQ(request->handler<MemoryDownloadHandler>()->text(), "local bytes") << source;
  }
  fs::current_path(cwd);
  // In a path every character is literal, so '%' becomes %25. In a URL, as the next line shows,
  // '?' and the existing %41 are kept and only the space is escaped.
  EXPECT_EQ(HttpRequest::ToFetchUrl("/x/a b#c%.txt"), "file:///x/a%20b%23c%25.txt");
  EXPECT_EQ(HttpRequest::ToFetchUrl("http://h/a b?md5=%41"), "http://h/a%20b?md5=%41");

  auto missing = HttpRequest::GetToMemory((dir_ / "missing.bundle").string());
  SendAndWait(missing);
  // A missing local file is reported like an unreachable server, with a reason in error().
  EXPECT_EQ(missing->result(), HttpResult::ConnectionError);
  EXPECT_FALSE(missing->error().empty());
}

TEST_F(HttpRequestTest, ManyParallelRequestsAllArriveIntact) {
  constexpr int kCount = 60;
  std::vector<std::shared_ptr<HttpRequest>> requests;
  for (int i = 0; i < kCount; ++i) {
    const std::string path = "/file" + std::to_string(i);
    // Sizes run from 100000 to 158823 bytes and each body has its own seed, so bodies swapped or
    // mixed between transfers would not match.
    server_.ServeBody(path, Pattern(100'000 + i * 997, i + 1));
    // Odd numbers go to memory and even ones to files, 30 of each, so both handlers run at the
    // same time.
    requests.push_back(i % 2 ? HttpRequest::GetToMemory(server_.Url(path))
                             : HttpRequest::GetToFile(server_.Url(path), dir_ / ("file" + std::to_string(i))));
    requests.back()->Send();
  }
  // No frame has run since the first Send, so none can have been completed yet and all 60 must be
  // counted.
  EXPECT_EQ(HttpRequest::InFlightCount(), kCount);
  ASSERT_TRUE(nettest::RunFramesUntil([&] {
    return std::all_of(requests.begin(), requests.end(), [](auto& r) { return r->isDone(); });
  }));
  for (int i = 0; i < kCount; ++i) {
    const std::string expected = Pattern(100'000 + i * 997, i + 1);
    ASSERT_EQ(requests[i]->result(), HttpResult::Success) << i << ": " << requests[i]->error();
    const std::string got = i % 2 ? std::string(requests[i]->handler<MemoryDownloadHandler>()->text())
                                  : ReadFile(dir_ / ("file" + std::to_string(i)));
    EXPECT_TRUE(got == expected) << i;
    EXPECT_EQ(server_.RequestCount("/file" + std::to_string(i)), 1);
  }
  // Exactly the 30 even-numbered files, with no temporary ones beside them.
  EXPECT_EQ(FolderEntries(dir_).size(), static_cast<std::size_t>(kCount / 2));
  EXPECT_EQ(HttpRequest::InFlightCount(), 0);
}

TEST_F(HttpRequestTest, AbortDisposeAndDroppingStopTransfersCleanly) {
  server_.Serve("/hang", {.hang = true});
  auto aborted = HttpRequest::GetToFile(server_.Url("/hang"), dir_ / "a.bin");
  auto disposed = HttpRequest::GetToFile(server_.Url("/hang"), dir_ / "b.bin");
  auto dropped = HttpRequest::GetToFile(server_.Url("/hang"), dir_ / "c.bin");
  int abortedCompletions = 0;
  aborted->OnCompleted([&] { ++abortedCompletions; });
  for (const auto& r : {aborted, disposed, dropped}) r->Send();
  // Waits until the server has seen all three, so the calls below stop transfers that are really
  // under way and not ones still queued.
  ASSERT_TRUE(nettest::RunFramesUntil([&] { return server_.RequestCount("/hang") == 3; }));
  EXPECT_EQ(HttpRequest::InFlightCount(), 3);

  aborted->Abort();
  disposed->Dispose();
  // The loop above copied the pointers into a list that is gone by now, so this releases the
  // test's last reference.
  dropped.reset();
  for (int i = 0; i < 5; ++i) nettest::RunFrame();

  // Aborting still counts as completing: the callback runs, and only once over these frames.
  EXPECT_EQ(abortedCompletions, 1);
  EXPECT_EQ(aborted->result(), HttpResult::ConnectionError);
  EXPECT_EQ(aborted->error(), "Request aborted");
  EXPECT_TRUE(disposed->isDone());
  // Dispose also lets go of the handler, so nothing may read a body from the request afterwards.
  EXPECT_EQ(disposed->downloadHandler(), nullptr);
  EXPECT_EQ(HttpRequest::InFlightCount(), 0);
  EXPECT_TRUE(FolderEntries(dir_).empty());  // no temporary files left behind

  aborted->Send();  // a finished request stays finished
  EXPECT_EQ(aborted->error(), "Request aborted");
}

TEST_F(HttpRequestTest, InjectedFaultCompletesOnTheNextFrameWithoutATransfer) {
  server_.ServeBody("/ok", "fine");
  // Returning nullopt lets a request go ahead as usual; a returned fault supplies its result, code
  // and error text.
  HttpRequest::SetFaultInjector([](std::string_view url) -> std::optional<engine::HttpFault> {
    if (url.ends_with("/ok")) return engine::HttpFault{HttpResult::ConnectionError, 0, "Cannot resolve destination host"};
    return std::nullopt;
  });
  auto request = HttpRequest::GetToFile(server_.Url("/ok"), dir_ / "ok.bin");
  request->Send();
  // Even an injected fault isn't reported inside Send, so calling code sees the same order of
  // events as with a real transfer.
  EXPECT_FALSE(request->isDone());
  nettest::RunFrame();
  ASSERT_TRUE(request->isDone());
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  EXPECT_EQ(request->error(), "Cannot resolve destination host");
  EXPECT_EQ(server_.RequestCount("/ok"), 0);
  EXPECT_TRUE(FolderEntries(dir_).empty());
}

TEST_F(HttpRequestTest, UnwritableSavePathIsDataProcessingErrorBeforeConnecting) {
  server_.ServeBody("/ok", "fine");
  // A regular file stands where the save folder should be, so the folder can't be created and the
  // request ends before the server is contacted.
  WriteFile(dir_ / "plain", "a file, not a folder");
  auto request = HttpRequest::GetToFile(server_.Url("/ok"), dir_ / "plain" / "x.bin");
  SendAndWait(request);
  EXPECT_EQ(request->result(), HttpResult::DataProcessingError);
  EXPECT_FALSE(request->error().empty());
  EXPECT_EQ(server_.RequestCount("/ok"), 0);
}

// A handler that refuses the body part-way (a full disk, a decoder that gives up).
class RefusingHandler : public engine::DownloadHandler {
 public:
  // Returning false stops the transfer, and the text put in why becomes the request's error().
  bool Receive(const char*, std::size_t, std::string& why) override {
    why = "disk full";
    return false;
  }
  void Fail() override { failed = true; }
  // Lets the test see that Fail() was called on the handler after the refusal.
  bool failed = false;
};

TEST_F(HttpRequestTest, HandlerRefusalIsDataProcessingErrorWithItsReason) {
  server_.ServeBody("/big", Pattern(1 << 20));
  // The request takes ownership of the handler, so the test reaches it again through
  // handler<RefusingHandler>().
  auto request = HttpRequest::Get(server_.Url("/big"), std::make_unique<RefusingHandler>());
  SendAndWait(request);
  EXPECT_EQ(request->result(), HttpResult::DataProcessingError);
  EXPECT_EQ(request->error(), "disk full");
  EXPECT_TRUE(request->handler<RefusingHandler>()->failed);
}

}  // namespace
