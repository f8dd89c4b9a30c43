#include "httpserver/work_pool.h"

#include <algorithm>
#include <utility>

namespace httpserver {

size_t WorkPool::DefaultSize() {
  return 4 * std::max<size_t>(1, std::thread::hardware_concurrency());
}

WorkPool::WorkPool(size_t threads) {
  threads = std::max<size_t>(1, threads);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  {
    base::MutexLock lock(&mu_);
    stopping_ = true;
  }
  queued_.SignalAll();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkPool::Submit(std::function<void()> task) {
  {
    base::MutexLock lock(&mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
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
    task();
  }
}

}  // namespace httpserver
