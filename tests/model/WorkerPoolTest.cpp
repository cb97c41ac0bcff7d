#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/model/WorkerPool.h"

namespace nuvrel {
namespace {

// Every index is called exactly once, whatever the pool's size and however many indices there are.
TEST(WorkerPool, ForEachCallsEveryIndexOnce) {
  for (const unsigned workers : {0u, 1u, 3u}) {
    WorkerPool pool(workers);
    EXPECT_EQ(pool.threads(), workers + 1);
    for (const unsigned count : {0u, 1u, 2u, 7u, 1000u}) {
      std::vector<std::atomic<int>> calls(count);
      pool.forEach(count, [&](unsigned i) { calls[i].fetch_add(1); });
      for (unsigned i = 0; i < count; ++i)
        ASSERT_EQ(calls[i].load(), 1) << workers << " " << count << " " << i;
    }
  }
}

// A share that is still running on a worker when the caller's own share ends holds up the return:
// what the caller reads afterwards is complete.
TEST(WorkerPool, RunReturnsOnlyWhenEveryStartedShareHasReturned) {
  WorkerPool pool(3);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> started{0}, finished{0};
    const std::thread::id caller = std::this_thread::get_id();
    pool.run(3, [&] {
      started.fetch_add(1);
      if (std::this_thread::get_id() != caller) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      finished.fetch_add(1);
    });
    EXPECT_EQ(started.load(), finished.load());
    EXPECT_GE(started.load(), 1);
    EXPECT_LE(started.load(), 4);
  }
}

// Parallel work started from inside parallel work finishes even when every worker is taken, and
// so does work that several threads hand to the one pool at once.
TEST(WorkerPool, NestedAndConcurrentCallersFinish) {
  WorkerPool pool(2);
  std::atomic<int> leaves{0};
  const auto nested = [&] {
    pool.forEach(8, [&](unsigned) { pool.forEach(8, [&](unsigned) { leaves.fetch_add(1); }); });
  };
  std::vector<std::thread> callers;
  for (int k = 0; k < 4; ++k) callers.emplace_back(nested);
  nested();
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(leaves.load(), 5 * 8 * 8);
}

TEST(WorkerPool, SharedPoolMatchesTheMachine) {
  const unsigned hardware = std::thread::hardware_concurrency();
  EXPECT_EQ(WorkerPool::shared().threads(), hardware > 0 ? hardware : 1u);
  EXPECT_EQ(&WorkerPool::shared(), &WorkerPool::shared());
}

}  // namespace
}  // namespace nuvrel
