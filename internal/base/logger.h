// SPDX-License-Identifier: Apache-2.0

// The node's one logger: every line starts with the local date and time as
// "YYYY/MM/DD HH:MM:SS " and goes to standard error (or to the sink a test
// gives). Lines from different threads never interleave.

#ifndef QARV_BASE_LOGGER_H_
#define QARV_BASE_LOGGER_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {

class Logger {
 public:
  // Writes to standard error.
  Logger();
  // Writes each finished line (prefix and final line feed included) to `sink`.
  explicit Logger(std::function<void(std::string_view line)> sink);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Logs one line; a trailing line feed in `message` is not doubled.
  void Print(std::string_view message);

 private:
  // Held while a line goes to the sink, so that lines never interleave.
  Mutex mu_;
  const std::function<void(std::string_view)> sink_;
};

}  // namespace base

#endif  // QARV_BASE_LOGGER_H_
