// SPDX-License-Identifier: Apache-2.0

#include "base/context.h"

#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {

struct Context::State {
  std::optional<Clock::time_point> deadline;  // constant after construction

  Mutex mu;
  CondVar cancelled_cv;  // `cancelled` turned true
  bool cancelled GUARDED_BY(mu) = false;
  std::vector<std::weak_ptr<State>> children GUARDED_BY(mu);

  // Held while callbacks run and while one is removed, so that a removed
  // callback is never running any more once its handle is gone. Never taken
  // while `mu` is held.
  Mutex callbacks_mu;
  uint64_t next_callback GUARDED_BY(callbacks_mu) = 0;
  std::map<uint64_t, std::function<void()>> callbacks GUARDED_BY(callbacks_mu);

  void cancel() {
    std::vector<std::weak_ptr<State>> to_cancel;
    {
      MutexLock lock(&mu);
      if (cancelled) return;
      cancelled = true;
      to_cancel.swap(children);
    }
    cancelled_cv.SignalAll();
    {
      MutexLock lock(&callbacks_mu);
      for (auto& [id, callback] : callbacks) callback();
      callbacks.clear();
    }
    for (auto& weak : to_cancel) {
      if (auto child = weak.lock()) child->cancel();
    }
  }

  bool isCancelled() EXCLUDES(mu) {
    MutexLock lock(&mu);
    return cancelled;
  }
};

Context Context::child(std::optional<Clock::time_point> deadline) const {
  auto state = std::make_shared<State>();
  if (state_ && state_->deadline && (!deadline || *state_->deadline < *deadline)) {
    deadline = state_->deadline;
  }
  state->deadline = deadline;
  bool born_cancelled = false;
  if (state_) {
    MutexLock lock(&state_->mu);
    born_cancelled = state_->cancelled;
    if (!born_cancelled) {
      // Drop links to children that are gone, so a long-lived parent with
      // many short-lived children does not grow without bound.
      std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
      state_->children.push_back(state);
    }
  }
  if (born_cancelled) {
    MutexLock lock(&state->mu);
    state->cancelled = true;
  }
  return Context(std::move(state));
}

Context Context::WithCancel() const { return child(std::nullopt); }

Context Context::WithDeadline(Clock::time_point deadline) const { return child(deadline); }

void Context::Cancel() const {
  if (state_) state_->cancel();
}

Status Context::Err() const {
  if (!state_) return Status();
  if (state_->isCancelled()) return Status::Of(kErrCanceled);
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    return Status::Of(kErrDeadlineExceeded);
  }
  return Status();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    MutexLock lock(&state_->mu);
    while (!state_->cancelled && state_->cancelled_cv.WaitUntil(&state_->mu, until)) {
    }
  }
  return Done();
}

namespace {

// Removes its callback when the last copy of the handle is dropped.
class CallbackHandle {
 public:
  CallbackHandle(std::function<void(uint64_t)> remove, uint64_t id)
      : remove_(std::move(remove)), id_(id) {}
  ~CallbackHandle() { remove_(id_); }
  CallbackHandle(const CallbackHandle&) = delete;
  CallbackHandle& operator=(const CallbackHandle&) = delete;

 private:
  std::function<void(uint64_t)> remove_;
  uint64_t id_;
};

}  // namespace

std::shared_ptr<void> Context::OnCancel(std::function<void()> callback) const {
  if (!state_) return nullptr;
  uint64_t id = 0;
  {
    MutexLock lock(&state_->callbacks_mu);
    // cancel() flips the flag before it takes callbacks_mu, and we hold
    // callbacks_mu, so a callback added here is sure to be run by it.
    if (!state_->isCancelled()) {
      id = state_->next_callback++;
      state_->callbacks.emplace(id, std::move(callback));
      callback = nullptr;
    }
  }
  if (callback) {
    callback();
    return nullptr;
  }
  std::weak_ptr<State> weak = state_;
  return std::make_shared<CallbackHandle>(
      [weak](uint64_t callback_id) {
        if (auto state = weak.lock()) {
          MutexLock guard(&state->callbacks_mu);
          state->callbacks.erase(callback_id);
        }
      },
      id);
}

}  // namespace base
