// SPDX-License-Identifier: Apache-2.0

#include "base/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

// A flag handed from one thread to another the way the stores hand events
// to their readers.
struct Flag {
  Mutex mu;
  CondVar changed;
  bool set GUARDED_BY(mu) = false;
};

TEST(CondVarTest, WaitReturnsWithTheLockHeldOnceSignalled) {
  Flag flag;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    MutexLock lock(&flag.mu);
    flag.set = true;
    flag.changed.SignalAll();
  });
  {
    MutexLock lock(&flag.mu);
    while (!flag.set) flag.changed.Wait(&flag.mu);
    EXPECT_TRUE(flag.set);
  }
  setter.join();
}

TEST(CondVarTest, WaitUntilGivesUpAtTheDeadline) {
  Flag flag;
  MutexLock lock(&flag.mu);
  const CondVar::Clock::time_point start = CondVar::Clock::now();
  while (!flag.set && flag.changed.WaitUntil(&flag.mu, start + 50ms)) {
  }
  EXPECT_FALSE(flag.set);
  EXPECT_GE(CondVar::Clock::now() - start, 50ms);
}

}  // namespace
}  // namespace base
