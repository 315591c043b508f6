/*
 * Tests run_on_threads(count, threads, fn) on 1, 2 and 8 threads: each part from 0 to count - 1
 * runs exactly once, including when there are no parts. When parts fail, the error returned is
 * that of the lowest failing index, not the first to finish.
 */
#include "brisq/ordered_parts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace brisq {
namespace {

TEST(RunOnThreads, RunsEveryPartOnce) {
  for (unsigned threads : {1u, 2u, 8u}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{100}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " parts");
      // Atomic counters, since parts may run on several threads at once.
      std::vector<std::atomic<int>> runs(count);
      platform::Status done = run_on_threads(count, threads, [&](size_t i) -> platform::Status {
        runs[i].fetch_add(1);
        return {};
      });
      EXPECT_TRUE(done);
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    }
  }
}

TEST(RunOnThreads, ReturnsTheFirstFailureInPartOrder) {
  const std::set<size_t> failing = {7, 20, 21};
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<std::atomic<int>> runs(40);
    platform::Status done = run_on_threads(runs.size(), threads, [&](size_t i) -> platform::Status {
      runs[i].fetch_add(1);
      if (failing.contains(i)) return platform::fail("part " + std::to_string(i) + " failed");
      return {};
    });
    ASSERT_FALSE(done);
    // Parts 20 and 21 may fail before part 7 on other threads, yet part 7's error is returned.
    EXPECT_EQ(done.error().text(), "part 7 failed");
    // Every part before the failed one ran; none ran twice.
    for (size_t i = 0; i < runs.size(); ++i) {
      // Every part up to the failed one ran once.
      if (i <= 7) {
        EXPECT_EQ(runs[i].load(), 1) << i;
      }
      EXPECT_LE(runs[i].load(), 1) << i;
    }
    // On one thread nothing after it is begun.
    if (threads == 1) {
      // A single thread stops at the first failure.
      for (size_t i = 8; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 0) << i;
    }
  }
}

}  // namespace
}  // namespace brisq
