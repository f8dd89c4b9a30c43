// SPDX-License-Identifier: Apache-2.0

// The server-sent event stream of frame events, apart from its route so that
// tests can run it with a short keep-alive interval.

#ifndef QARV_HTTPAPI_EVENT_STREAM_H_
#define QARV_HTTPAPI_EVENT_STREAM_H_

#include <atomic>
#include <chrono>
#include <memory>

#include "frames/frames.h"
#include "httpapi/http_types.h"

namespace httpapi {

// How often an idle stream writes ": keepalive", so that proxies and
// browsers keep the connection open.
inline constexpr std::chrono::milliseconds kKeepAliveInterval = std::chrono::seconds(25);

// Answers 200 "text/event-stream" with a stream subscribed to `store` now:
// ": connected" first, then one "event:"/"data:" block per event and
// ": keepalive" every `keepalive`. Events that queued up together go out in
// one piece; after a piece has gone out, events gather for up to 100 ms
// before the next. The stream ends when the store ends the subscription; the
// subscription is cancelled when the stream is destroyed (its client gone,
// the server closing). `open`, when given, is a count that already holds
// this stream; the stream takes itself off it when it ends.
void ServeEventStream(Response& w, frames::Store& store, std::chrono::milliseconds keepalive,
                      std::shared_ptr<std::atomic<int>> open = nullptr);

}  // namespace httpapi

#endif  // QARV_HTTPAPI_EVENT_STREAM_H_
