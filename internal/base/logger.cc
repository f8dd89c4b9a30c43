// SPDX-License-Identifier: Apache-2.0

#include "base/logger.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace base {

namespace {

// write(2) may take only part of the line, so the loop resumes after what was written. An error or
// a zero return drops the rest silently.
void WriteToStderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n <= 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Logger::Logger() : sink_(WriteToStderr) {}

Logger::Logger(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void Logger::Print(std::string_view message) {
  // The prefix and line are built before the lock is taken, so only the sink call is serialised.
  const time_t now = std::time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  // The prefix is 20 characters ("YYYY/MM/DD HH:MM:SS "), well inside the 32-byte buffer; `n`
  // excludes the terminating NUL.
  const size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(message);
  // Adds a line feed only when `message` lacks one, so "x\n" and "x" log the same line.
  if (line.back() != '\n') line.push_back('\n');
  MutexLock lock(&mu_);
  sink_(line);
}

}  // namespace base
