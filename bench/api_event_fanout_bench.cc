// SPDX-License-Identifier: Apache-2.0

// Event fan-out under ingest: frames posted to /qarv over kept-alive TLS
// connections, first with no event stream open, then with 100 open streams
// that read everything. Prints frames/s of both runs, the process's CPU per
// frame in each (target: with streams at most 1.15 times that without) and
// the share of the events of the second run that each stream received
// (target: all of them).
//
// The node runs in this process on 127.0.0.1; every frame comes from a peer
// whose key is stored, so every frame is verified. All 100 streams are read
// by one thread through libcurl's multi interface, to keep the readers from
// taking the cores the node needs.
//
// Usage: bench_api_event_fanout [seconds per run (5)] [connections (4)] [streams (100)]

#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_writer.h"
#include "tests/support/https_server.h"
#include "tests/support/test_node.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::PeerKey;
using testsupport::PingMessage;
using testsupport::TestNode;

constexpr char kPeerAddress[] = "peer-load:8443";

struct IngestFigures {
  int64_t frames = 0;
  double seconds = 0;
  double p50_ms = 0;
  double p99_ms = 0;

  double rate() const { return frames / seconds; }
};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Posts `token` from `connections` threads, each on one kept-alive TLS
// connection, for `duration`.
IngestFigures ingest(const std::string& url, const std::string& token, int connections,
                     Clock::duration duration) {
  std::mutex mu;
  std::vector<double> latencies;
  std::atomic<int64_t> accepted{0};
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + duration;
  std::vector<std::thread> workers;
  for (int i = 0; i < connections; ++i) {
    workers.emplace_back([&] {
      CURL* curl = curl_easy_init();
      curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/jwt");
      headers = curl_slist_append(headers, (std::string("X-QARV-From: ") + kPeerAddress).c_str());
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // no sigaction calls around each request
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, token.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(token.size()));
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
      std::vector<double> mine;
      while (Clock::now() < end) {
        const Clock::time_point sent = Clock::now();
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) {
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        }
        if (status != 202) continue;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        accepted.fetch_add(1);
      }
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      std::lock_guard<std::mutex> lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& worker : workers) worker.join();

  IngestFigures out;
  out.frames = accepted.load();
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    out.p50_ms = latencies[latencies.size() / 2];
    out.p99_ms = latencies[latencies.size() * 99 / 100];
  }
  return out;
}

// Event streams read by one thread; each counts its "frame.received" blocks.
class Streams {
 public:
  Streams(const std::string& url, int count) : multi_(curl_multi_init()), streams_(count) {
    for (Stream& stream : streams_) {
      stream.easy = curl_easy_init();
      curl_easy_setopt(stream.easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(stream.easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(stream.easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(stream.easy, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(stream.easy, CURLOPT_WRITEDATA, &stream);
      curl_easy_setopt(stream.easy, CURLOPT_WRITEFUNCTION, &Streams::onData);
      curl_multi_add_handle(multi_, stream.easy);
    }
    reader_ = std::thread([this] {
      int running = 0;
      while (!stop_.load()) {
        curl_multi_perform(multi_, &running);
        curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        reader_cpu_seconds_.store(used.tv_sec + used.tv_nsec / 1e9);
      }
    });
  }
  ~Streams() {
    stop_.store(true);
    curl_multi_wakeup(multi_);
    reader_.join();
    for (Stream& stream : streams_) {
      curl_multi_remove_handle(multi_, stream.easy);
      curl_easy_cleanup(stream.easy);
    }
    curl_multi_cleanup(multi_);
  }

  // CPU time the reading thread has used so far: the clients' share of the
  // machine, which the node did not get.
  double ReaderCpuSeconds() const { return reader_cpu_seconds_.load(); }

  // Events received so far, per stream.
  std::vector<int64_t> Counts() const {
    std::vector<int64_t> out;
    for (const Stream& stream : streams_) out.push_back(stream.events.load());
    return out;
  }

 private:
  struct Stream {
    CURL* easy = nullptr;
    std::string pending;  // the reader thread's only
    std::atomic<int64_t> events{0};
  };

  static size_t onData(char* data, size_t size, size_t count, void* user) {
    Stream& stream = *static_cast<Stream*>(user);
    stream.pending.append(data, size * count);
    size_t start = 0;
    for (size_t end; (end = stream.pending.find("\n\n", start)) != std::string::npos;
         start = end + 2) {
      if (stream.pending.compare(start, 21, "event: frame.received") == 0) ++stream.events;
    }
    stream.pending.erase(0, start);
    return size * count;
  }

  CURLM* multi_;
  std::vector<Stream> streams_;
  std::atomic<bool> stop_{false};
  std::atomic<double> reader_cpu_seconds_{0};
  std::thread reader_;
};

double processCpuSeconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return used.tv_sec + used.tv_nsec / 1e9;
}

void printIngest(const char* what, const IngestFigures& figures) {
  std::printf("%-22s %7lld frames in %.1f s: %7.1f frames/s  p50 %.2f ms  p99 %.2f ms\n", what,
              static_cast<long long>(figures.frames), figures.seconds, figures.rate(),
              figures.p50_ms, figures.p99_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 4;
  const int stream_count = argc > 3 ? std::atoi(argv[3]) : 100;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  base::Result<std::unique_ptr<TestNode>> made = TestNode::Make();
  if (!made.ok()) {
    std::fprintf(stderr, "node: %s\n", made.status().message().c_str());
    return 1;
  }
  TestNode& node = **made;
  const PeerKey peer = PeerKey::Generate();
  base::JsonWriter saved;
  saved.BeginObject().Key("name").String("load").Key("address").String(kPeerAddress);
  saved.Key("public_key_pem").String(peer.pem).EndObject();
  if (node.Serve("PUT", "/api/peers", saved.str()).status() != 200) return 1;
  const std::string token = peer.Sign(PingMessage());

  httpserver::HttpsOptions options;
  options.cert_pem = node.identity.tls.cert_pem;
  options.key_pem = node.identity.tls.key_pem;
  options.dispatcher = node.server->Handler();
  options.io_threads = 0;  // one per core
  testsupport::ServedHttps served(std::move(options));
  if (!served.status().ok()) {
    std::fprintf(stderr, "serve: %s\n", served.status().message().c_str());
    return 1;
  }
  const std::string base = "https://" + served.address();
  const Clock::duration run = std::chrono::seconds(seconds);
  std::printf("%d connections, %d s per run, %u cores\n", connections, seconds,
              std::thread::hardware_concurrency());

  ingest(base + "/qarv", token, connections, 1s);  // warm-up: handshakes, allocator
  double process_before = processCpuSeconds();
  const IngestFigures alone = ingest(base + "/qarv", token, connections, run);
  const double alone_cpu = processCpuSeconds() - process_before;
  printIngest("no streams:", alone);

  IngestFigures with_streams;
  double streams_cpu = 0;
  double reader_cpu = 0;
  std::vector<int64_t> counts;
  int64_t published = 0;
  {
    Streams streams(base + "/api/events", stream_count);
    for (int i = 0; i < 1000 && node.frames->SubscriberCount() < size_t(stream_count); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (node.frames->SubscriberCount() != size_t(stream_count)) {
      std::fprintf(stderr, "only %zu streams opened\n", node.frames->SubscriberCount());
      return 1;
    }
    const size_t before = node.frames->Len();
    const double reader_before = streams.ReaderCpuSeconds();
    process_before = processCpuSeconds();
    with_streams = ingest(base + "/qarv", token, connections, run);
    streams_cpu = processCpuSeconds() - process_before;
    reader_cpu = streams.ReaderCpuSeconds() - reader_before;
    published = static_cast<int64_t>(node.frames->Len() - before);
    // Let the readers take what is still on its way, until nothing moves.
    for (std::vector<int64_t> last; counts != last || counts.empty();) {
      last = counts;
      std::this_thread::sleep_for(300ms);
      counts = streams.Counts();
    }
  }
  char label[32];
  std::snprintf(label, sizeof label, "%d streams:", stream_count);
  printIngest(label, with_streams);
  std::printf("rate with streams: %.1f%% of the rate without\n",
              100.0 * with_streams.rate() / alone.rate());
  // On a machine shared with other work the rates follow the CPU this
  // process is given; the CPU per frame does not. The stream reader's own
  // time is left out: it stands for the browsers.
  const double alone_per_frame = 1e3 * alone_cpu / alone.frames;
  const double streams_per_frame = 1e3 * (streams_cpu - reader_cpu) / with_streams.frames;
  std::printf("process CPU per frame: %.3f ms without streams, %.3f ms with (reader's %.2f s "
              "left out): %.2f times (target: at most 1.15)\n",
              alone_per_frame, streams_per_frame, reader_cpu, streams_per_frame / alone_per_frame);

  std::sort(counts.begin(), counts.end());
  const auto share = [&](int64_t events) { return 100.0 * events / std::max<int64_t>(published, 1); };
  const long complete = std::count(counts.begin(), counts.end(), published);
  std::printf("events per stream of %lld published: min %.1f%%  median %.1f%%  max %.1f%%; "
              "%ld of %d streams received all\n",
              static_cast<long long>(published), share(counts.front()),
              share(counts[counts.size() / 2]), share(counts.back()), complete, stream_count);
  curl_global_cleanup();
  return 0;
}
