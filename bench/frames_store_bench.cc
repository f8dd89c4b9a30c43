// SPDX-License-Identifier: Apache-2.0

// Adds ping requests, then a response to each in shuffled order, and prints
// adds/s per window (flat as the store grows if Add is O(1) amortised),
// correlations/s, List latency and resident memory per stored frame.
//
// The first run appends to /dev/null, to show the store's own costs; the
// second appends to a log file, as the node does, and adds the cost of the
// page cache and writeback.
//
// Usage: bench_frames_store [pairs]   (default 100000, i.e. 200,000 frames)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "frames/frames.h"
#include "frames_bench_util.h"

namespace frames::bench {
namespace {

constexpr int kWindow = 20000;

// Adds `frames` and returns the seconds it took; counts linked responses.
double addAll(Store& store, std::vector<Frame>& frames, int& linked) {
  const auto start = std::chrono::steady_clock::now();
  for (Frame& frame : frames) {
    const Store::Added added = store.Add(std::move(frame));
    if (!added.status.ok()) {
      std::fprintf(stderr, "%s\n", added.status.message().c_str());
      std::exit(1);
    }
    if (!added.frame.in_reply_to.empty()) ++linked;
  }
  return SecondsSince(start);
}

template <typename Fn>
double microsPerCall(int calls, Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) fn();
  return SecondsSince(start) * 1e6 / calls;
}

int run(int pairs, const std::string& log_path, bool measure_memory) {
  std::printf("=== log: %s\n", log_path.c_str());
  const long rss_before = ResidentBytes();
  base::Result<std::unique_ptr<Store>> opened = Store::Open(log_path, 0);
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.status().message().c_str());
    return 1;
  }
  Store& store = **opened;

  std::vector<int> order(pairs);
  for (int i = 0; i < pairs; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));

  size_t message_bytes = 0;
  int linked = 0;
  double request_seconds = 0, response_seconds = 0;
  std::printf("frames stored   adds/s (window of %d)\n", kWindow);
  for (int phase = 0; phase < 2; ++phase) {
    const bool responses = phase == 1;
    for (int from = 0; from < pairs; from += kWindow) {
      const int to = std::min(pairs, from + kWindow);
      std::vector<Frame> window;
      window.reserve(to - from);
      for (int i = from; i < to; ++i) {
        window.push_back(PingFrame(responses ? order[i] : i, responses));
        message_bytes += window.back().jwt.size() + window.back().payload.size();
      }
      const int count = to - from;
      const double seconds = addAll(store, window, linked);
      (responses ? response_seconds : request_seconds) += seconds;
      std::printf("%13zu   %8.0f  (%s)\n", store.Len(), count / seconds,
                  responses ? "responses, each linked to its request" : "requests");
    }
  }
  const long rss_after = ResidentBytes();
  const size_t frames = store.Len();

  std::printf("\nrequests:     %.0f adds/s\n", pairs / request_seconds);
  std::printf("responses:    %.0f adds/s, %d of %d linked, %.0f correlations/s\n",
              pairs / response_seconds, linked, pairs, linked / response_seconds);

  if (!measure_memory) return linked == pairs ? 0 : 1;
  std::printf("\nList latency over %zu frames:\n", frames);
  std::printf("  List(\"\", \"\", 50):              %8.1f us\n",
              microsPerCall(2000, [&] { store.List("", "", 50); }));
  std::printf("  List(\"received\", \"\", 50):      %8.1f us\n",
              microsPerCall(2000, [&] { store.List("received", "", 50); }));
  std::printf("  List(\"\", \"10.0.0.3:8443\", 50): %8.1f us\n",
              microsPerCall(2000, [&] { store.List("", "10.0.0.3:8443", 50); }));
  std::printf("  UnreadCount():                 %8.3f us\n",
              microsPerCall(100000, [&] { store.UnreadCount(); }));

  const double per_frame = static_cast<double>(rss_after - rss_before) / frames;
  const double message_per_frame = static_cast<double>(message_bytes) / frames;
  std::printf("\nresident memory: %.0f bytes per frame; token + payload %.0f bytes per frame;"
              " ratio %.2f (target <= 2)\n",
              per_frame, message_per_frame, per_frame / message_per_frame);
  return linked == pairs ? 0 : 1;
}

}  // namespace
}  // namespace frames::bench

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (pairs < 1) {
    std::fprintf(stderr, "usage: %s [pairs]\n", argv[0]);
    return 2;
  }
  // Memory is measured in the first run only: the second reuses what the
  // first gave back to the allocator.
  int status = frames::bench::run(pairs, "/dev/null", /*measure_memory=*/true);
  frames::bench::ScratchDir dir;
  std::printf("\n");
  status |= frames::bench::run(pairs, base::JoinPath(dir.path(), "qarv-frames.jsonl"),
                               /*measure_memory=*/false);
  return status;
}
