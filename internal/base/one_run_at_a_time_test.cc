// SPDX-License-Identifier: Apache-2.0

#include "base/one_run_at_a_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Eight callers at once while a run is under way: never two runs at a time,
// the eight share one more run, and each returns only after a run that
// started after it asked.
TEST(OneRunAtATimeTest, CallersDuringARunShareTheNextOne) {
  OneRunAtATime runs;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> done;  // start, end
  const auto task = [&] {
    const int now = ++running;
    int seen = most_at_once.load();
    while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
    }
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(100ms);
    --running;
    std::lock_guard<std::mutex> lock(mu);
    done.emplace_back(start, Clock::now());
  };

  std::thread first([&] { runs.Run(task); });
  std::this_thread::sleep_for(30ms);  // the first run is under way
  std::vector<std::thread> callers;
  std::vector<Clock::time_point> asked(8), returned(8);
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      asked[i] = Clock::now();
      runs.Run(task);
      returned[i] = Clock::now();
    });
  }
  first.join();
  for (std::thread& caller : callers) caller.join();

  EXPECT_EQ(most_at_once.load(), 1);
  ASSERT_EQ(done.size(), 2u);
  for (int i = 0; i < 8; ++i) {
    bool served = false;
    for (const auto& [start, end] : done) served = served || (start >= asked[i] && end <= returned[i]);
    EXPECT_TRUE(served) << "caller " << i << " returned before a run that began after it asked";
  }
}

TEST(OneRunAtATimeTest, CallsOneAfterAnotherRunEachTime) {
  OneRunAtATime runs;
  int count = 0;
  for (int i = 0; i < 3; ++i) runs.Run([&] { ++count; });
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace base
