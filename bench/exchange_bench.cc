// Ingest and send figures of the real program.
//
// Ingest: a node B is started; a peer key is stored at B, and tokens signed
// with it beforehand are posted to B's /qarv over keep-alive TLS connections,
// so that every frame is verified ("valid"). Printed: frames/s with p50 and
// p99 latency, next to the machine's own ES384 verify capacity measured in
// the same run with `openssl speed -multi <cores> ecdsap384`.
// Send: a node A sends to B through /api/send; A signs, B verifies.
// Printed: frames/s with p50 and p99 latency.
//
// Usage: bench_exchange [seconds per phase (5)] [connections (4)]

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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_writer.h"
#include "base/loopback_port.h"
#include "base/spawn.h"
#include "httpapi/test_ping.h"
#include "jws/jws.h"

namespace {

using Clock = std::chrono::steady_clock;
using httpapi::testing::kPing;

// A node run by the benchmark, its log discarded; killed at the end.
class Node {
 public:
  Node(const std::string& dir, int port, const std::string& node_type) : port_(port) {
    pid_ = base::Spawn(QARVNODE_PATH,
                       {"--data-dir", dir, "--port", std::to_string(port), "--node-type", node_type},
                       {.stderr_path = "/dev/null"});
  }
  ~Node() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_;
};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One keep-alive HTTPS connection to a node.
class Connection {
 public:
  explicit Connection(int port) : port_(port), curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
  }
  ~Connection() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void SetHeaders(const std::vector<std::string>& headers) {
    for (const std::string& header : headers) headers_ = curl_slist_append(headers_, header.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  }

  // The status of one exchange, 0 when none arrived; the body in `body`
  // when given.
  long Call(const char* method, const std::string& path, const std::string& payload,
            std::string* body = nullptr) {
    const std::string url = "https://127.0.0.1:" + std::to_string(port_) + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, body ? collect : discard);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, body);
    if (curl_easy_perform(curl_) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  int port_;
  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

bool awaitServing(int port) {
  Connection probe(port);
  for (int i = 0; i < 300; ++i) {
    std::string body;
    if (probe.Call("GET", "/api/identity", "", &body) == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long failures = 0;
};

// Runs `exchange` on `connections` threads for `seconds`; each call returns
// whether it succeeded.
template <class MakeWorker>
Figures load(int connections, int seconds, MakeWorker make_worker) {
  std::vector<std::vector<double>> latencies(connections);
  std::vector<long> failures(connections, 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto started = Clock::now();
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      auto exchange = make_worker(i);
      while (!stop.load()) {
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
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  const std::chrono::duration<double> elapsed = Clock::now() - started;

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

// ES384 verifications per second of all cores, from `openssl speed`.
double opensslVerifyRate(unsigned cores) {
  const std::string command = "openssl speed -multi " + std::to_string(cores) +
                              " -seconds 3 ecdsap384 2>/dev/null";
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

void print(const char* what, const Figures& figures) {
  std::printf("%-8s %9.1f frames/s   p50 %7.2f ms   p99 %7.2f ms   failures %ld\n", what,
              figures.per_second, figures.p50_ms, figures.p99_ms, figures.failures);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 4;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string root = (std::filesystem::temp_directory_path() /
                            ("bench-exchange-" + std::to_string(::getpid())))
                               .string();
  std::filesystem::create_directories(root);

  auto b_node = std::make_unique<Node>(root + "/b", base::FreeLoopbackPort(), "TMH");
  auto a_node = std::make_unique<Node>(root + "/a", base::FreeLoopbackPort(), "CSU");
  const Node& a = *a_node;
  const Node& b = *b_node;
  if (!awaitServing(b.port()) || !awaitServing(a.port())) {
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
  std::printf("exchange benchmark: %d s per phase, %d connections, %u cores\n", seconds,
              connections, cores);

  const Figures ingest = load(connections, seconds, [&](int i) {
    auto connection = std::make_shared<Connection>(b.port());
    connection->SetHeaders({"Content-Type: application/jwt", "X-QARV-From: load.bench:9",
                            "X-QARV-Node: CSU / LOAD"});
    auto next = std::make_shared<size_t>(i);
    return [connection, next, &tokens] {
      return connection->Call("POST", "/qarv", tokens[(*next)++ % tokens.size()]) == 202;
    };
  });
  print("ingest", ingest);
  {
    // Every frame must have been verified for the figure to mean anything.
    std::string newest;
    Connection(b.port()).Call("GET", "/api/frames?limit=1", "", &newest);
    const bool valid = newest.find("\"verification\":\"valid\"") != std::string::npos;
    std::printf("ingested frames verify as %s\n", valid ? "valid" : "NOT valid");
  }

  const double capacity = opensslVerifyRate(cores);
  std::printf("openssl  %9.1f verify/s (ecdsap384, %u processes)\n", capacity, cores);
  if (capacity > 0) {
    std::printf("ingest is %.0f%% of the verify capacity (target: at least 75%%)\n",
                100 * ingest.per_second / capacity);
  }

  const std::string send_body = "{\"peer\":\"localhost:" + std::to_string(b.port()) +
                                "\",\"message\":" + kPing + "}";
  const Figures send = load(connections, seconds, [&](int) {
    auto connection = std::make_shared<Connection>(a.port());
    connection->SetHeaders({"Content-Type: application/json"});
    return [connection, &send_body] {
      std::string body;
      return connection->Call("POST", "/api/send", send_body, &body) == 200 &&
             body.find("\"ok\":true") != std::string::npos;
    };
  });
  print("send", send);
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
