#include "base/one_run_at_a_time.h"

#include <mutex>

namespace base {

void OneRunAtATime::Run(const std::function<void()>& task) {
  uint64_t ticket = 0;
  {
    MutexLock lock(&mu_);
    ticket = ++asked_;
  }
  for (;;) {
    uint64_t serves = 0;
    {
      MutexLock lock(&mu_);
      while (served_ < ticket && running_) wait();
      if (served_ >= ticket) return;
      running_ = true;
      serves = asked_;
    }
    task();
    {
      MutexLock lock(&mu_);
      running_ = false;
      served_ = serves;
    }
    changed_.notify_all();
  }
}

void OneRunAtATime::wait() {
  // The lock is held by the caller's MutexLock; adopt it for the wait and
  // hand it back still held.
  std::unique_lock<std::mutex> native(mu_.native(), std::adopt_lock);
  changed_.wait(native);
  native.release();
}

}  // namespace base
