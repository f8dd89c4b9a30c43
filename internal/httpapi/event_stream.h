// The server-sent event stream of frame events, apart from its route so that
// tests can run it with a short keep-alive interval.

#ifndef QARV_HTTPAPI_EVENT_STREAM_H_
#define QARV_HTTPAPI_EVENT_STREAM_H_

#include <chrono>

#include "base/context.h"
#include "frames/frames.h"
#include "httpapi/response.h"

namespace httpapi {

// How often an idle stream writes ": keepalive", so that proxies and
// browsers keep the connection open.
inline constexpr std::chrono::milliseconds kKeepAliveInterval = std::chrono::seconds(25);

// Answers 200 "text/event-stream", writes ": connected", then one
// "event:"/"data:" block per event of a new subscription to `store` and
// ": keepalive" every `keepalive`, each piece flushed as it is written.
// Events that queued up together go out in one piece; after a write, events
// wait up to 25 ms to go out together in the next. Returns when `done` is
// done, a write fails, or the store ends the subscription; the subscription
// is cancelled in every case.
void ServeEventStream(ResponseWriter& w, const base::Context& done, frames::Store& store,
                      std::chrono::milliseconds keepalive);

}  // namespace httpapi

#endif  // QARV_HTTPAPI_EVENT_STREAM_H_
