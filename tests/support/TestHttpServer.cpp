/*
 * Runs a cpp-httplib server on a thread of its own and answers requests from a table of routes
 * that the tests fill in. One catch-all handler counts the request and looks up its route under
 * the mutex, then answers outside the lock from a shared immutable Route. Handlers that wait sleep
 * on one condition variable, whose flag Stop() sets before it stops the library and joins the
 * thread. Each constructor has to install the server object before it calls Impl::Start, which
 * binds, listens and returns once the server is running.
 */
#include "tests/support/TestHttpServer.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/OpenSslHandles.h"

namespace testsupport {
namespace {

// Upper limit of one paced write: a body of 150,000 bytes goes out as 65,536, 65,536 and 18,928
// bytes, with two pauses.
constexpr std::size_t kPacePiece = 64 * 1024;

// The BIO reads straight from the string's memory without copying it, so `pem` has to outlive the
// returned handle.
Bio PemBio(const std::string& pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

}  // namespace

struct TestHttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  Cert cert;
  Key key;
  std::thread thread;
  int port = 0;
  bool https = false;

  // Guards everything declared below it; handlers on pool threads and calls from the test meet
  // here.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, std::shared_ptr<const Route>> routes;
  std::map<std::string, int> counts;
  int total = 0;

  // Sleeps for `d` or until the server stops; false when it stopped.
  bool Wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so a spurious wake-up goes back to sleep and a flag
    // that is already set ends the wait at once.
    return !wake.wait_for(lock, d, [this] { return stopping; });
  }
  void WaitForStop() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return stopping; });
  }

  // Counts before looking up, so requests that end in 404 are counted too. The returned pointer
  // keeps the Route alive after the lock is released, even if Serve replaces it meanwhile.
  std::shared_ptr<const Route> Count(const std::string& path) {
    std::lock_guard lock(mutex);
    ++counts[path];
    ++total;
    auto it = routes.find(path);
    return it == routes.end() ? nullptr : it->second;
  }

  // The checks run in a fixed order: hang wins over delay, and cutAfter over pace, so a route with
  // both of the latter is cut without pauses. A delay applies before either kind of body.
  void Handle(const httplib::Request& request, httplib::Response& response) {
    const std::shared_ptr<const Route> route = Count(request.path);
    if (!route) {
      response.status = 404;
      response.set_content("Not Found", "text/plain");
      return;
    }
    if (route->hang) {
      WaitForStop();
      response.status = 503;
      return;
    }
    if (route->delay.count() > 0 && !Wait(route->delay)) {
      response.status = 503;
      return;
    }
    response.status = route->status;
    for (const auto& [name, value] : route->headers) response.set_header(name, value);
    if (route->cutAfter) {
      // Clamped so that a cutAfter beyond the end sends the whole body. With 100 bytes and a cut
      // at 50, the first call writes 50 and the next, at offset 50, returns false.
      const std::size_t cut = std::min(*route->cutAfter, route->body.size());
      response.set_content_provider(route->body.size(), route->contentType,
                                    [route, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      if (offset >= cut) return false;  // drops the connection
                                      return sink.write(route->body.data() + offset, std::min(length, cut - offset));
                                    });
      return;
    }
    if (route->pace.count() > 0) {
      response.set_content_provider(
          route->body.size(), route->contentType,
          [this, route](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The first piece goes out without a pause. The provider runs after Handle has
            // returned, which is why it holds `route` by shared pointer.
            if (offset > 0 && !Wait(route->pace)) return false;
            return sink.write(route->body.data() + offset, std::min({length, kPacePiece, route->body.size() - offset}));
          });
      return;
    }
    response.set_content(route->body, route->contentType);
  }

  void Start(const ServerOptions& options) {
    // A waiting route blocks its pool thread, so up to 64 connections can be held before others
    // have to queue.
    server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // An idle kept-alive connection holds one server thread until it times out, and stopping
    // waits for it.
    server->set_keep_alive_max_count(options.keepAlive ? 100000 : 1);
    server->set_keep_alive_timeout(options.keepAlive ? 1 : 5);
    server->Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); });
    int listening = -1;
    server->set_socket_options([&listening](socket_t sock) {
      const int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listening = sock;
    });
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    // The library listens with a backlog of 5: many clients connecting at once would see their
    // SYNs dropped and retried seconds later. listen() again raises the backlog in place.
    if (listening >= 0) ::listen(listening, 1024);
    // The callback above refers to the local `listening`, so it is replaced before Start returns.
    server->set_socket_options(httplib::default_socket_options);
    thread = std::thread([this] { server->listen_after_bind(); });
    // stop() only reaches a server that is already listening
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TestHttpServer::TestHttpServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->Start(options);
}

TestHttpServer::TestHttpServer(const TestCertificates& certs, ServerOptions options) : impl_(std::make_unique<Impl>()) {
  // The temporary Bio lives until the end of the full expression, long enough for the parse; a
  // failed parse leaves the handle null.
  impl_->cert.reset(PEM_read_bio_X509(PemBio(certs.serverCertPem).get(), nullptr, nullptr, nullptr));
  impl_->key.reset(PEM_read_bio_PrivateKey(PemBio(certs.serverKeyPem).get(), nullptr, nullptr, nullptr));
  if (!impl_->cert || !impl_->key) throw std::runtime_error("test server: unreadable certificate or key");
  auto server = std::make_unique<httplib::SSLServer>(impl_->cert.get(), impl_->key.get());
  if (!server->is_valid()) throw std::runtime_error("test server: TLS set-up failed");
  impl_->server = std::move(server);
  impl_->https = true;
  impl_->Start(options);
}

TestHttpServer::~TestHttpServer() { Stop(); }

void TestHttpServer::Stop() {
  {
    // Setting the flag under the lock keeps a handler from missing the wake-up between testing the
    // flag and falling asleep. The handlers must be woken before the join, because the listening
    // thread ends only after the pool has finished them.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server->stop();
  // After an explicit Stop() the thread is no longer joinable, so the destructor's second call
  // passes over the join.
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TestHttpServer::Serve(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  // Swaps in a new Route rather than changing the old one, so a response in progress finishes with
  // the body it began with.
  impl_->routes[path] = std::make_shared<const Route>(std::move(route));
}

void TestHttpServer::ServeBody(const std::string& path, std::string body, std::string contentType) {
  Route route;
  route.body = std::move(body);
  route.contentType = std::move(contentType);
  Serve(path, std::move(route));
}

void TestHttpServer::ServeStatus(const std::string& path, int status, std::string body) {
  Route route;
  route.status = status;
  route.body = std::move(body);
  route.contentType = "text/plain";
  Serve(path, std::move(route));
}

int TestHttpServer::port() const { return impl_->port; }
bool TestHttpServer::isHttps() const { return impl_->https; }

std::string TestHttpServer::Url(std::string_view path) const {
  return std::string(impl_->https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

int TestHttpServer::RequestCount(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

int TestHttpServer::TotalRequests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->total;
}

}  // namespace testsupport
