// The live event stream.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/json_writer.h"
#include "httpapi/event_stream.h"
#include "httpapi/server.h"

namespace httpapi {

namespace {

// See pauseAfter.
constexpr std::chrono::milliseconds kMaxBatchPause{25};
constexpr size_t kBatchTarget = frames::EventQueue::kCapacity / 4;

// How long to let events gather after writing `batch` events that came in
// over `interval` (since the previous write). Every flush costs a write on
// the connection and a few thread switches; with a hundred streams, one
// flush per frame costs more than taking the frame in. So while events flow
// steadily, each stream waits until about kBatchTarget of them are likely
// queued, but never longer than kMaxBatchPause. Aiming at a quarter of the
// queue leaves room for the rate to quadruple within a pause before an event
// is dropped. After a quiet spell nothing is known of the rate, so the next
// events are taken at once.
std::chrono::steady_clock::duration pauseAfter(size_t batch,
                                               std::chrono::steady_clock::duration interval) {
  if (interval > 2 * kMaxBatchPause) return {};
  return std::min<std::chrono::steady_clock::duration>(kMaxBatchPause,
                                                       interval * kBatchTarget / batch);
}

// Writes and flushes one piece; false once the client is gone.
bool writePiece(ResponseWriter& w, std::string_view piece) {
  return w.Write(piece).ok() && w.Flush().ok();
}

std::string eventBlock(const frames::Event& event) {
  base::JsonWriter json;
  event.WriteJson(json);
  std::string block = "event: " + event.type + "\ndata: ";
  block += json.str();
  block += "\n\n";
  return block;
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
  Clock::time_point last_write = Clock::now();
  while (!done.Done()) {
    const auto wait = std::max(Clock::duration::zero(), next_tick - Clock::now());
    if (std::optional<frames::Event> event =
            subscription.events->Next(std::chrono::ceil<std::chrono::milliseconds>(wait))) {
      // Events that queued up meanwhile go out in the same piece.
      std::string piece = eventBlock(*event);
      size_t batch = 1;
      for (; batch < frames::EventQueue::kCapacity; ++batch) {
        event = subscription.events->Next(std::chrono::milliseconds(0));
        if (!event) break;
        piece += eventBlock(*event);
      }
      if (!writePiece(w, piece)) break;
      const Clock::time_point written = Clock::now();
      std::this_thread::sleep_for(pauseAfter(batch, written - last_write));
      last_write = written;
      continue;
    }
    if (subscription.events->Ended()) break;  // the store is closing
    const Clock::time_point now = Clock::now();
    if (now < next_tick) continue;
    if (!writePiece(w, ": keepalive\n\n")) break;
    next_tick += keepalive;
    // A stalled write skips the ticks it missed rather than catching up.
    if (next_tick <= now) next_tick = now + keepalive;
  }
  subscription.cancel();
}

void Server::handleEvents(ResponseWriter& w, Request& r) {
  ServeEventStream(w, r.context(), *config_.frames, kKeepAliveInterval);
}

}  // namespace httpapi
