// SPDX-License-Identifier: Apache-2.0

#include "httpserver/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace httpserver {
namespace {

using namespace std::chrono_literals;

TEST(WorkPoolTest, RunsEveryTaskOnItsOwnThreadsInOrder) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::vector<int> order;
  {
    // With a single thread, queue order becomes visible as run order.
    std::unique_ptr<WorkPool> pool = std::move(*WorkPool::Start(1));
    // The first task holds the only thread, so the rest queue behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The tasks below are queued while the first one blocks the thread.
    ASSERT_TRUE(pool->Submit([released] { released.wait(); }));
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(pool->Submit([&, i] {
        std::lock_guard<std::mutex> lock(mu);
        threads.insert(std::this_thread::get_id());
        order.push_back(i);
      }));
    }
    // The release comes only once all 20 are queued; leaving the scope then has the destructor
    // drain the queue before joining.
    release.set_value();
  }  // the destructor runs what is queued
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threads.size(), 1u);
  // Every task ran on the pool's thread, none on the test's.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkPoolTest, RunsAsManyTasksAtOnceAsItHasThreads) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  {
    std::unique_ptr<WorkPool> pool = std::move(*WorkPool::Start(3));
    EXPECT_EQ(pool->size(), 3u);
    for (int i = 0; i < 12; ++i) {
      // Twelve tasks over three threads.
      pool->Submit([&] {
        const int now = ++running;
        // Raises `most` to `now` when larger. On failure compare_exchange_weak reloads `seen`, and
        // the loop stops once another thread has recorded an equal or higher count.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // The sleep keeps tasks overlapping long enough for all three threads to be busy at once.
        std::this_thread::sleep_for(20ms);
        --running;
      });
    }
  }
  // Exactly 3: never more than the threads, and the sleeps let all three run together.
  EXPECT_EQ(most.load(), 3);
}

}  // namespace
}  // namespace httpserver
