#pragma once
// Resolves a host name to numeric addresses ("127.0.0.1", "::1") with getaddrinfo on a worker
// thread, so a slow or silent name server never holds up the frame. Poll isDone() on the thread
// that made the resolver (for example once per frame); the answer is read there.
//
//   engine::HostResolver resolver("assets.example.com");
//   ... each frame: if (resolver.isDone()) use(resolver.addresses()) or log(resolver.error());
//
// Dropping a resolver never waits: a lookup still running finishes on its own thread and its
// answer is thrown away. Not copyable.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class HostResolver {
 public:
  struct Answer {
    std::vector<std::string> addresses;  // numeric, in the resolver's order, no duplicates
    std::string error;                   // why there are none
  };
  // What runs on the worker thread: the system's getaddrinfo in the app.
  using Lookup = std::function<Answer(const std::string& host)>;

  explicit HostResolver(std::string host);
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  const std::string& host() const { return host_; }
  bool isDone();
  // Valid once isDone(): the addresses (empty on failure) and the reason of a failure.
  const std::vector<std::string>& addresses() const { return answer_.addresses; }
  const std::string& error() const { return answer_.error; }

  // The system lookup, as the worker runs it.
  static Answer SystemLookup(const std::string& host);
  // Tests only: resolvers made afterwards run `lookup` in place of the system's (on their
  // worker thread all the same); nullptr restores the system lookup.
  static void SetLookupForTests(Lookup lookup);

 private:
  struct Shared;
  std::string host_;
  std::shared_ptr<Shared> shared_;
  bool done_ = false;
  Answer answer_;
};

}  // namespace engine
