// SPDX-License-Identifier: Apache-2.0

// The frame list on a full store: "GET /api/frames?limit=50" with 100,000
// frames from 50 peers, answered by the handler alone (no sockets) and over
// HTTPS on a kept-alive connection. Prints the latency percentiles; the
// target is a median under 5 ms.
//
// Also prints how long re-verification (run after every peer change) holds
// the frame store's read lock per received frame, which bounds how long a
// peer change may stall incoming frames on a store of that size.
//
// Usage: bench_api_frame_list [frames] [requests]

#include <curl/curl.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "tests/support/https_server.h"
#include "tests/support/test_node.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::PeerKey;
using testsupport::PingMessage;
using testsupport::TestNode;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread: on a machine shared with other work it shows
// what a request costs, where the wall clock also shows the waiting.
double threadCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void printPercentiles(const char* what, std::vector<double> millis) {
  std::sort(millis.begin(), millis.end());
  const auto at = [&](double q) { return millis[static_cast<size_t>(q * (millis.size() - 1))]; };
  std::printf("%-34s n=%zu  p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", what,
              millis.size(), at(0.5), at(0.9), at(0.99), millis.back());
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

int main(int argc, char** argv) {
  const int frame_count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 300;

  base::Result<std::unique_ptr<TestNode>> made = TestNode::Make();
  if (!made.ok()) {
    std::fprintf(stderr, "node: %s\n", made.status().message().c_str());
    return 1;
  }
  TestNode& node = **made;

  // One signed token serves every frame: the list never looks at it.
  const PeerKey key = PeerKey::Generate();
  const std::string payload = PingMessage();
  const std::string token = key.Sign(payload);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < frame_count; ++i) {
    node.AddReceived("", "peer-" + std::to_string(i % 50) + ":8443", token, payload);
  }
  std::printf("store: %d frames from 50 peers added in %.0f ms\n", frame_count,
              millisSince(start));

  std::vector<double> handler;
  std::vector<double> handler_cpu;
  size_t body_size = 0;
  for (int i = 0; i < requests; ++i) {
    start = Clock::now();
    const double cpu_start = threadCpuMillis();
    httpapi::Response reply = node.Serve("GET", "/api/frames?limit=50");
    handler_cpu.push_back(threadCpuMillis() - cpu_start);
    handler.push_back(millisSince(start));
    body_size = reply.body().size();
    if (reply.status() != 200) {
      std::fprintf(stderr, "frame list answered %d\n", reply.status());
      return 1;
    }
  }
  std::printf("answer: %zu bytes\n", body_size);
  printPercentiles("GET /api/frames?limit=50 handler", handler);
  printPercentiles("  the same, CPU time", handler_cpu);

  testsupport::ServedHttps served(node.identity.tls.cert_pem, node.identity.tls.key_pem,
                                  node.server->Handler());
  if (!served.status().ok()) {
    std::fprintf(stderr, "serve: %s\n", served.status().message().c_str());
    return 1;
  }
  const std::string url = "https://" + served.address() + "/api/frames?limit=50";
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_perform(curl);  // the handshake, outside the figures
  std::vector<double> https;
  for (int i = 0; i < requests; ++i) {
    start = Clock::now();
    if (curl_easy_perform(curl) != CURLE_OK) {
      std::fprintf(stderr, "request failed\n");
      return 1;
    }
    https.push_back(millisSince(start));
  }
  curl_easy_cleanup(curl);
  printPercentiles("GET /api/frames?limit=50 HTTPS", https);

  // Re-verification over a smaller store of frames that all verify; it
  // checks every received frame's signature under the frame store's lock.
  base::Result<std::unique_ptr<TestNode>> small_node = TestNode::Make();
  if (!small_node.ok()) return 1;
  TestNode& small = **small_node;
  const int reverified = std::min(frame_count, 2000);
  for (int i = 0; i < reverified; ++i) small.AddReceived("", "peer-b:8443", token, payload);
  base::JsonWriter peer;
  peer.BeginObject().Key("name").String("b").Key("address").String("peer-b:8443");
  peer.Key("public_key_pem").String(key.pem).EndObject();
  start = Clock::now();
  if (small.Serve("PUT", "/api/peers", peer.str()).status() != 200) return 1;
  const double took = millisSince(start);
  std::printf("reverify: %d received frames in %.0f ms (%.3f ms per frame)\n", reverified, took,
              took / reverified);
  return 0;
}
