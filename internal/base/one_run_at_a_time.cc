// SPDX-License-Identifier: Apache-2.0

#include "base/one_run_at_a_time.h"

namespace base {

void OneRunAtATime::Run(const std::function<void()>& task) {
  uint64_t ticket = 0;
  {
    MutexLock lock(&mu_);
    // Tickets start at 1, so `served_` = 0 means nobody has been served yet.
    ticket = ++asked_;
  }
  for (;;) {
    uint64_t serves = 0;
    {
      MutexLock lock(&mu_);
      while (served_ < ticket && running_) changed_.Wait(&mu_);
      if (served_ >= ticket) return;
      running_ = true;
      // This run serves every ticket issued up to now. Tickets 2 to 9 taken during run 1 are all
      // settled by the single next run.
      serves = asked_;
    }
    task();
    {
      MutexLock lock(&mu_);
      running_ = false;
      served_ = serves;
    }
    changed_.SignalAll();
  }
}

}  // namespace base
