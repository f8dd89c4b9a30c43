// SPDX-License-Identifier: Apache-2.0

// What a handler gives the HTTPS server: the answer as a value (Response),
// optionally with a body that is made over time (StreamSource); and how the
// server goes on with a request once its header has arrived (Route).

#ifndef QARV_HTTPSERVER_RESPONSE_H_
#define QARV_HTTPSERVER_RESPONSE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "httpserver/request.h"

namespace httpserver {

// The body of a streamed answer, made piece by piece over time (an event
// stream). The server calls Start once, then Next whenever the source has
// asked to be woken or the time it named has come, always from the
// connection's own thread, and writes each piece as one chunk. It destroys
// the source when the answer has ended, when the client has gone away and
// when the server closes the connection.
class StreamSource {
 public:
  using Clock = std::chrono::steady_clock;

  struct Piece {
    // Sent as one chunk; nothing is sent when empty.
    std::string bytes;
    // The answer is complete after `bytes`.
    bool ended = false;
    // Next is called again by then at the latest, woken or not.
    Clock::time_point wake_at = Clock::time_point::max();
  };

  virtual ~StreamSource() = default;

  // `wake` asks the server to call Next soon. It may be called from any
  // thread, at any time (also after the stream has ended) and any number
  // of times; calls while one is pending fold into one. It never blocks.
  virtual void Start(std::function<void()> wake) = 0;
  virtual Piece Next(Clock::time_point now) = 0;
};

// The answer to one request, built by a handler without touching the
// connection; the server then writes it, with a Content-Length, or chunked
// when it streams. Headers that frame the message (Content-Length,
// Transfer-Encoding) are the server's business and are not sent as given.
class Response {
 public:
  Headers& Header() { return header_; }
  const Headers& headers() const { return header_; }

  // Sets the status; the first call counts, as on the wire.
  void WriteHeader(int status) {
    if (status_ == 0) status_ = status;
  }
  // Appends to the body (status 200 unless one was set).
  void Write(std::string_view data);
  // Answers with the pieces `source` makes instead of a body: the status
  // (200 unless one was set) and the headers go out first.
  void Stream(std::shared_ptr<StreamSource> source);

  // 200 when a body or stream was given without a status, 0 when the
  // handler gave nothing at all (the server then answers 200).
  int status() const;
  const std::string& body() const { return body_; }
  const std::shared_ptr<StreamSource>& stream() const { return stream_; }
  // For the server, which writes the body once: moves it out.
  std::string TakeBody() { return std::move(body_); }

 private:
  Headers header_;
  int status_ = 0;
  bool written_ = false;
  std::string body_;
  std::shared_ptr<StreamSource> stream_;
};

// Answers one request whose body (as far as its route reads it) is in.
using Handler = std::function<Response(Request&)>;

// How the server goes on with a request, decided from its header alone,
// before any byte of its body is read.
struct Route {
  Handler handler;
  // Whether the body is read before `handler` runs. False for an answer the
  // header decides (a refusal: 403, 404, 405): it goes out without a byte
  // of the body read and without "100 Continue"; when the client sends a
  // body anyway, the connection is closed after the answer.
  bool reads_body = true;
  // Whether `handler` waits (for a peer, or on long work): it then runs on
  // the server's work pool while the connection awaits its answer.
  // Otherwise it runs on the connection's own coroutine and must answer at
  // once.
  bool waits = false;
};

// Routes a request whose header has arrived; the body is still unread.
using Dispatcher = std::function<Route(Request& head)>;

// The reason phrase of an HTTP status ("Bad Request" for 400); empty for
// codes it does not know.
std::string_view StatusText(int status);

}  // namespace httpserver

#endif  // QARV_HTTPSERVER_RESPONSE_H_
