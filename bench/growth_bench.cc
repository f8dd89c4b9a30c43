// SPDX-License-Identifier: Apache-2.0

// What floods from outside cost a running node: memory and restart time
// after large frames, the ingest rate while thousands of distinct senders are
// learned, and the time and memory of re-verification over large frames.
//
// Runs a qarvnode binary (this build's, or the one given, so that an older
// build can be measured the same way) in a temporary directory on a free
// port:
//   frames    posts <count> signed tokens of about 1 MiB from one peer, then
//             prints the node's resident memory (now and at its peak), the
//             log's size, and the time and memory of a restart that replays
//             the log.
//   peers     posts small signed tokens, each from another X-QARV-From, and
//             prints the ingest rate per block of 1,000 senders and the size
//             of the peer file; stops after <count> senders or 120 s.
//   labels    the same, each sender announcing a node label (X-QARV-Node) of
//             60,000 characters, in blocks of 100 senders; then as many
//             frames again from the same senders.
//   reverify  stores <count> large frames, then times one PUT /api/peers that
//             turns all of them "valid", and eight at once, with the node's
//             peak memory during each.
//   search    stores <count> frames of 700 KB, then times a search of the
//             frame list for 601 characters that the messages nearly hold
//             (the worst case of a search that compares character by
//             character), beside the round trips of a peer's pings at /qarv
//             during it and with nothing else running.
//
// Usage: bench_growth frames|peers|labels|reverify|search [count] [qarvnode path]

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_writer.h"
#include "jws/jws.h"
#include "node_process.h"
#include "tests/support/loopback_port.h"
#include "tests/support/spawn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::Connection;

// Large frames and re-verification take their time.
constexpr std::chrono::seconds kCallTimeout{120};

// A node run by the benchmark, its log discarded.
class Node {
 public:
  Node(const std::string& program, const std::string& dir, int port,
       std::vector<std::string> extra = {})
      : port_(port) {
    std::vector<std::string> args = {"--data-dir", dir, "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = testsupport::Spawn(program, args, {.stderr_path = "/dev/null"});
  }
  ~Node() { Stop(SIGKILL); }

  // Seconds until the node answers, or a negative number when it does not.
  double AwaitServing() {
    const Clock::time_point start = Clock::now();
    Connection probe(port_, kCallTimeout);
    for (int i = 0; i < 3000; ++i) {
      if (probe.Call("GET", "/api/identity", "") == 200) return secondsSince(start);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void Stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // "VmRSS" or "VmHWM" of the node, in MiB.
  double Memory(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024;
    }
    return 0;
  }
  // Starts the peak memory afresh at what is resident now.
  void ResetPeak() const {
    std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
  }
  int port() const { return port_; }
  double CpuSeconds() const { return bench::CpuSecondsOf(pid_); }

 private:
  pid_t pid_ = -1;
  int port_;
};

struct PeerKey {
  jws::PrivateKey key = *jws::GenerateKey();
  std::string kid = *jws::Kid(key.Public());
  std::string pem = *jws::EncodePublicKeyPEM(key.Public());
};

// A token of about 1 MiB: the largest body a node takes holds a payload of
// three quarters of it.
std::string largeToken(const PeerKey& peer, int n) {
  const std::string payload = R"({"head":{"record_type":"bulk","record_direction":"request"},)"
                              R"("n":)" + std::to_string(n) + R"(,"pad":")" +
                              std::string(760 * 1024, 'x') + "\"}";
  return *jws::Sign(payload, peer.key, peer.kid);
}

std::string peerBody(const std::string& name, const std::string& address,
                     const std::string& pem) {
  base::JsonWriter json;
  json.BeginObject().Key("name").String(name).Key("address").String(address);
  json.Key("public_key_pem").String(pem).EndObject();
  return json.Take();
}

bool hasOption(const std::string& program, const std::string& option) {
  const std::string command = program + " -h 2>&1";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  char line[1024];
  while (pipe && fgets(line, sizeof line, pipe.get()) != nullptr) {
    if (std::string(line).find("--" + option + " ") != std::string::npos) return true;
  }
  return false;
}

// The options that leave room for every frame in memory, where the program
// has the option.
std::vector<std::string> roomForEveryFrame(const std::string& program) {
  if (!hasOption(program, "frame-memory")) return {};
  return {"--frame-memory", "4096"};
}

// Posts `count` large frames from "bulk.bench:9" over two connections.
void postLargeFrames(const Node& node, const PeerKey& peer, int count) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 8; ++i) tokens.push_back(largeToken(peer, i));
  std::atomic<int> next{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      Connection connection(node.port(), kCallTimeout);
      for (int i; (i = next++) < count;) {
        const long status = connection.Call("POST", "/qarv", tokens[i % tokens.size()],
                                            {"X-QARV-From: bulk.bench:9"});
        if (status != 202) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (refused > 0) std::printf("  %d of %d frames were not answered 202\n", refused.load(), count);
}

int framesPhase(const std::string& program, const std::string& root, int count) {
  const std::string dir = root + "/frames";
  const int port = testsupport::FreeLoopbackPort();
  PeerKey peer;
  double replay_seconds = 0;
  {
    Node node(program, dir, port);
    if (node.AwaitServing() < 0) return 1;
    const double before = node.Memory("VmRSS");
    const Clock::time_point start = Clock::now();
    postLargeFrames(node, peer, count);
    std::printf("frames: %d tokens of %.2f MiB posted in %.1f s\n", count,
                largeToken(peer, 0).size() / 1048576.0, secondsSince(start));
    std::printf("  node memory: %.0f MiB before, %.0f MiB after, peak %.0f MiB\n", before,
                node.Memory("VmRSS"), node.Memory("VmHWM"));
    std::printf("  frame log: %.0f MiB\n",
                fs::file_size(dir + "/qarv-frames.jsonl") / 1048576.0);
    node.Stop(SIGTERM);
  }
  Node node(program, dir, port);
  replay_seconds = node.AwaitServing();
  std::printf("  restart (default --log-tail 500): serving after %.1f s, memory %.0f MiB, "
              "peak %.0f MiB\n",
              replay_seconds, node.Memory("VmRSS"), node.Memory("VmHWM"));
  return 0;
}

// Posts a small token from each of `count` senders ("sender-<i>.bench:9"),
// each announcing `label` as its node label when that is not empty, and
// prints the rate per block of `block` senders. Stops after 120 s.
void postFromSenders(const Node& node, const std::string& token, int count, int block,
                     const std::string& label) {
  constexpr int kConnections = 4;
  const Clock::time_point start = Clock::now();
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::vector<Clock::time_point> block_done((count + block - 1) / block);
  std::atomic<int> finished{0};
  for (int t = 0; t < kConnections; ++t) {
    threads.emplace_back([&] {
      Connection connection(node.port(), kCallTimeout);
      for (int i; !stop && (i = next++) < count;) {
        std::vector<std::string> headers = {"X-QARV-From: sender-" + std::to_string(i) +
                                            ".bench:9"};
        if (!label.empty()) headers.push_back("X-QARV-Node: " + label);
        connection.Call("POST", "/qarv", token, headers);
        if (const int done = ++finished; done % block == 0) block_done[done / block - 1] = Clock::now();
        if (secondsSince(start) > 120) stop = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("  %d frames in %.1f s over %d connections\n", finished.load(), secondsSince(start),
              kConnections);
  Clock::time_point previous = start;
  for (int b = 0; b < finished / block; ++b) {
    const double took = std::chrono::duration<double>(block_done[b] - previous).count();
    std::printf("  senders %5d-%5d: %7.1f frames/s, %6.2f ms a frame\n", b * block + 1,
                (b + 1) * block, block / took, took * 1e3 / block);
    previous = block_done[b];
  }
}

int peersPhase(const std::string& program, const std::string& root, int count, bool labels) {
  const std::string dir = root + "/peers";
  Node node(program, dir, testsupport::FreeLoopbackPort());
  if (node.AwaitServing() < 0) return 1;
  PeerKey peer;
  const std::string token = *jws::Sign(R"({"head":{"record_type":"ping"}})", peer.key, peer.kid);
  const std::string label = labels ? std::string(60000, 'L') : "";
  const int block = labels || count < 4000 ? 100 : 1000;
  std::printf("%s: distinct senders%s\n", labels ? "labels" : "peers",
              labels ? ", each announcing a node label of 60,000 characters" : "");
  postFromSenders(node, token, count, block, label);
  std::printf("  peer file: %.0f KiB\n", fs::file_size(dir + "/qarv-peers.json") / 1024.0);
  if (labels) {
    std::printf("the same senders again\n");
    postFromSenders(node, token, count, block, label);
    std::printf("  peer file: %.0f KiB\n", fs::file_size(dir + "/qarv-peers.json") / 1024.0);
  }
  node.Stop(SIGTERM);
  return 0;
}

int reverifyPhase(const std::string& program, const std::string& root, int count) {
  const std::string dir = root + "/reverify";
  Node node(program, dir, testsupport::FreeLoopbackPort(), roomForEveryFrame(program));
  if (node.AwaitServing() < 0) return 1;
  PeerKey peer;
  postLargeFrames(node, peer, count);
  Connection admin(node.port(), kCallTimeout);
  std::printf("reverify: %d frames of about 1 MiB held, node memory %.0f MiB\n", count,
              node.Memory("VmRSS"));

  node.ResetPeak();
  const double resident = node.Memory("VmRSS");
  Clock::time_point start = Clock::now();
  const long status = admin.Call("PUT", "/api/peers", peerBody("bulk", "bulk.bench:9", peer.pem),
                                 {"Content-Type: application/json"});
  std::printf("  one save (%ld): %.2f s, peak memory %.0f MiB above resident\n", status,
              secondsSince(start), node.Memory("VmHWM") - resident);

  node.ResetPeak();
  const double resident_again = node.Memory("VmRSS");
  start = Clock::now();
  std::vector<std::thread> savers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    savers.emplace_back([&, i] {
      Connection connection(node.port(), kCallTimeout);
      // Each save changes the key, so that every run changes every verdict.
      PeerKey other;
      const std::string& pem = i % 2 == 0 ? other.pem : peer.pem;
      if (connection.Call("PUT", "/api/peers", peerBody("bulk", "bulk.bench:9", pem),
                          {"Content-Type: application/json"}) == 200) {
        ++ok;
      }
    });
  }
  for (std::thread& saver : savers) saver.join();
  std::printf("  eight saves at once (%d answered 200): %.2f s, peak memory %.0f MiB above "
              "resident\n",
              ok.load(), secondsSince(start), node.Memory("VmHWM") - resident_again);
  return 0;
}

// "n=<count>  p50 <ms>  max <ms>" of round trips in seconds.
std::string roundTrips(std::vector<double> seconds) {
  if (seconds.empty()) return "n=0";
  std::sort(seconds.begin(), seconds.end());
  char line[128];
  std::snprintf(line, sizeof line, "n=%zu  p50 %.1f ms  max %.1f ms", seconds.size(),
                seconds[seconds.size() / 2] * 1e3, seconds.back() * 1e3);
  return line;
}

int searchPhase(const std::string& program, const std::string& root, int count) {
  const std::string dir = root + "/search";
  Node node(program, dir, testsupport::FreeLoopbackPort(), roomForEveryFrame(program));
  if (node.AwaitServing() < 0) return 1;
  PeerKey peer;
  constexpr size_t kText = 700 * 1000;
  const std::string large = *jws::Sign(
      R"({"head":{"record_type":"ping","record_direction":"request"},"record":{"ping":")" +
          std::string(kText, 'a') + R"("}})",
      peer.key, peer.kid);
  Connection poster(node.port(), kCallTimeout);
  for (int i = 0; i < count; ++i) {
    if (poster.Call("POST", "/qarv", large, {"X-QARV-From: bulk.bench:9"}) != 202) {
      std::printf("  a frame was not answered 202\n");
    }
  }
  std::printf("search: %d frames of %.0f KB held, node memory %.0f MiB\n", count,
              large.size() / 1000.0, node.Memory("VmRSS"));

  const std::string ping = *jws::Sign(R"({"head":{"record_type":"ping"}})", peer.key, peer.kid);
  Connection pinger(node.port(), kCallTimeout);
  const auto pingOnce = [&] {
    const Clock::time_point start = Clock::now();
    pinger.Call("POST", "/qarv", ping, {"X-QARV-From: pinger.bench:9"});
    return secondsSince(start);
  };
  std::vector<double> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(pingOnce());

  // 600 characters the messages hold, then one they do not.
  const std::string target = "/api/frames?limit=50&search=" + std::string(600, 'a') + "b";
  Connection alone(node.port(), kCallTimeout);
  const Clock::time_point alone_start = Clock::now();
  const double cpu_start = node.CpuSeconds();
  const long alone_status = alone.Call("GET", target, "");
  std::printf("  search for 601 characters, nothing else running (%ld): %.3f s, node CPU %.2f s\n",
              alone_status, secondsSince(alone_start), node.CpuSeconds() - cpu_start);
  std::atomic<bool> searching{true};
  double search_seconds = 0;
  long search_status = 0;
  std::thread searcher([&] {
    Connection connection(node.port(), kCallTimeout);
    const Clock::time_point start = Clock::now();
    search_status = connection.Call("GET", target, "");
    search_seconds = secondsSince(start);
    searching = false;
  });
  std::vector<double> during;
  while (searching) during.push_back(pingOnce());
  searcher.join();
  std::printf("  the same search, a peer pinging (%ld): %.3f s\n", search_status, search_seconds);
  std::printf("  a peer's ping, nothing else running: %s\n", roundTrips(idle).c_str());
  std::printf("  a peer's ping, during the search:    %s\n", roundTrips(during).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string phase = argc > 1 ? argv[1] : "";
  const std::string program = argc > 3 ? argv[3] : QARVNODE_PATH;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string root =
      (fs::temp_directory_path() / ("bench-growth-" + std::to_string(::getpid()))).string();
  fs::create_directories(root);
  int status = 2;
  if (phase == "frames") {
    status = framesPhase(program, root, argc > 2 ? std::atoi(argv[2]) : 300);
  } else if (phase == "peers" || phase == "labels") {
    const int fallback = phase == "peers" ? 20000 : 400;
    status = peersPhase(program, root, argc > 2 ? std::atoi(argv[2]) : fallback,
                        phase == "labels");
  } else if (phase == "reverify") {
    status = reverifyPhase(program, root, argc > 2 ? std::atoi(argv[2]) : 300);
  } else if (phase == "search") {
    status = searchPhase(program, root, argc > 2 ? std::atoi(argv[2]) : 40);
  } else {
    std::fprintf(stderr,
                 "usage: bench_growth frames|peers|labels|reverify|search [count] [qarvnode path]\n");
  }
  if (status == 1) std::fprintf(stderr, "bench_growth: the node did not start\n");
  fs::remove_all(root);
  curl_global_cleanup();
  return status;
}
