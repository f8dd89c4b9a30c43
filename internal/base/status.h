// SPDX-License-Identifier: Apache-2.0

// Errors as values.
//
// A Status is either ok or carries a message. Context is added in front of the
// message, joined by ": ", so "frames: open <path>: <cause>" keeps its cause.
// A Status may also carry the identity of a sentinel error (a fixed, named
// condition such as a malformed token); that identity survives any number of
// wraps, so callers test for the condition with Is() instead of comparing text.

#ifndef QARV_BASE_STATUS_H_
#define QARV_BASE_STATUS_H_

#include <memory>
#include <string>
#include <string_view>

namespace base {

// A named error condition. Define each one once, at namespace scope, and
// compare by identity: `inline const base::Sentinel kErrFoo{"pkg: foo"};`
struct Sentinel {
  std::string_view text;
};

// Set by the file helpers when a path does not exist (ENOENT), so that
// callers can tell absence from every other failure.
extern const Sentinel kErrNotExist;

class Status {
 public:
  // Ok.
  Status() = default;

  static Status Ok() { return Status(); }
  // An error with this message and no sentinel.
  static Status Error(std::string message);
  // The sentinel itself: its text, its identity.
  static Status Of(const Sentinel& sentinel);
  // An error for a failed system call: "<context>: <strerror(errnum)>",
  // carrying kErrNotExist for ENOENT.
  static Status FromErrno(std::string_view context, int errnum);

  bool ok() const { return rep_ == nullptr; }
  // Empty when ok.
  const std::string& message() const;

  // "<context>: <message>", keeping the sentinel. Wrapping ok gives ok.
  Status Wrap(std::string_view context) const;
  // A different message that keeps this error as its cause (its sentinel),
  // for forms where the cause is not a plain suffix ("%w, got %q").
  Status WithMessage(std::string message) const;

  // True when this error, or any error it wraps, is `sentinel`.
  bool Is(const Sentinel& sentinel) const;

 private:
  struct Rep {
    std::string message;
    const Sentinel* sentinel = nullptr;
  };
  explicit Status(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  std::shared_ptr<const Rep> rep_;  // null when ok; immutable, so shared
};

}  // namespace base

#endif  // QARV_BASE_STATUS_H_
