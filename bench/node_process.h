// SPDX-License-Identifier: Apache-2.0

// For the benchmarks that run the real program: a node as a child process,
// what it uses of the machine, a kept-alive HTTPS connection to it, and the
// machine's own ES384 verify rate.

#ifndef QARV_BENCH_NODE_PROCESS_H_
#define QARV_BENCH_NODE_PROCESS_H_

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawn.h"

namespace bench {

// The program to measure: $QARVNODE when set (an older build, to compare
// with), else the one built beside the benchmark.
inline std::string NodeProgram() {
  const char* chosen = std::getenv("QARVNODE");
  return chosen != nullptr && *chosen != '\0' ? chosen : QARVNODE_PATH;
}

// CPU seconds the process `pid` has used so far, user and system.
inline double CpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A node run by the benchmark, its log discarded; killed at the end.
class Node {
 public:
  Node(const std::string& dir, int port, const std::string& node_type) : port_(port) {
    pid_ = testsupport::Spawn(NodeProgram(),
                       {"--data-dir", dir, "--port", std::to_string(port), "--node-type", node_type},
                       {.stderr_path = "/dev/null"});
  }
  ~Node() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // CPU seconds the node has used so far, user and system.
  double CpuSeconds() const { return CpuSecondsOf(pid_); }

  // The node's threads now.
  int Threads() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int port_;
};

inline size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
inline size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One kept-alive HTTPS connection to a node. Every request goes without
// "Expect: 100-continue", so that a large body is not held back for a round
// trip the measurement would include.
class Connection {
 public:
  explicit Connection(int port, std::chrono::seconds timeout = std::chrono::seconds(30))
      : port_(port), curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  }
  ~Connection() { curl_easy_cleanup(curl_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Headers ("Name: value") sent with every request from now on.
  void SetHeaders(const std::vector<std::string>& headers) { headers_ = headers; }

  // The status of one exchange, 0 when none arrived, with `headers` besides
  // those set; the body in `body` when given.
  long Call(const char* method, const std::string& path, const std::string& payload,
            const std::vector<std::string>& headers = {}, std::string* body = nullptr) {
    curl_slist* list = nullptr;
    for (const std::string& header : headers_) list = curl_slist_append(list, header.c_str());
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    list = curl_slist_append(list, "Expect:");
    const std::string url = "https://127.0.0.1:" + std::to_string(port_) + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, body ? collect : discard);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, body);
    long status = 0;
    if (curl_easy_perform(curl_) == CURLE_OK) {
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_slist_free_all(list);
    return status;
  }

 private:
  int port_;
  CURL* curl_;
  std::vector<std::string> headers_;
};

// Whether the node on `port` answers within six seconds.
inline bool AwaitServing(int port) {
  Connection probe(port);
  for (int i = 0; i < 300; ++i) {
    std::string body;
    if (probe.Call("GET", "/api/identity", "", {}, &body) == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ES384 verifications per second from `openssl speed`: of all `cores` at
// once, by the wall clock (what the machine does), or with `cores` 0 of one
// process by its own CPU time (what a verification costs, whatever else runs
// beside it). openssl signs for `seconds`, then verifies for as long.
inline double OpensslVerifyRate(unsigned cores, int seconds) {
  const std::string command =
      (cores > 0 ? "openssl speed -multi " + std::to_string(cores) : std::string("openssl speed")) +
      " -seconds " + std::to_string(seconds) + " ecdsap384 2>/dev/null";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return 0;
  double rate = 0;
  char line[512];
  while (fgets(line, sizeof line, pipe.get()) != nullptr) {
    // " 384 bits ecdsa (nistp384)   0.0012s   0.0009s    833.3   1111.1"
    const std::string text = line;
    if (text.find("(nistp384)") == std::string::npos || text.find("bits ecdsa") == std::string::npos) {
      continue;
    }
    const size_t last = text.find_last_not_of(" \n");
    const size_t start = text.find_last_of(' ', last) + 1;
    rate = std::atof(text.substr(start, last + 1 - start).c_str());
  }
  return rate;
}

// CPU seconds this process has used so far, all its threads.
inline double OwnCpuSeconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return used.tv_sec + used.tv_nsec / 1e9;
}

}  // namespace bench

#endif  // QARV_BENCH_NODE_PROCESS_H_
