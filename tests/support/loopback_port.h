// SPDX-License-Identifier: Apache-2.0

// For tests and benchmarks that start servers on loopback.

#ifndef QARV_TESTS_SUPPORT_LOOPBACK_PORT_H_
#define QARV_TESTS_SUPPORT_LOOPBACK_PORT_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// A port of 127.0.0.1 that was free a moment ago: bound, read back and
// released, so nothing listens on it until a caller does. 0 when the system
// gave none.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
  ::close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_LOOPBACK_PORT_H_
