// SPDX-License-Identifier: Apache-2.0

#include "httpserver/work_pool.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace httpserver {

size_t WorkPool::DefaultSize() {
  // Eight cores give 32 threads. hardware_concurrency may return 0, which the max turns into 1,
  // giving 4.
  return 4 * std::max<size_t>(1, std::thread::hardware_concurrency());
}

base::Result<std::unique_ptr<WorkPool>> WorkPool::Start(size_t threads) {
  std::unique_ptr<WorkPool> pool(new WorkPool());
  // A request for zero threads becomes one, so queued tasks always have a thread to run them.
  threads = std::max<size_t>(1, threads);
  pool->threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    try {
      // Threads get the raw pointer; the pool lives on the heap and joins them in its destructor
      // before being freed.
      pool->threads_.emplace_back([raw = pool.get()] { raw->work(); });
    } catch (const std::system_error& error) {
      // The destructor joins the threads already started.
      return base::Status::Error(std::string("httpserver: start a work thread: ") + error.what());
    }
  }
  return pool;
}

WorkPool::~WorkPool() {
  {
    base::MutexLock lock(&mu_);
    stopping_ = true;
  }
  // Wakes every idle thread; each sees stopping_ and returns once the queue is empty.
  queued_.SignalAll();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkPool::Submit(std::function<void()> task) {
  {
    base::MutexLock lock(&mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  // One task needs one waiter, so Signal, not SignalAll.
  queued_.Signal();
  return true;
}

void WorkPool::work() {
  while (true) {
    std::function<void()> task;
    {
      base::MutexLock lock(&mu_);
      while (tasks_.empty() && !stopping_) queued_.Wait(&mu_);
      // A stopping pool still runs what was queued before it stopped.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock so other threads can take tasks meanwhile. An exception escaping here
    // would leave the thread function, and std::terminate follows.
    task();
  }
}

}  // namespace httpserver
