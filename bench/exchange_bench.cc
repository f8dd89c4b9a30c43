// SPDX-License-Identifier: Apache-2.0

// Ingest and send figures of the real program.
//
// Ingest: a node B is started; a peer key is stored at B, and tokens signed
// with it beforehand are posted to B's /qarv over keep-alive TLS connections,
// so that every frame is verified ("valid"). Printed: frames/s with p50 and
// p99 latency, next to the machine's own ES384 verify capacity measured in
// the same run with `openssl speed -multi <cores> ecdsap384` between
// seconds of ingest.
// Bare requests: GET /api/identity on as many connections, for what a request
// costs besides its verification, and the ceiling that puts on ingest.
// Send: a node A sends to B through /api/send; A signs, B verifies.
// Printed: frames/s with p50 and p99 latency.
//
// Also printed: the nodes' CPU per frame and their threads. $QARVNODE names
// another build of the program to measure (an older one, to compare with).
//
// Usage: bench_exchange [seconds per phase (5)] [connections (4)]

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_writer.h"
#include "jws/jws.h"
#include "node_process.h"
#include "tests/support/loopback_port.h"
#include "tests/support/ping_message.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Connection;
using bench::Node;
const std::string kPing = testsupport::PingMessage();

struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long failures = 0;
};

// Runs `exchange` on `connections` threads for `seconds` of load; each call
// returns whether it succeeded. With `between`, the load runs in slices of a
// second, and between two slices the clients wait while `between` runs: a
// figure taken there sees the machine as the load saw it, which matters where
// other work on the machine comes and goes within seconds.
template <class MakeWorker>
Figures load(int connections, int seconds, MakeWorker make_worker,
             const std::function<void()>& between = nullptr) {
  std::vector<std::vector<double>> latencies(connections);
  std::vector<long> failures(connections, 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> running{true};
  std::mutex gate;
  std::condition_variable gate_changed;
  int waiting = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      auto exchange = make_worker(i);
      while (!stop.load()) {
        if (!running.load()) {
          std::unique_lock<std::mutex> lock(gate);
          ++waiting;
          gate_changed.notify_all();
          gate_changed.wait(lock, [&] { return running.load() || stop.load(); });
          --waiting;
          continue;
        }
        const auto before = Clock::now();
        const bool ok = exchange();
        const std::chrono::duration<double, std::milli> took = Clock::now() - before;
        if (ok) {
          latencies[i].push_back(took.count());
        } else {
          ++failures[i];
        }
      }
    });
  }
  std::chrono::duration<double> elapsed{};
  const int slices = between ? std::max(1, seconds) : 1;
  for (int slice = 0; slice < slices; ++slice) {
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds / slices));
    if (slice + 1 == slices) {
      stop = true;
      for (std::thread& thread : threads) thread.join();
      elapsed += Clock::now() - started;
      break;
    }
    {
      std::unique_lock<std::mutex> lock(gate);
      running = false;
      gate_changed.wait(lock, [&] { return waiting == connections; });
    }
    elapsed += Clock::now() - started;
    between();
    {
      std::lock_guard<std::mutex> lock(gate);
      running = true;
    }
    gate_changed.notify_all();
  }

  std::vector<double> all;
  Figures figures;
  for (int i = 0; i < connections; ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    figures.failures += failures[i];
  }
  if (all.empty()) return figures;
  std::sort(all.begin(), all.end());
  figures.per_second = all.size() / elapsed.count();
  figures.p50_ms = all[all.size() / 2];
  figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return figures;
}

void print(const char* what, const Figures& figures, const char* unit = "frames") {
  std::printf("%-8s %9.1f %s/s   p50 %7.2f ms   p99 %7.2f ms   failures %ld\n", what,
              figures.per_second, unit, figures.p50_ms, figures.p99_ms, figures.failures);
}

// The CPU the nodes used over a phase, per frame, and their threads at its
// end: on a machine shared with other work the rates follow the CPU the
// nodes are given, the CPU per frame does not.
struct Usage {
  std::vector<const Node*> nodes;
  double before = 0;
  double load_before = bench::OwnCpuSeconds();

  explicit Usage(std::vector<const Node*> measured) : nodes(std::move(measured)) {
    for (const Node* node : nodes) before += node->CpuSeconds();
  }
  // Prints the figures; returns the CPU per frame of the nodes and of this
  // program's clients together, in milliseconds.
  double Print(const char* what, const Figures& figures, double seconds,
               const char* unit = "frame") const {
    double used = -before;
    std::string threads;
    for (const Node* node : nodes) {
      used += node->CpuSeconds();
      threads += (threads.empty() ? "" : " + ") + std::to_string(node->Threads());
    }
    const double load = bench::OwnCpuSeconds() - load_before;
    const double frames = std::max(1.0, figures.per_second * seconds);
    std::printf("%-8s CPU per %s: nodes %.3f ms, load %.3f ms; nodes used %.2f cores; "
                "threads %s\n",
                what, unit, 1e3 * used / frames, 1e3 * load / frames, used / seconds,
                threads.c_str());
    return 1e3 * (used + load) / frames;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 4;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string root = (std::filesystem::temp_directory_path() /
                            ("bench-exchange-" + std::to_string(::getpid())))
                               .string();
  std::filesystem::create_directories(root);

  auto b_node = std::make_unique<Node>(root + "/b", testsupport::FreeLoopbackPort(), "TMH");
  auto a_node = std::make_unique<Node>(root + "/a", testsupport::FreeLoopbackPort(), "CSU");
  const Node& a = *a_node;
  const Node& b = *b_node;
  if (!bench::AwaitServing(b.port()) || !bench::AwaitServing(a.port())) {
    std::fprintf(stderr, "bench_exchange: the nodes did not start\n");
    return 1;
  }

  // The load's peer, with its key stored at B so that every frame verifies.
  jws::PrivateKey key = *jws::GenerateKey();
  const std::string kid = *jws::Kid(key.Public());
  const std::string pem = *jws::EncodePublicKeyPEM(key.Public());
  {
    base::JsonWriter peer;
    peer.BeginObject()
        .Key("name").String("load")
        .Key("address").String("load.bench:9")
        .Key("public_key_pem").String(pem)
        .EndObject();
    Connection admin(b.port());
    if (admin.Call("PUT", "/api/peers", peer.str()) != 200) {
      std::fprintf(stderr, "bench_exchange: could not store the load's key\n");
      return 1;
    }
  }
  std::vector<std::string> tokens;
  for (int i = 0; i < 64; ++i) tokens.push_back(*jws::Sign(kPing, key, kid));

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("exchange benchmark: %d s per phase, %d connections, %u cores, %s\n", seconds,
              connections, cores, bench::NodeProgram().c_str());

  // The machine's capacity is taken before, between and after seconds of
  // ingest: on a machine shared with other work it drifts within seconds, and
  // one figure taken after a whole phase of ingest put the ratio anywhere from
  // 60% to 89% in runs minutes apart.
  std::vector<double> capacities;
  std::vector<double> verify_cpu_ms;
  const auto measure_capacity = [&] {
    capacities.push_back(bench::OpensslVerifyRate(cores, 1));
    verify_cpu_ms.push_back(1e3 / std::max(1.0, bench::OpensslVerifyRate(0, 1)));
  };
  measure_capacity();
  const Usage ingest_usage({&b});
  const Figures ingest = load(
      connections, seconds,
      [&](int i) {
        auto connection = std::make_shared<Connection>(b.port());
        connection->SetHeaders({"Content-Type: application/jwt", "X-QARV-From: load.bench:9",
                                "X-QARV-Node: CSU / LOAD"});
        auto next = std::make_shared<size_t>(i);
        return [connection, next, &tokens] {
          return connection->Call("POST", "/qarv", tokens[(*next)++ % tokens.size()]) == 202;
        };
      },
      measure_capacity);
  print("ingest", ingest);
  const double ingest_cpu_ms = ingest_usage.Print("ingest", ingest, seconds);
  measure_capacity();
  {
    // Every frame must have been verified for the figure to mean anything.
    std::string newest;
    Connection(b.port()).Call("GET", "/api/frames?limit=1", "", {}, &newest);
    const bool valid = newest.find("\"verification\":\"valid\"") != std::string::npos;
    std::printf("ingested frames verify as %s\n", valid ? "valid" : "NOT valid");
  }

  const auto mean = [](const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) sum += value;
    return values.empty() ? 0 : sum / values.size();
  };
  const auto [lowest, highest] = std::minmax_element(capacities.begin(), capacities.end());
  const double capacity = mean(capacities);
  std::printf("openssl  %9.1f verify/s (ecdsap384, %u processes; mean of %zu runs of a second "
              "around the ingest slices, %.1f to %.1f)\n",
              capacity, cores, capacities.size(), *lowest, *highest);
  if (capacity > 0) {
    std::printf("ingest is %.0f%% of the verify capacity (target: at least 80%%)\n",
                100 * ingest.per_second / capacity);
  }
  // Other work on the machine moves both rates above, not always alike; the
  // CPU each takes per verification moves less. With every core the node's,
  // ingest would reach `cores` frames per CPU per frame (node and clients),
  // openssl `cores` verifications per CPU per verification.
  const double verify_ms = mean(verify_cpu_ms);
  std::printf("openssl  %9.3f ms of CPU per verify (one process, mean of as many runs); ingest by "
              "CPU: %.0f%% of the verify capacity\n",
              verify_ms, 100 * verify_ms / ingest_cpu_ms);

  // What a request costs that needs no signature checked: TLS, TCP, HTTP and
  // the clients, with nothing else. Ingest pays it for every frame on top of
  // the verification, which bounds how close ingest can come to openssl's
  // rate on this machine whatever the node does with a frame.
  const Usage bare_usage({&b});
  const Figures bare = load(connections, seconds, [&](int) {
    auto connection = std::make_shared<Connection>(b.port());
    return [connection] { return connection->Call("GET", "/api/identity", "") == 200; };
  });
  print("identity", bare, "requests");
  const double bare_cpu_ms = bare_usage.Print("identity", bare, seconds, "request");
  if (capacity > 0) {
    const double capacity_verify_ms = 1e3 * cores / capacity;
    std::printf("a node that only verified and answered would reach at most %.0f%% of the verify "
                "capacity (%.3f ms per verify at openssl's rate, %.3f ms per bare request)\n",
                100 * capacity_verify_ms / (capacity_verify_ms + bare_cpu_ms), capacity_verify_ms,
                bare_cpu_ms);
  }

  const std::string send_body = "{\"peer\":\"localhost:" + std::to_string(b.port()) +
                                "\",\"message\":" + kPing + "}";
  const Usage send_usage({&a, &b});
  const Figures send = load(connections, seconds, [&](int) {
    auto connection = std::make_shared<Connection>(a.port());
    connection->SetHeaders({"Content-Type: application/json"});
    return [connection, &send_body] {
      std::string body;
      return connection->Call("POST", "/api/send", send_body, {}, &body) == 200 &&
             body.find("\"ok\":true") != std::string::npos;
    };
  });
  print("send", send);
  send_usage.Print("send", send, seconds);
  if (ingest.per_second > 0) {
    std::printf("send is %.0f%% of the ingest rate (target: at least 50%%)\n",
                100 * send.per_second / ingest.per_second);
  }

  a_node.reset();
  b_node.reset();
  std::filesystem::remove_all(root);
  curl_global_cleanup();
  return 0;
}
