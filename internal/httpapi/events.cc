// SPDX-License-Identifier: Apache-2.0

// The live event stream.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "httpapi/event_stream.h"
#include "httpapi/server.h"

namespace httpapi {

namespace {

using Clock = httpserver::StreamSource::Clock;

// A write costs a system call, a TLS record and the TCP work on both ends;
// with a hundred streams, a write per event costs more than taking the frame
// in. So while events flow, a stream writes at most once per kMaxBatchPause,
// gathering what came meanwhile into one piece; after a quiet spell the next
// event goes out at once. The console applies what its stream brings at
// most four times a second, so a tenth of a second of gathering is never
// seen there, and it takes three writes in four off a busy stream compared
// with 25 ms.
constexpr std::chrono::milliseconds kMaxBatchPause{100};
// While gathering, the stream is woken when this many events are queued (or
// when the piece is due), not for every event. A quarter of the queue
// leaves the rest as room for a stream whose loop runs late.
constexpr size_t kWakeBatch = frames::EventQueue::kCapacity / 4;
// A piece this large goes out without waiting for the pause to end.
constexpr size_t kFullPiece = 64 * 1024;

void appendEventBlock(std::string& piece, const frames::Event& event) {
  piece += "event: ";
  piece += event.type;
  piece += "\ndata: ";
  if (event.json) {
    piece += *event.json;
  } else {
    base::JsonWriter json;
    event.WriteJson(json);
    piece += json.str();
  }
  piece += "\n\n";
}

class EventStream : public httpserver::StreamSource {
 public:
  EventStream(frames::Store& store, std::chrono::milliseconds keepalive,
              std::shared_ptr<std::atomic<int>> open)
      : keepalive_(keepalive),
        open_(std::move(open)),
        subscription_(store.Subscribe()),
        next_tick_(Clock::now() + keepalive),
        piece_(": connected\n\n") {}
  ~EventStream() override {
    subscription_.events->SetWaker(nullptr);
    subscription_.cancel();
    if (open_) --*open_;
  }

  void Start(std::function<void()> wake) override {
    subscription_.events->SetWaker(std::move(wake));
  }

  Piece Next(Clock::time_point now) override {
    const Clock::time_point write_at = last_write_ + kMaxBatchPause;
    const bool gathering = now < write_at;
    // While a piece gathers, its time to go out comes anyway; until then the
    // stream needs waking only to keep its queue from filling. With nothing
    // gathered, the next event must wake it, so that its time is set.
    const std::vector<std::shared_ptr<const frames::Event>> events =
        subscription_.events->TakeNow(gathering && !piece_.empty() ? kWakeBatch : 1);
    for (const auto& event : events) appendEventBlock(piece_, *event);

    Piece out;
    // The store is closing: what it held has just been taken.
    out.ended = events.empty() && subscription_.events->Ended();
    const bool tick = now >= next_tick_;
    if (tick) {
      piece_ += ": keepalive\n\n";
      next_tick_ += keepalive_;
      // A stalled write skips the ticks it missed rather than catching up.
      if (next_tick_ <= now) next_tick_ = now + keepalive_;
    }
    if (!piece_.empty() && (!gathering || tick || out.ended || piece_.size() >= kFullPiece)) {
      out.bytes = std::move(piece_);
      piece_.clear();
      last_write_ = now;
    }
    out.wake_at = piece_.empty() ? next_tick_ : std::min(next_tick_, write_at);
    return out;
  }

 private:
  const std::chrono::milliseconds keepalive_;
  const std::shared_ptr<std::atomic<int>> open_;
  frames::Subscription subscription_;
  Clock::time_point next_tick_;
  Clock::time_point last_write_{};
  std::string piece_;  // gathered since the last write
};

}  // namespace

void ServeEventStream(Response& w, frames::Store& store, std::chrono::milliseconds keepalive,
                      std::shared_ptr<std::atomic<int>> open) {
  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("Connection", "keep-alive");
  w.WriteHeader(200);
  w.Stream(std::make_shared<EventStream>(store, keepalive, std::move(open)));
}

void Server::handleEvents(Response& w, Request& r) {
  if (open_streams_->fetch_add(1) >= kMaxEventStreams) {
    --*open_streams_;
    return writeError(w, 503, "too many event streams are open (" +
                                  std::to_string(kMaxEventStreams) + "); try again later");
  }
  ServeEventStream(w, *config_.frames, kKeepAliveInterval, open_streams_);
}

}  // namespace httpapi
