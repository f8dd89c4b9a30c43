// SPDX-License-Identifier: Apache-2.0

// Opens a frame store on a small and on a large log with the default tail
// and prints how long each open takes. Replay reads the tail from the end
// of the file, so the two should be close (target: within 2x).
//
// Usage: bench_frames_replay [large MiB]   (default 1024)
// The logs are fresh, so they are read from the page cache.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "frames/frames.h"
#include "frames_bench_util.h"

namespace frames::bench {
namespace {

// Writes a log of at least `bytes` bytes of ping frame lines.
void writeLog(const std::string& path, size_t bytes) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  size_t written = 0;
  for (int n = 0; written < bytes; ++n) {
    Frame frame = PingFrame(n, n % 2 == 1);
    frame.id = "f-20261214T094602-" + std::to_string(n) + "-abcd";
    frame.ts = base::Timestamp::FromUnix(1797241562 + n, 0, 0);
    const std::string line = frame.MarshalJson() + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    written += line.size();
  }
  std::fclose(file);
}

// Median seconds of several opens with the default tail.
double openSeconds(const std::string& path, size_t& frames) {
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) {
    const auto start = std::chrono::steady_clock::now();
    base::Result<std::unique_ptr<Store>> store = Store::Open(path, 0);
    const double seconds = SecondsSince(start);
    if (!store.ok()) {
      std::fprintf(stderr, "%s\n", store.status().message().c_str());
      std::exit(1);
    }
    frames = (*store)->Len();
    runs.push_back(seconds);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

int run(size_t large_mib) {
  ScratchDir dir;
  const std::string small = base::JoinPath(dir.path(), "small.jsonl");
  const std::string large = base::JoinPath(dir.path(), "large.jsonl");
  writeLog(small, size_t{1} << 20);
  writeLog(large, large_mib << 20);

  size_t small_frames = 0, large_frames = 0;
  const double small_seconds = openSeconds(small, small_frames);
  const double large_seconds = openSeconds(large, large_frames);
  std::printf("open, log of    1 MiB: %8.2f ms, %zu frames replayed\n", small_seconds * 1e3,
              small_frames);
  std::printf("open, log of %4zu MiB: %8.2f ms, %zu frames replayed\n", large_mib,
              large_seconds * 1e3, large_frames);
  std::printf("ratio: %.2f (target <= 2)\n", large_seconds / small_seconds);
  return 0;
}

}  // namespace
}  // namespace frames::bench

int main(int argc, char** argv) {
  const long large_mib = argc > 1 ? std::atol(argv[1]) : 1024;
  if (large_mib < 1) {
    std::fprintf(stderr, "usage: %s [large MiB]\n", argv[0]);
    return 2;
  }
  return frames::bench::run(static_cast<size_t>(large_mib));
}
