// SPDX-License-Identifier: Apache-2.0

// Context: a cancellation signal with an optional deadline, handed from the
// one who may give up on some work (a client that went away, a server
// shutting down, a time limit) to the code doing it.
//
// A Context is a cheap, copyable handle; copies share one state. A child made
// with WithCancel or WithDeadline is done when its parent is done, when it is
// cancelled itself, or when its own deadline passes. The default Context is
// never done. All operations are safe for concurrent use.

#ifndef QARV_BASE_CONTEXT_H_
#define QARV_BASE_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/status.h"

namespace base {

inline const Sentinel kErrCanceled{"context canceled"};
inline const Sentinel kErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never done, has no deadline.
  Context() = default;

  // A child that can be cancelled on its own with Cancel().
  Context WithCancel() const;
  // A child that is also done at `deadline` (or at the parent's deadline,
  // whichever comes first).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const {
    return WithDeadline(Clock::now() + timeout);
  }

  // Marks this context and all its children done with kErrCanceled. Has no
  // effect on the default Context, on the parent, or when already done.
  void Cancel() const;

  // Whether the context was cancelled or its deadline has passed.
  bool Done() const { return !Err().ok(); }
  // Ok while not done; kErrCanceled or kErrDeadlineExceeded after.
  Status Err() const;
  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or `timeout` has passed; returns Done().
  bool WaitFor(Clock::duration timeout) const;

  // Runs `callback` once when the context is cancelled (directly or through
  // an ancestor), on the cancelling thread; at once, on this thread, when it
  // already is. A passing deadline does not run it: code that waits on a
  // deadline must also wait with a time limit. The callback is dropped when
  // the returned handle is destroyed, so a callback never outlives what it
  // captures when the handle lives beside it.
  [[nodiscard]] std::shared_ptr<void> OnCancel(std::function<void()> callback) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Context child(std::optional<Clock::time_point> deadline) const;

  std::shared_ptr<State> state_;  // null for the default Context
};

}  // namespace base

#endif  // QARV_BASE_CONTEXT_H_
