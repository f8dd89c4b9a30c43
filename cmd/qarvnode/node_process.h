// SPDX-License-Identifier: Apache-2.0

// For the tests that run the built program: one run of it as a child
// process, its standard error in a file, and the helpers around it.

#ifndef QARV_CMD_QARVNODE_NODE_PROCESS_H_
#define QARV_CMD_QARVNODE_NODE_PROCESS_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_port.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace qarvnode_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port of 127.0.0.1 that was free a moment ago.
inline int freePort() {
  const int port = testsupport::FreeLoopbackPort();
  EXPECT_NE(port, 0) << "no free port on 127.0.0.1";
  return port;
}

// One run of the program with its standard error in a file. The destructor
// kills a node the test did not stop.
class Node {
 public:
  Node(const std::string& dir, std::vector<std::string> args) : log_(dir + ".stderr") {
    args.insert(args.begin(), {"--data-dir", dir});
    pid_ = testsupport::Spawn(QARVNODE_PATH, std::move(args), {.stderr_path = log_});
  }
  ~Node() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Log lines without their date and time.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(log_));
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return lines;
  }
  std::string Log() const { return slurp(log_); }

  // Waits up to `limit` for a log line that `match` accepts.
  bool AwaitLine(const std::function<bool(const std::string&)>& match,
                 std::chrono::milliseconds limit = 20s) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      for (const std::string& line : Lines()) {
        if (match(line)) return true;
      }
      if (Exited(0ms)) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Waits for the banner's closing line.
  bool AwaitServing() {
    return AwaitLine([](const std::string& line) {
      return line == "The certificate is self-signed, so the browser will warn once.";
    });
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // Whether the process ended within `limit`.
  bool Exited(std::chrono::milliseconds limit) {
    for (const auto end = Clock::now() + limit;;) {
      int wait_status = 0;
      if (!status_ && ::waitpid(pid_, &wait_status, WNOHANG) == pid_) status_ = wait_status;
      if (status_ || Clock::now() >= end) return status_.has_value();
      std::this_thread::sleep_for(10ms);
    }
  }
  // The exit status, or -1 when it did not exit normally within `limit`.
  int ExitStatus(std::chrono::milliseconds limit = 15s) {
    if (!Exited(limit)) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A fixture with a fresh temporary directory for the nodes of one test,
// removed afterwards.
class NodeDirTest : public ::testing::Test {
 protected:
  testsupport::TempDir temp_{"qarvnode"};
  const std::string root_ = temp_.path();
};

}  // namespace qarvnode_test

#endif  // QARV_CMD_QARVNODE_NODE_PROCESS_H_
