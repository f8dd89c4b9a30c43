// SPDX-License-Identifier: Apache-2.0

#include "base/status.h"

#include <cerrno>
#include <cstring>

namespace base {

// Is() compares addresses, so this single object is the identity every ENOENT error carries.
const Sentinel kErrNotExist{"file does not exist"};

namespace {
// Static so that message() can return a reference even for an ok Status.
const std::string kEmpty;
}  // namespace

Status Status::Error(std::string message) {
  return Status(std::make_shared<const Rep>(Rep{std::move(message), nullptr}));
}

Status Status::Of(const Sentinel& sentinel) {
  // Keeps both the text and the address of `sentinel`; the address is what Is() matches.
  return Status(std::make_shared<const Rep>(Rep{std::string(sentinel.text), &sentinel}));
}

Status Status::FromErrno(std::string_view context, int errnum) {
  std::string message(context);
  message += ": ";
  message += std::strerror(errnum);
  // Only ENOENT gets a sentinel; every other errno yields a plain error.
  return Status(std::make_shared<const Rep>(
      Rep{std::move(message), errnum == ENOENT ? &kErrNotExist : nullptr}));
}

const std::string& Status::message() const { return rep_ ? rep_->message : kEmpty; }

Status Status::Wrap(std::string_view context) const {
  // Wrapping ok returns ok unchanged, so callers may wrap without testing first.
  if (ok()) return *this;
  std::string message(context);
  message += ": ";
  message += rep_->message;
  return WithMessage(std::move(message));
}

Status Status::WithMessage(std::string message) const {
  // Keeps the sentinel pointer. Called on an ok Status, it yields an error that has the new
  // message and no sentinel.
  return Status(std::make_shared<const Rep>(
      Rep{std::move(message), rep_ ? rep_->sentinel : nullptr}));
}

bool Status::Is(const Sentinel& sentinel) const {
  // Pointer equality: two sentinels with the same text are still different conditions.
  return rep_ != nullptr && rep_->sentinel == &sentinel;
}

}  // namespace base
