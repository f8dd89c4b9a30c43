// SPDX-License-Identifier: Apache-2.0

// A file descriptor that closes itself, so that no return path leaks one.

#ifndef QARV_BASE_OWNED_FD_H_
#define QARV_BASE_OWNED_FD_H_

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace base {

class OwnedFd {
 public:
  OwnedFd() = default;
  // Takes `fd`; -1 holds nothing.
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() { Close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the descriptor now, for writers that must hear of a failed
  // close: the errno of close(2), or 0 (also when nothing was held).
  int Close() {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace base

#endif  // QARV_BASE_OWNED_FD_H_
