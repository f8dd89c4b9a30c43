// SPDX-License-Identifier: Apache-2.0

// For tests: makes writes fail on purpose, even for root, by lowering the
// process's file size limit for one scope. SIGXFSZ is ignored meanwhile so
// that a write past the limit fails with EFBIG instead of ending the process.

#ifndef QARV_TESTS_SUPPORT_SCOPED_FILE_SIZE_LIMIT_H_
#define QARV_TESTS_SUPPORT_SCOPED_FILE_SIZE_LIMIT_H_

#include <signal.h>
#include <sys/resource.h>

namespace testsupport {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_SCOPED_FILE_SIZE_LIMIT_H_
