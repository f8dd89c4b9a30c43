#include "base/context.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

struct Context::State {
  std::optional<Clock::time_point> deadline;  // constant after construction

  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;                        // guarded by mu
  std::vector<std::weak_ptr<State>> children;    // guarded by mu

  // Held while callbacks run and while one is removed, so that a removed
  // callback is never running any more once its handle is gone.
  std::mutex callbacks_mu;
  uint64_t next_callback = 0;                            // guarded by callbacks_mu
  std::map<uint64_t, std::function<void()>> callbacks;  // guarded by callbacks_mu

  void cancel() {
    std::vector<std::weak_ptr<State>> to_cancel;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (cancelled) return;
      cancelled = true;
      to_cancel.swap(children);
    }
    cv.notify_all();
    {
      std::lock_guard<std::mutex> lock(callbacks_mu);
      for (auto& [id, callback] : callbacks) callback();
      callbacks.clear();
    }
    for (auto& weak : to_cancel) {
      if (auto child = weak.lock()) child->cancel();
    }
  }

  bool isCancelled() {
    std::lock_guard<std::mutex> lock(mu);
    return cancelled;
  }
};

Context Context::child(std::optional<Clock::time_point> deadline) const {
  auto state = std::make_shared<State>();
  if (state_ && state_->deadline && (!deadline || *state_->deadline < *deadline)) {
    deadline = state_->deadline;
  }
  state->deadline = deadline;
  if (state_) {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->cancelled) {
      state->cancelled = true;
    } else {
      // Drop links to children that are gone, so a long-lived parent with
      // many short-lived children does not grow without bound.
      std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
      state_->children.push_back(state);
    }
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
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait_until(lock, until, [&] { return state_->cancelled; });
  lock.unlock();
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
  std::unique_lock<std::mutex> lock(state_->callbacks_mu);
  if (state_->isCancelled()) {
    lock.unlock();
    callback();
    return nullptr;
  }
  // cancel() flips the flag before it takes callbacks_mu, and we hold
  // callbacks_mu, so a callback added here is sure to be run by it.
  const uint64_t id = state_->next_callback++;
  state_->callbacks.emplace(id, std::move(callback));
  std::weak_ptr<State> weak = state_;
  return std::make_shared<CallbackHandle>(
      [weak](uint64_t callback_id) {
        if (auto state = weak.lock()) {
          std::lock_guard<std::mutex> guard(state->callbacks_mu);
          state->callbacks.erase(callback_id);
        }
      },
      id);
}

}  // namespace base
