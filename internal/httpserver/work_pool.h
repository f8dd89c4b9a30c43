// SPDX-License-Identifier: Apache-2.0

// WorkPool: a fixed set of threads for the work that waits (a delivery to a
// peer, fetching a peer's identity, re-verification, automatic replies), so
// that the node's thread count does not grow with its load. With every
// thread busy, work queues and runs in the order it came.
//
// Safe for concurrent use. The destructor refuses new work, runs what is
// queued and joins the threads: whatever queued work waits for must be told
// to give up first (the HTTPS server cancels its requests when it closes).

#ifndef QARV_HTTPSERVER_WORK_POOL_H_
#define QARV_HTTPSERVER_WORK_POOL_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"

namespace httpserver {

class WorkPool {
 public:
  // Four threads per core: the work mostly waits for peers, not for a core.
  static size_t DefaultSize();

  // Starts `threads` threads (at least one). Fails with "httpserver: start
  // a work thread: <cause>" when the system refuses one.
  static base::Result<std::unique_ptr<WorkPool>> Start(size_t threads = DefaultSize());
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `task`. False, and the task is dropped, once the pool is being
  // destroyed. A task must not throw.
  bool Submit(std::function<void()> task);

  size_t size() const { return threads_.size(); }

 private:
  WorkPool() = default;
  void work();

  base::Mutex mu_;
  base::CondVar queued_;  // a task came, or the pool is stopping
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  // Constant after construction.
  std::vector<std::thread> threads_;
};

}  // namespace httpserver

#endif  // QARV_HTTPSERVER_WORK_POOL_H_
