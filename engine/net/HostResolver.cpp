/*
 * Runs a blocking name lookup on a detached thread and lets the owner poll for the answer. The
 * constructor picks the lookup and starts the worker, which fills Shared under its mutex; isDone()
 * then moves the answer into the resolver's own members. A std::exception from the lookup, or a
 * thread that fails to start, becomes an error answer, so polling still ends.
 */
#include "engine/net/HostResolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace engine {

// What the worker hands back; shared so that either side may go first.
struct HostResolver::Shared {
  std::mutex mutex;
  bool done = false;
  Answer answer;
};

namespace {

std::mutex& LookupMutex() {
  static std::mutex mutex;
  return mutex;
}

HostResolver::Lookup& TestLookup() {
  static HostResolver::Lookup lookup;
  return lookup;
}

// Returns a copy, so the lock is not held while a lookup runs and a later SetLookupForTests()
// leaves existing resolvers alone.
HostResolver::Lookup CurrentLookup() {
  std::lock_guard lock(LookupMutex());
  return TestLookup() ? TestLookup() : HostResolver::Lookup(&HostResolver::SystemLookup);
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

}  // namespace

HostResolver::Answer HostResolver::SystemLookup(const std::string& host) {
  Answer answer;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address instead of one per socket type
  addrinfo* raw = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  if (status != 0) {
    // EAI_SYSTEM means the real cause is in errno, so it is read before other calls can overwrite
    // it.
    answer.error = status == EAI_SYSTEM ? std::system_category().message(errno) : ::gai_strerror(status);
    return answer;
  }
  for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
    char text[NI_MAXHOST] = {};
    // NI_NUMERICHOST formats the address itself, without a reverse name query.
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    if (std::find(answer.addresses.begin(), answer.addresses.end(), text) == answer.addresses.end())
      answer.addresses.emplace_back(text);
  }
  if (answer.addresses.empty()) answer.error = "no address";
  return answer;
}

void HostResolver::SetLookupForTests(Lookup lookup) {
  std::lock_guard lock(LookupMutex());
  TestLookup() = std::move(lookup);
}

HostResolver::HostResolver(std::string host) : host_(std::move(host)), shared_(std::make_shared<Shared>()) {
  // Detached on purpose: getaddrinfo cannot be cancelled, and joining would make whoever drops
  // the resolver wait for the name server. The thread owns its share of the state.
  try {
    // The captures are evaluated on the constructing thread, and none refers to the resolver,
    // which may be gone before the lookup returns.
    std::thread([shared = shared_, lookup = CurrentLookup(), host = host_] {
      Answer answer;
      try {
        answer = lookup(host);
      } catch (const std::exception& e) {
        answer = Answer{{}, e.what()};
      }
      std::lock_guard lock(shared->mutex);
      // Answer and flag change under one lock, so a reader that sees done also sees the complete
      // answer.
      shared->answer = std::move(answer);
      shared->done = true;
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(shared_->mutex);
    shared_->answer.error = std::string("cannot start the resolver thread: ") + e.what();
    shared_->done = true;
  }
}

HostResolver::~HostResolver() = default;

bool HostResolver::isDone() {
  // The answer is moved out only once; a second move would replace it with an emptied one. done_
  // and answer_ are not locked, hence the single polling thread.
  if (done_) return true;
  std::lock_guard lock(shared_->mutex);
  if (!shared_->done) return false;
  answer_ = std::move(shared_->answer);
  done_ = true;
  return true;
}

}  // namespace engine
