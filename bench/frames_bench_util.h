// SPDX-License-Identifier: Apache-2.0

// Shared pieces of the frame store benchmarks: ping frames as the node
// stores them, a scratch directory, the clock and the resident set size.

#ifndef QARV_BENCH_FRAMES_BENCH_UTIL_H_
#define QARV_BENCH_FRAMES_BENCH_UTIL_H_

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/base64url.h"
#include "frames/frame.h"
#include "tests/support/ping_message.h"

namespace frames::bench {

// A compact JWS of the size an ES384 token of `payload` has: header, payload
// and a 96-byte signature, base64url-encoded.
inline std::string TokenFor(std::string_view payload) {
  return base::Base64UrlEncode(R"({"alg":"ES384","kid":"0123456789abcdef"})") + "." +
         base::Base64UrlEncode(payload) + "." + std::string(128, 'S');
}

// The n-th ping request this node received, or the response it sent to it.
inline Frame PingFrame(int n, bool response) {
  testsupport::PingHead request;
  request.record_pagination = std::to_string(n + 1);
  Frame frame;
  if (response) {
    frame.direction = "sent";
    frame.verification = "self";
    frame.payload = testsupport::PingMessage(request.Response(std::to_string(n + 1)), {request});
  } else {
    frame.direction = "received";
    frame.verification = "valid";
    frame.unread = true;
    frame.payload = testsupport::PingMessage(request);
  }
  frame.peer.address = "10.0.0." + std::to_string(n % 7) + ":8443";
  frame.jwt = TokenFor(frame.payload);
  return frame;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "frames-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace frames::bench

#endif  // QARV_BENCH_FRAMES_BENCH_UTIL_H_
