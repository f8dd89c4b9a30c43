// The live event stream.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "httpapi/event_stream.h"
#include "httpapi/server.h"

namespace httpapi {

namespace {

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
  while (!done.Done()) {
    const auto wait = std::max(Clock::duration::zero(), next_tick - Clock::now());
    if (std::optional<frames::Event> event =
            subscription.events->Next(std::chrono::ceil<std::chrono::milliseconds>(wait))) {
      if (!writePiece(w, eventBlock(*event))) break;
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
