#pragma once
// An in-process HTTP/1.1 or HTTPS server for tests, bound to 127.0.0.1 on an ephemeral port and
// serving from its own threads until it is destroyed.
//
//   testsupport::TestHttpServer server;                       // or TestHttpServer(certs) for HTTPS
//   server.ServeBody("/a.bin", std::string(1 << 20, 'x'));
//   server.ServeStatus("/gone", 404);
//   server.Serve("/half", {.body = data, .cutAfter = data.size() / 2});
//   server.Serve("/slow", {.body = "late", .delay = std::chrono::milliseconds(300)});
//   fetch(server.Url("/a.bin"));                             // "http://127.0.0.1:PORT/a.bin"
//   EXPECT_EQ(server.RequestCount("/a.bin"), 1);
//
// Paths without a route answer 404 "Not Found". Routes may be added or replaced while the
// server runs. Every waiting route (delay, pace, hang) wakes up at once when the server stops,
// so destruction never waits for them. Thread-safe.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/TestCertificates.h"

namespace testsupport {

struct Route {
  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  std::chrono::milliseconds delay{0};  // wait this long before answering
  // Announce the whole body's Content-Length, send only this many bytes, then drop the
  // connection (a transfer cut half-way).
  std::optional<std::size_t> cutAfter;
  // Send the body in 64 KiB pieces with this pause between them (a slow transfer).
  std::chrono::milliseconds pace{0};
  bool hang = false;  // never answer (until the server stops)
};

struct ServerOptions {
  // Off: every answer closes its connection ("Connection: close"), so the server stops at
  // once. On: connections stay open between requests (as a real server's would); stopping
  // then waits up to a second for clients that keep an idle connection.
  bool keepAlive = false;
};

class TestHttpServer {
 public:
  explicit TestHttpServer(ServerOptions options = {});                        // plain HTTP
  explicit TestHttpServer(const TestCertificates& certs, ServerOptions options = {});  // HTTPS
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void Serve(const std::string& path, Route route);
  void ServeBody(const std::string& path, std::string body, std::string contentType = "application/octet-stream");
  void ServeStatus(const std::string& path, int status, std::string body = {});

  int port() const;
  bool isHttps() const;
  // Scheme, host and port followed by `path` ("/a.bin").
  std::string Url(std::string_view path) const;
  // GET requests received for `path` (query strings not included), answered or not.
  int RequestCount(const std::string& path) const;
  int TotalRequests() const;
  // Stops accepting and wakes every waiting route; the destructor calls it.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
