// SPDX-License-Identifier: Apache-2.0

// Runs a task one at a time for any number of callers, where a run serves
// everyone who asked before it started: a caller that comes while a run is
// under way waits for the next one, which starts when the running one ends
// and is shared by every caller that came meanwhile. So no caller returns
// before a run that started after it asked, and however many ask at once,
// at most two runs are owed.

#ifndef QARV_BASE_ONE_RUN_AT_A_TIME_H_
#define QARV_BASE_ONE_RUN_AT_A_TIME_H_

#include <cstdint>
#include <functional>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {

class OneRunAtATime {
 public:
  OneRunAtATime() = default;
  OneRunAtATime(const OneRunAtATime&) = delete;
  OneRunAtATime& operator=(const OneRunAtATime&) = delete;

  // Returns once a run of `task` that started after this call has ended;
  // that run may be another caller's, and `task` then is not called here.
  // The caller whose turn it is runs the task on its own thread.
  void Run(const std::function<void()>& task) EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar changed_;  // a run ended
  uint64_t asked_ GUARDED_BY(mu_) = 0;   // callers so far, numbered from 1
  uint64_t served_ GUARDED_BY(mu_) = 0;  // every caller up to this one is served
  bool running_ GUARDED_BY(mu_) = false;
};

}  // namespace base

#endif  // QARV_BASE_ONE_RUN_AT_A_TIME_H_
