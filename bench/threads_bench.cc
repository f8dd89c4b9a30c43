// SPDX-License-Identifier: Apache-2.0

// The node's thread count under load that waits: open event streams and
// deliveries to a peer that never answers. A node whose threads grow with
// such load runs out of them (or of memory) long before it runs out of
// cores.
//
// A node is started; the benchmark prints its threads idle, then with 100
// and with 1,000 event streams open (streams beyond the node's cap are
// answered 503; the benchmark counts both), then while 1,000 sends to a peer
// that takes the connection but never answers are under way. $QARVNODE
// names another build of the program to measure (an older one, to compare
// with).
//
// Usage: bench_threads [streams (1000)] [deliveries (1000)]

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "node_process.h"
#include "tests/support/loopback_port.h"
#include "tests/support/ping_message.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Many requests to one node at once, each on a connection of its own,
// driven by one curl multi handle on this thread.
class Crowd {
 public:
  Crowd() : multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 4096L);
  }
  ~Crowd() {
    for (Request& request : requests_) {
      curl_multi_remove_handle(multi_, request.easy);
      curl_easy_cleanup(request.easy);
      curl_slist_free_all(request.headers);
    }
    curl_multi_cleanup(multi_);
  }

  // Adds `count` requests; `body` empty for GET.
  void Add(int count, const std::string& url, const std::string& body) {
    bodies_.push_back(body);
    const std::string& kept = bodies_.back();
    for (int i = 0; i < count; ++i) {
      Request& request = requests_.emplace_back();
      request.easy = curl_easy_init();
      curl_easy_setopt(request.easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(request.easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(request.easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(request.easy, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(request.easy, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(request.easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(request.easy, CURLOPT_WRITEFUNCTION, bench::discard);
      if (!kept.empty()) {
        request.headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(request.easy, CURLOPT_HTTPHEADER, request.headers);
        curl_easy_setopt(request.easy, CURLOPT_POSTFIELDS, kept.c_str());
        curl_easy_setopt(request.easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(kept.size()));
      }
    }
    // Added only now: the vector no longer moves.
    for (size_t i = requests_.size() - count; i < requests_.size(); ++i) {
      curl_multi_add_handle(multi_, requests_[i].easy);
    }
  }

  // Drives the transfers for `duration`, or until `done` says so.
  template <class Done>
  void Run(Clock::duration duration, Done done) {
    const Clock::time_point end = Clock::now() + duration;
    int running = 0;
    while (Clock::now() < end) {
      curl_multi_perform(multi_, &running);
      if (done(*this)) return;
      curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
    }
  }

  // How many requests have had an answer's status so far, by status.
  void Statuses(int* ok, int* unavailable, int* other) const {
    *ok = *unavailable = *other = 0;
    for (const Request& request : requests_) {
      long status = 0;
      curl_easy_getinfo(request.easy, CURLINFO_RESPONSE_CODE, &status);
      if (status == 200) {
        ++*ok;
      } else if (status == 503) {
        ++*unavailable;
      } else if (status != 0) {
        ++*other;
      }
    }
  }

 private:
  struct Request {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
  };
  CURLM* multi_;
  std::vector<Request> requests_;
  std::vector<std::string> bodies_;
};

// A peer that takes connections into its listen queue and never answers.
class SilentPeer {
 public:
  SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size);
    ::listen(fd_, 4096);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

void raiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  const int streams = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int deliveries = argc > 2 ? std::atoi(argv[2]) : 1000;
  raiseDescriptorLimit();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string root = (std::filesystem::temp_directory_path() /
                            ("bench-threads-" + std::to_string(::getpid())))
                               .string();
  std::filesystem::create_directories(root);
  int failed = 0;
  {
    bench::Node node(root + "/a", testsupport::FreeLoopbackPort(), "CSU");
    if (!bench::AwaitServing(node.port())) {
      std::fprintf(stderr, "bench_threads: the node did not start\n");
      return 1;
    }
    const std::string base_url = "https://127.0.0.1:" + std::to_string(node.port());
    std::printf("threads benchmark: %s\n", bench::NodeProgram().c_str());
    std::printf("idle:                         %4d threads\n", node.Threads());

    for (const int wanted : {std::min(streams, 100), streams}) {
      Crowd crowd;
      crowd.Add(wanted, base_url + "/api/events", "");
      int ok = 0, unavailable = 0, other = 0;
      crowd.Run(60s, [&](const Crowd& c) {
        c.Statuses(&ok, &unavailable, &other);
        return ok + unavailable + other == wanted;
      });
      std::this_thread::sleep_for(500ms);
      std::printf("%4d event streams asked for: %4d threads; %d open, %d answered 503, %d other\n",
                  wanted, node.Threads(), ok, unavailable, other);
      if (ok + unavailable + other != wanted) ++failed;
    }
    std::this_thread::sleep_for(1s);

    SilentPeer silent;
    const std::string send = "{\"peer\":\"127.0.0.1:" + std::to_string(silent.port()) +
                             "\",\"message\":" + testsupport::PingMessage() + "}";
    Crowd crowd;
    crowd.Add(deliveries, base_url + "/api/send", send);
    int most = 0;
    crowd.Run(10s, [&](const Crowd&) {
      most = std::max(most, node.Threads());
      return false;
    });
    int ok = 0, unavailable = 0, other = 0;
    crowd.Statuses(&ok, &unavailable, &other);
    std::printf("%4d deliveries under way:     %4d threads at most over 10 s; %d answered so far\n",
                deliveries, most, ok + unavailable + other);
  }
  std::filesystem::remove_all(root);
  curl_global_cleanup();
  return failed == 0 ? 0 : 1;
}
