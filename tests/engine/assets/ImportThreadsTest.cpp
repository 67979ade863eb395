// The importer's side-by-side runs: shared-out work is done once, whoever takes it; a helper's
// exception reaches the caller (the caller's own comes first); no helper runs once the call
// has returned, however many were asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/assets/ImportThreads.h"

namespace engine::import {
namespace {

TEST(ImportThreadsTest, SharedOutWorkIsDoneOnceWhoeverTakesIt) {
  for (const unsigned helpers : {0u, 1u, ImportThreadCount(), ImportThreadCount() + 3}) {
    SCOPED_TRACE(helpers);
    std::vector<std::atomic<int>> done(1000);
    std::atomic<std::size_t> next{0};
    auto takeSome = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < done.size();) ++done[k];
    };
    RunSideBySide(helpers, [&](unsigned) { takeSome(); }, takeSome);
    for (const auto& d : done) ASSERT_EQ(d.load(), 1);
  }
}

TEST(ImportThreadsTest, AHelpersExceptionReachesTheCallerAfterItsOwn) {
  std::atomic<bool> thrown{false};
  auto helperThrows = [&](unsigned) {
    thrown = true;
    throw std::runtime_error("helper");
  };
  auto waitForTheHelper = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!thrown && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  try {
    RunSideBySide(1, helperThrows, waitForTheHelper);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "helper");
  }
  thrown = false;
  try {
    RunSideBySide(1, helperThrows, [&] {
      waitForTheHelper();
      throw std::logic_error("caller");
    });
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "caller");
  }
}

TEST(ImportThreadsTest, NoHelperRunsOnceTheCallHasReturned) {
  std::atomic<int> runs{0};
  RunSideBySide(ImportThreadCount() * 8, [&](unsigned) { ++runs; }, [] {});
  const int atReturn = runs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs.load(), atReturn);
}

}  // namespace
}  // namespace engine::import
