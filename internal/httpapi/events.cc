// The live event stream.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "httpapi/event_stream.h"
#include "httpapi/server.h"

namespace httpapi {

namespace {

// Every write costs a thread switch or two and a system call per stream;
// with a hundred streams, a write per event costs more than taking the frame
// in. So while events flow, a stream writes at most once per kMaxBatchPause,
// gathering what came meanwhile into one piece; after a quiet spell the next
// event goes out at once.
constexpr std::chrono::milliseconds kMaxBatchPause{25};
// While gathering, the stream wakes when this many events are queued (or
// when the piece is due), not for every event. A quarter of the queue leaves
// the rest as room for a stream that is scheduled late.
constexpr size_t kWakeBatch = frames::EventQueue::kCapacity / 4;
// A piece this full goes out without waiting for the pause to end.
constexpr size_t kFullBatch = frames::EventQueue::kCapacity / 2;

// Writes and flushes one piece; false once the client is gone.
bool writePiece(ResponseWriter& w, std::string_view piece) {
  return w.Write(piece).ok() && w.Flush().ok();
}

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

}  // namespace

void ServeEventStream(ResponseWriter& w, const base::Context& done, frames::Store& store,
                      std::chrono::milliseconds keepalive) {
  using Clock = std::chrono::steady_clock;
  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("Connection", "keep-alive");
  w.WriteHeader(200);
  if (!writePiece(w, ": connected\n\n")) return;

  frames::Subscription subscription = store.Subscribe();
  // Cancelling closes the queue, which ends the wait below at once when the
  // client goes instead of at the next keep-alive.
  const std::shared_ptr<void> on_gone = done.OnCancel(subscription.cancel);
  Clock::time_point next_tick = Clock::now() + keepalive;
  Clock::time_point last_write = Clock::now() - kMaxBatchPause;
  std::string piece;   // event blocks gathered since the last write
  size_t gathered = 0;  // events in `piece`
  while (!done.Done()) {
    const Clock::time_point write_at = last_write + kMaxBatchPause;
    const bool may_write = Clock::now() >= write_at;
    const std::vector<std::shared_ptr<const frames::Event>> events =
        may_write ? subscription.events->Take(1, next_tick)
                  : subscription.events->Take(kWakeBatch, std::min(next_tick, write_at));
    for (const auto& event : events) appendEventBlock(piece, *event);
    gathered += events.size();
    const bool ended = events.empty() && subscription.events->Ended();  // the store is closing
    const Clock::time_point now = Clock::now();
    const bool tick = now >= next_tick;
    if (tick) piece += ": keepalive\n\n";
    if (!piece.empty() && (now >= write_at || gathered >= kFullBatch || tick || ended)) {
      if (!writePiece(w, piece)) break;
      piece.clear();
      gathered = 0;
      last_write = now;
    }
    if (ended) break;
    if (tick) {
      next_tick += keepalive;
      // A stalled write skips the ticks it missed rather than catching up.
      if (next_tick <= now) next_tick = now + keepalive;
    }
  }
  subscription.cancel();
}

void Server::handleEvents(ResponseWriter& w, Request& r) {
  ServeEventStream(w, r.context(), *config_.frames, kKeepAliveInterval);
}

}  // namespace httpapi
