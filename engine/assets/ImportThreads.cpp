#include "engine/assets/ImportThreads.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine::import {
namespace {

// Half the machine's threads: the loading thread and the host's own threads keep the rest.
// Asked once: the C++ library reads the count from the system on every call.
unsigned ThreadsWanted() {
  static const unsigned wanted = std::max(1u, std::thread::hardware_concurrency() / 2);
  return wanted;
}

class ImportThreads {
 public:
  // Never destroyed: a loader thread the host has let run on may still post work while the
  // process exits and its statics go. The threads end with the process, waiting for work.
  static ImportThreads& Get() {
    alignas(ImportThreads) static std::byte storage[sizeof(ImportThreads)];
    static ImportThreads* const threads = std::construct_at(reinterpret_cast<ImportThreads*>(storage));
    return *threads;
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (threads_.empty())
        for (unsigned t = 0; t < ThreadsWanted(); ++t) threads_.emplace_back([this] { Loop(); });
    }
    wake_.notify_one();
  }
 private:
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
};

// One RunSideBySide call, as its helper jobs see it. Once `closed`, a job that has not started
// does nothing, so the caller's bodies are not touched after it returns.
struct Batch {
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = 0;
  bool closed = false;
  std::exception_ptr failed;
};

}  // namespace

unsigned ImportThreadCount() { return ThreadsWanted(); }

void RunSideBySide(unsigned helpers, const std::function<void(unsigned)>& onHelper,
                   const std::function<void()>& onThisThread) {
  if (helpers == 0) return onThisThread();
  auto batch = std::make_shared<Batch>();
  for (unsigned h = 0; h < helpers; ++h)
    ImportThreads::Get().Post([batch, &onHelper, h] {
      {
        std::lock_guard lock(batch->mutex);
        if (batch->closed) return;
        ++batch->running;
      }
      std::exception_ptr failed;
      try {
        onHelper(h);
      } catch (...) {
        failed = std::current_exception();
      }
      {
        std::lock_guard lock(batch->mutex);
        if (failed && !batch->failed) batch->failed = failed;
        --batch->running;
      }
      batch->finished.notify_all();
    });
  std::exception_ptr failedHere;
  try {
    onThisThread();
  } catch (...) {
    failedHere = std::current_exception();
  }
  std::unique_lock lock(batch->mutex);
  batch->closed = true;
  batch->finished.wait(lock, [&] { return batch->running == 0; });
  if (failedHere) std::rethrow_exception(failedHere);
  if (batch->failed) std::rethrow_exception(batch->failed);
}

}  // namespace engine::import
