// SPDX-License-Identifier: Apache-2.0

#include "httpserver/https_server.h"

#include <errno.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;
// How long a closing connection waits for the client's TLS close_notify.
constexpr auto kCloseNotifyWait = std::chrono::seconds(1);
// How long a connection closed with a body unread drains it first.
constexpr auto kLingerWait = std::chrono::milliseconds(500);
// A connection gives its slot to a newcomer only once it has waited this
// long for its client: younger ones may just be queued behind other
// handshakes on a busy server.
constexpr auto kYieldSlotAfter = std::chrono::seconds(1);
// How often a failing accept may be logged.
constexpr auto kAcceptLogEvery = std::chrono::seconds(1);

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string formatAddress(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

// The Date header's value, made once a second per thread.
const std::string& httpDate() {
  thread_local time_t made_at = 0;
  thread_local std::string text;
  const time_t now = std::time(nullptr);
  if (now == made_at) return text;
  struct tm utc {};
  gmtime_r(&now, &utc);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char formatted[40];
  std::snprintf(formatted, sizeof formatted, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  text = formatted;
  made_at = now;
  return text;
}

// A header value with line breaks made blanks, so that no value can end the
// header early.
std::string safeHeaderText(std::string_view value) {
  std::string text(value);
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// The header of `message` as Beast's serializer writes it. Bodies are
// written beside it, not through the serializer: each of Beast's write
// operations over the TLS stream is its own tree of templates, and taking
// one write for everything keeps this file's compile time in bounds.
std::string headerText(http::response<http::empty_body>& message) {
  http::response_serializer<http::empty_body> serializer(message);
  serializer.split(true);
  std::string text;
  error_code ec;
  while (!serializer.is_header_done() && !ec) {
    serializer.next(ec, [&](error_code&, const auto& buffers) {
      for (const asio::const_buffer piece : beast::buffers_range_ref(buffers)) {
        text.append(static_cast<const char*>(piece.data()), piece.size());
      }
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return text;
}

// A plain-text answer for a request that reaches no handler.
std::string simpleAnswer(int status) {
  const std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  return "HTTP/1.1 " + text +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + text;
}

// The framing fault of a request's header, as the status that answers it,
// or 0 when the header frames the message soundly. The parser has already
// refused a Content-Length beside a Transfer-Encoding and a repeated
// chunked; it reads any other Transfer-Encoding as "no body", which would
// take the body for the next request.
int framingFault(const http::request_parser<http::empty_body>& parser) {
  const auto& fields = parser.get();
  if (parser.get().version() >= 11 && fields.count(http::field::host) != 1) return 400;
  std::vector<std::string> codings;
  for (auto [field, end] = fields.equal_range(http::field::transfer_encoding); field != end;
       ++field) {
    for (auto coding : http::token_list(field->value())) codings.emplace_back(coding);
    // A list with an empty member yields a bare comma to the token list.
    if (field->value().empty()) codings.emplace_back();
  }
  if (codings.empty() && fields.count(http::field::transfer_encoding) == 0) return 0;
  if (codings.size() == 1 && beast::iequals(codings.front(), "chunked")) return 0;
  // Codings before a final chunked are ones this server cannot undo;
  // anything else leaves the body's length unknown.
  if (!codings.empty() && beast::iequals(codings.back(), "chunked")) return 501;
  return 400;
}

Response failedHandler(base::Logger& log, const Request& request, std::string_view what) {
  log.Print("httpserver: handler for " + request.method() + " " + request.path() +
            " failed: " + std::string(what));
  Response response;
  response.Header().Set("Content-Type", "text/plain; charset=utf-8");
  response.WriteHeader(500);
  response.Write("500 Internal Server Error");
  return response;
}

// Runs `handler`, turning what it throws into a 500 answer: an exception
// must not leave the connection's coroutine or a pool thread.
Response answer(const Handler& handler, Request& request, base::Logger& log) {
  try {
    return handler(request);
  } catch (const std::exception& error) {
    return failedHandler(log, request, error.what());
  } catch (...) {
    return failedHandler(log, request, "unknown exception");
  }
}

// Runs a waiting handler on the pool; completes with its answer on the
// caller's executor. Cancelling the operation (Asio's per-operation
// cancellation) makes the request's context done, which is how a delivery
// hears that its client has gone or the server is closing.
template <typename CompletionToken>
auto asyncAnswerOnPool(WorkPool& pool, base::Logger& log, Handler handler,
                       std::shared_ptr<Request> request, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(Response)>(
      [&pool, &log](auto completion, Handler handler, std::shared_ptr<Request> request) {
        using Completion = decltype(completion);
        struct Job {
          Completion completion;
          asio::executor_work_guard<asio::associated_executor_t<Completion>> guard;
        };
        auto slot = asio::get_associated_cancellation_slot(completion);
        const base::Context context = base::Context().WithCancel();
        if (slot.is_connected()) {
          slot.assign([context](asio::cancellation_type) { context.Cancel(); });
        }
        request->SetContext(context);
        auto guard = asio::make_work_guard(asio::get_associated_executor(completion));
        auto job = std::make_shared<Job>(Job{std::move(completion), std::move(guard)});
        auto finish = [job](Response response) {
          asio::post(job->guard.get_executor(), [job, response = std::move(response)]() mutable {
            asio::get_associated_cancellation_slot(job->completion).clear();
            std::move(job->completion)(std::move(response));
          });
        };
        const bool queued = pool.Submit([&log, handler = std::move(handler), request, finish] {
          finish(answer(handler, *request, log));
        });
        if (!queued) {
          Response closing;
          closing.WriteHeader(503);
          finish(std::move(closing));
        }
      },
      token, std::move(handler), std::move(request));
}

}  // namespace

class Connection;

class HttpsServer::Impl {
 public:
  // `own_pool` serves when the options name no pool.
  Impl(HttpsOptions options, std::unique_ptr<WorkPool> own_pool)
      : options_(std::move(options)),
        own_log_(options_.error_log == nullptr ? std::make_unique<base::Logger>() : nullptr),
        log_(options_.error_log != nullptr ? *options_.error_log : *own_log_),
        own_pool_(std::move(own_pool)),
        pool_(options_.work_pool != nullptr ? *options_.work_pool : *own_pool_),
        ssl_(ssl::context::tls_server) {
    const int threads = options_.io_threads > 0
                            ? options_.io_threads
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0; i < threads; ++i) {
      // Each loop is run by one thread: no locking inside it.
      loops_.push_back(std::make_unique<asio::io_context>(1));
      connection_counts_.push_back(0);
    }
    acceptor_.emplace(*loops_.front());
    accept_wait_.emplace(*loops_.front());
  }

  base::Status setUp();
  base::Status serve();
  base::Status shutdown(Clock::time_point deadline);
  void close();
  void waitServed();

  int port() const { return port_; }
  const HttpsOptions& options() const { return options_; }
  base::Logger& log() { return log_; }
  WorkPool& pool() { return pool_; }
  ssl::context& sslContext() { return ssl_; }
  bool shuttingDown() const { return shutting_down_.load(); }

  void remove(const std::shared_ptr<Connection>& connection) EXCLUDES(mu_);

 private:
  asio::awaitable<void> acceptLoop();
  // Whether a newcomer may have a slot now: there is room, or the
  // connection that has waited longest for its client gives up its slot.
  // With `no_descriptors` a slot is made even below the cap, since the
  // process has no descriptor left for the newcomer.
  bool makeRoom(bool no_descriptors) EXCLUDES(mu_);
  // The loop with the fewest connections.
  size_t quietestLoop() EXCLUDES(mu_);
  // Closes the listener and every connection without waiting.
  void abortAll() EXCLUDES(mu_);
  void closeAcceptor();
  // Lets the loops end once the server is shutting down and every
  // connection has ended.
  void releaseLoopsIfDone() REQUIRES(mu_);
  void logAcceptError(const error_code& ec);

  // Constant after construction.
  const HttpsOptions options_;
  const std::unique_ptr<base::Logger> own_log_;
  base::Logger& log_;
  const std::unique_ptr<WorkPool> own_pool_;
  WorkPool& pool_;
  ssl::context ssl_;
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  int port_ = 0;

  // Used on the first loop only.
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> accept_wait_;  // wakes the accept loop when a connection ends
  Clock::time_point accept_logged_at_{};

  std::atomic<bool> shutting_down_{false};

  // State below is protected by mu_.
  base::Mutex mu_;
  base::CondVar changed_;  // a connection ended, or serving did
  std::set<std::shared_ptr<Connection>> connections_ GUARDED_BY(mu_);
  // Connections picked by makeRoom that have not ended yet.
  std::set<const Connection*> evicted_ GUARDED_BY(mu_);
  std::vector<size_t> connection_counts_ GUARDED_BY(mu_);  // per loop
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<Guard> loop_guards_ GUARDED_BY(mu_);
  bool serving_ GUARDED_BY(mu_) = false;
  bool served_ GUARDED_BY(mu_) = false;
  error_code fatal_ GUARDED_BY(mu_);
};

// One client connection: a coroutine on one loop. Everything but the
// members marked otherwise is used on that loop's thread only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpsServer::Impl& server, tcp::socket socket, size_t loop)
      : loop(loop),
        server_(server),
        executor_(socket.get_executor()),
        remote_addr_(remoteAddress(socket)),
        stream_(std::move(socket), server.sslContext()),
        deadline_timer_(executor_),
        event_(executor_),
        stream_timer_(executor_) {
    // Asio asks OpenSSL to free a connection's record buffers whenever they
    // run empty, so every request allocated and freed some 34 KiB anew; a
    // tenth of the node's time went to the allocator.
    SSL_clear_mode(stream_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  }

  // The loop it runs on; constant.
  const size_t loop;

  // Runs the connection to its end; spawned on its loop with cancel_'s slot.
  asio::awaitable<void> run();
  // From its loop: starts run(), cancellable through abort().
  void start() {
    asio::co_spawn(executor_, run(), asio::bind_cancellation_slot(cancel_.slot(), asio::detached));
  }

  // From any thread: closes the connection when it is between requests.
  void closeIfIdle() {
    asio::post(executor_, [self = shared_from_this()] {
      if (self->idle_) self->closeSocket();
    });
  }
  // From any thread: ends the connection now, cancelling what it awaits.
  void abort() {
    asio::post(executor_, [self = shared_from_this()] {
      self->cancelRequest();
      self->closeSocket();
    });
  }
  // From any thread: when the connection began to wait for its client (the
  // handshake, the next request, a header or body that has not arrived, or
  // an answer it does not take), in steady-clock ticks; 0 while a handler
  // is at work.
  int64_t waitingSince() const { return waiting_since_.load(std::memory_order_relaxed); }

 private:
  // What one write takes: a header and a body, a piece of a stream, or
  // one framed as a chunk (size, CRLF, data, CRLF). Empty pieces go last.
  // Not two: Asio's write of exactly two buffers, once the first is out,
  // hands the stream an empty first buffer, on which Beast's flat stream
  // writes nothing, and the write ends short without an error.
  using Pieces = std::array<asio::const_buffer, 5>;

  static std::string remoteAddress(const tcp::socket& socket) {
    error_code ec;
    const tcp::endpoint endpoint = socket.remote_endpoint(ec);
    return ec ? std::string() : formatAddress(endpoint);
  }

  // Serves one request whose first bytes are in buffer_; true when the
  // connection may be kept for another.
  asio::awaitable<bool> serveOne();
  // Reads the body as far as kMaxRequestBody into `request`; false when
  // the connection broke or stalled.
  asio::awaitable<bool> readBody(http::request_parser<http::empty_body>& head, Request& request,
                                 bool& truncated);
  asio::awaitable<bool> writeAnswer(Response& response, bool head, unsigned version,
                                    bool keep_alive);
  asio::awaitable<bool> writeStream(Response& response, bool head, unsigned version,
                                    bool& keep_alive);
  // Every awaited write: a header and what follows it.
  asio::awaitable<error_code> writeAll(std::string_view head, std::string_view body = {}) {
    const Pieces pieces{asio::buffer(head), asio::buffer(body)};
    auto [ec, n] = co_await asio::async_write(stream_, pieces, kAwait);
    co_return ec;
  }
  // Reads into buffer_ and feeds `parser` until it has the header, or the
  // whole message (or, for a buffer body, until its buffer is full:
  // http::error::need_buffer). The error is the one Beast's own reads
  // give: end_of_stream when the client left between messages,
  // partial_message when it left within one.
  template <class Parser>
  asio::awaitable<error_code> parse(Parser& parser, bool header_only);
  // Closes the connection: drains a body left unread for a moment, or says
  // goodbye in TLS, then closes the socket.
  asio::awaitable<void> finish();

  // Waits for signal(): a read or write has finished, or a stream has.
  asio::awaitable<void> waitEvent() {
    event_.expires_at(Clock::time_point::max());
    co_await event_.async_wait(kAwait);
  }
  void signal() { event_.cancel(); }

  void markWaiting() {
    waiting_since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  void markBusy() { waiting_since_.store(0, std::memory_order_relaxed); }

  // Keeps one read going while the buffer is empty: between requests it
  // brings the next request's first bytes; while a handler waits or an
  // answer streams it tells that the client went away.
  void startRead() {
    if (reading_ || read_error_ || closed_ || buffer_.size() != 0) return;
    reading_ = true;
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, size_t n) {
      self->reading_ = false;
      if (ec) {
        // EOF, a reset, or TLS's stream_truncated (the client closed TCP
        // without close_notify, as browsers do): all mean the client left.
        self->read_error_ = ec;
        self->cancelRequest();
      } else {
        self->buffer_.commit(n);
      }
      self->signal();
    });
  }

  // Writes `buffers` (which refer to out_ and chunk_) while the coroutine
  // goes on; then goes on with the stream, or signal()s.
  void startWrite(const Pieces& buffers) {
    writing_ = true;
    // The client's slot may go to a newcomer while it does not take what
    // is written.
    markWaiting();
    asio::async_write(stream_, buffers, [self = shared_from_this()](error_code ec, size_t) {
      self->writing_ = false;
      self->markBusy();
      if (ec) self->write_error_ = ec;
      if (self->streaming_) {
        self->pumpStream();
      } else {
        self->signal();
      }
    });
  }

  // A streamed answer under way. It is driven by callbacks on the loop
  // (the source's wake, its timer, a finished write) rather than by the
  // coroutine: a wake then costs a call, not a resumption and two timer
  // operations, which with a hundred streams taking every event adds up.
  struct Streaming {
    std::shared_ptr<StreamSource> source;
    bool chunked = false;
    std::string waiting;  // made while a write was under way
    bool ended = false;   // the source has made its last piece
    bool done = false;    // nothing more to do; the coroutine goes on
    Clock::time_point wake_at = Clock::time_point::max();   // the source's word
    Clock::time_point armed_at = Clock::time_point::max();  // the timer's
  };

  // Asks the source for what it has, writes it unless a write is under
  // way, and arms the timer for the source's next time. Only once this
  // much waits behind a slow write does the stream stop asking, and the
  // source's own queue bounds what it keeps.
  void pumpStream() {
    static constexpr size_t kMaxWaiting = 256 * 1024;
    Streaming& s = *streaming_;
    if (s.done) return;
    if (!s.ended && s.waiting.size() < kMaxWaiting && !gone_ && !closed_ && !write_error_) {
      StreamSource::Piece piece = s.source->Next(Clock::now());
      if (s.waiting.empty()) {
        s.waiting = std::move(piece.bytes);
      } else {
        s.waiting += piece.bytes;
      }
      s.ended = piece.ended;
      s.wake_at = piece.wake_at;
    }
    if (!writing_ && !s.waiting.empty() && !gone_ && !closed_ && !write_error_) {
      out_.swap(s.waiting);
      s.waiting.clear();
      Pieces pieces{asio::buffer(out_)};
      if (s.chunked) {
        // The chunk's own sequence leaves out its empty extensions.
        chunk_.emplace(asio::buffer(out_));
        size_t count = 0;
        for (const asio::const_buffer piece : *chunk_) pieces.at(count++) = piece;
      }
      startWrite(pieces);
    }
    if ((s.ended || gone_ || closed_ || write_error_) && !writing_) {
      s.done = true;
      stream_timer_.cancel();
      signal();
      return;
    }
    // Moved later, the time is found when the timer fires; only an earlier
    // one re-arms it.
    if (s.wake_at < s.armed_at) {
      s.armed_at = s.wake_at;
      stream_timer_.expires_at(s.wake_at);
      stream_timer_.async_wait([self = shared_from_this(), at = s.wake_at](error_code ec) {
        if (ec || !self->streaming_ || self->streaming_->armed_at != at) return;
        self->streaming_->armed_at = Clock::time_point::max();
        self->pumpStream();
      });
    }
  }

  // Cancels what the coroutine awaits: a handler on the pool, a stream.
  void cancelRequest() {
    gone_ = true;
    cancel_.emit(asio::cancellation_type::terminal);
  }

  // The connection is closed when `timeout` passes before the deadline is
  // set again or cleared. The timer is re-armed only when the deadline moves
  // earlier; a deadline moved later is found when the timer fires, so a
  // request costs no timer operations.
  void setDeadline(std::chrono::milliseconds timeout) {
    deadline_ = Clock::now() + timeout;
    if (deadline_ < armed_until_) armDeadline(deadline_);
  }
  void clearDeadline() { deadline_ = Clock::time_point::max(); }
  void armDeadline(Clock::time_point at) {
    armed_until_ = at;
    deadline_timer_.expires_at(at);
    deadline_timer_.async_wait([self = shared_from_this(), at](error_code ec) {
      if (ec || self->armed_until_ != at) return;  // re-armed meanwhile
      self->armed_until_ = Clock::time_point::max();
      if (self->closed_ || self->deadline_ == Clock::time_point::max()) return;
      if (Clock::now() >= self->deadline_) {
        self->closeSocket();
      } else {
        self->armDeadline(self->deadline_);
      }
    });
  }

  void closeSocket() {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    deadline_timer_.cancel();
    signal();
  }

  tcp::socket& socket() { return stream_.next_layer(); }

  HttpsServer::Impl& server_;
  const asio::any_io_executor executor_;
  const std::string remote_addr_;
  // Beast's flat stream under the TLS stream gathers an answer's header and
  // body into one TLS record: Asio's TLS stream writes one buffer at a time.
  beast::ssl_stream<tcp::socket> stream_;
  beast::flat_buffer buffer_;
  asio::cancellation_signal cancel_;
  asio::steady_timer deadline_timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_until_ = Clock::time_point::max();
  asio::steady_timer event_;  // a wake-up for the coroutine: see waitEvent
  bool idle_ = true;          // between requests (or before the first)
  bool reading_ = false;
  error_code read_error_;
  bool gone_ = false;         // the client left, or the server cancelled
  bool writing_ = false;      // startWrite's write is under way
  error_code write_error_;
  std::string out_;           // what startWrite writes
  std::optional<http::chunk_body<asio::const_buffer>> chunk_;  // out_ as a chunk
  std::unique_ptr<Streaming> streaming_;
  asio::steady_timer stream_timer_;
  bool closed_ = false;
  bool unread_body_ = false;  // the client may still be sending a body
  std::atomic<int64_t> waiting_since_{0};  // any thread reads it
};

asio::awaitable<void> Connection::run() {
  auto self = shared_from_this();
  // After a cancellation the connection still says goodbye; only the
  // operation under way when it came is cancelled.
  co_await asio::this_coro::throw_if_cancelled(false);
  const HttpsOptions& options = server_.options();
  // The handshake and the first request's header share one limit, counted
  // from the connection's start.
  markWaiting();
  setDeadline(options.header_timeout);
  auto [handshake_error] = co_await stream_.async_handshake(ssl::stream_base::server, kAwait);
  if (handshake_error) {
    if (handshake_error != asio::error::operation_aborted && !closed_) {
      server_.log().Print("httpserver: TLS handshake error from " + remote_addr_ + ": " +
                          handshake_error.message());
    }
  } else {
    bool first = true;
    while (!gone_) {
      idle_ = true;
      markWaiting();
      if (server_.shuttingDown()) break;
      if (!first) setDeadline(options.idle_timeout);
      // A read left from watching the last request brings the next one's
      // first bytes; otherwise they are awaited here.
      while (reading_) co_await waitEvent();
      if (buffer_.size() == 0 && !read_error_ && !closed_) {
        auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), kAwait);
        if (ec) {
          // The client left (see startRead).
          read_error_ = ec;
          gone_ = true;
        } else {
          buffer_.commit(n);
        }
      }
      if (read_error_ || closed_) break;
      idle_ = false;
      if (!first) setDeadline(options.header_timeout);
      first = false;
      if (!co_await serveOne()) break;
    }
  }
  co_await finish();
  server_.remove(self);
}

asio::awaitable<void> Connection::finish() {
  clearDeadline();
  markWaiting();
  if (!closed_ && unread_body_) {
    // The client may still be sending the body we did not read; closing
    // now would reset the connection and could destroy the answer before
    // the client has read it. Send FIN, then drain for a moment.
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    setDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerWait));
    std::vector<char> drain(16 * 1024);
    while (!closed_) {
      auto [drain_error, n] = co_await socket().async_read_some(asio::buffer(drain), kAwait);
      if (drain_error) break;
    }
  } else if (!closed_ && !reading_ && read_error_) {
    // The client has ended the connection. Closing only once its FIN is
    // in leaves the TIME_WAIT with the client, rather than piling one up on
    // the node's port for every client that closes.
    setDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseNotifyWait));
    char byte;
    while (!closed_) {
      auto [drain_error, n] = co_await socket().async_read_some(asio::buffer(&byte, 1), kAwait);
      if (drain_error) break;
    }
  } else if (!closed_ && !reading_ && !gone_) {
    setDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseNotifyWait));
    co_await stream_.async_shutdown(kAwait);
  }
  clearDeadline();
  closeSocket();
  // A read or write still under way ends with the socket; wait for it, so
  // that its handler does not outlive the buffer it uses.
  while (reading_ || writing_) co_await waitEvent();
}

asio::awaitable<bool> Connection::serveOne() {
  http::request_parser<http::empty_body> head;
  head.header_limit(kHeaderLimit);
  // The body is cut by hand; the parser's own limit would refuse a long
  // Content-Length before the handler could see the first part.
  head.body_limit(std::numeric_limits<std::uint64_t>::max());
  const error_code header_error = co_await parse(head, /*header_only=*/true);
  if (header_error) {
    // A header cut off by the client or by the time limit gets no answer;
    // one that is malformed or too long does.
    const bool malformed =
        header_error.category() == http::make_error_code(http::error::bad_method).category() &&
        header_error != http::error::end_of_stream && header_error != http::error::partial_message;
    if (header_error == http::error::header_limit || malformed) {
      // What follows the header is left unread.
      unread_body_ = true;
      co_await writeAll(simpleAnswer(header_error == http::error::header_limit ? 431 : 400));
    }
    co_return false;
  }
  clearDeadline();
  const bool body_follows = head.chunked() || head.content_length().value_or(0) > 0;
  if (const int fault = framingFault(head); fault != 0) {
    unread_body_ = body_follows || head.get().count(http::field::transfer_encoding) != 0;
    co_await writeAll(simpleAnswer(fault));
    co_return false;
  }

  const auto& message = head.get();
  Request::Parts parts;
  parts.method = std::string(message.method_string());
  parts.target = std::string(message.target());
  for (const auto& field : message) parts.headers.Add(field.name_string(), field.value());
  parts.remote_addr = remote_addr_;
  const unsigned version = message.version();
  bool keep_alive = message.keep_alive();
  base::Result<Request> made = Request::Make(std::move(parts));
  if (!made.ok()) {
    unread_body_ = body_follows;
    co_await writeAll(simpleAnswer(400));
    co_return false;
  }
  auto request = std::make_shared<Request>(std::move(*made));

  Route route;
  try {
    route = server_.options().dispatcher(*request);
  } catch (const std::exception& error) {
    route.handler = [this, what = std::string(error.what())](Request& r) {
      return failedHandler(server_.log(), r, what);
    };
    route.reads_body = false;
    route.waits = false;
  }

  if (body_follows) {
    if (route.reads_body) {
      bool truncated = false;
      if (!co_await readBody(head, *request, truncated)) co_return false;
      // What lies beyond a cut body is never read, so such a connection
      // cannot carry another request.
      if (truncated) {
        unread_body_ = true;
        keep_alive = false;
      }
    } else {
      // Answered from the header alone: the body is not read, and its
      // bytes must not be taken for the next request.
      unread_body_ = true;
      keep_alive = false;
    }
  }

  markBusy();
  Response response;
  if (route.waits) {
    // The client may leave while the handler waits; a read tells.
    startRead();
    response = co_await asyncAnswerOnPool(server_.pool(), server_.log(), route.handler, request,
                                          asio::use_awaitable);
    if (gone_) co_return false;
  } else {
    response = answer(route.handler, *request, server_.log());
  }
  if (server_.shuttingDown()) keep_alive = false;
  const bool head_only = request->method() == "HEAD";
  bool written;
  if (response.stream()) {
    written = co_await writeStream(response, head_only, version, keep_alive);
  } else {
    written = co_await writeAnswer(response, head_only, version, keep_alive);
  }
  co_return written && keep_alive && !read_error_ && !gone_ && !closed_;
}

template <class Parser>
asio::awaitable<error_code> Connection::parse(Parser& parser, bool header_only) {
  const auto done = [&] { return header_only ? parser.is_header_done() : parser.is_done(); };
  for (;;) {
    if (buffer_.size() != 0) {
      error_code ec;
      const size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec && ec != http::error::need_more) co_return ec;
      if (done()) co_return error_code();
      // A header done or a body buffer filled leaves input to parse on.
      if (!ec && used != 0) continue;
    }
    auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 64 * 1024)),
                                                    kAwait);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      error_code eof_error;
      parser.put_eof(eof_error);
      if (!eof_error && done()) co_return error_code();
      co_return eof_error ? eof_error : make_error_code(http::error::partial_message);
    }
    if (ec) co_return ec;
    buffer_.commit(n);
  }
}

asio::awaitable<bool> Connection::readBody(http::request_parser<http::empty_body>& head,
                                           Request& request, bool& truncated) {
  if (beast::iequals(head.get()[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (co_await writeAll(kContinue)) co_return false;
  }
  http::request_parser<http::buffer_body> parser(std::move(head));
  // The body is read straight into its string: as long as the header says,
  // or growing for a chunked one, up to kMaxRequestBody.
  const auto length = parser.content_length();
  std::string body(length ? std::min<std::uint64_t>(*length, kMaxRequestBody) : 16 * 1024, '\0');
  size_t filled = 0;
  while (!parser.is_done()) {
    if (filled == body.size()) {
      if (body.size() == kMaxRequestBody) {
        truncated = true;
        break;
      }
      body.resize(std::min(2 * body.size(), kMaxRequestBody));
    }
    parser.get().body().data = body.data() + filled;
    parser.get().body().size = body.size() - filled;
    // A body that stops arriving would hold its connection slot for good;
    // each piece gets the header's time limit to show up.
    setDeadline(server_.options().header_timeout);
    error_code body_error = co_await parse(parser, /*header_only=*/false);
    clearDeadline();
    markWaiting();
    if (body_error == http::error::need_buffer) body_error = {};
    if (body_error) co_return false;
    filled = body.size() - parser.get().body().size;
  }
  body.resize(filled);
  request.SetBody(std::move(body), truncated);
  co_return true;
}

namespace {

// Copies the handler's header fields into `message`, leaving out those
// that frame the message: they are the server's business.
template <class Message>
void copyFields(const Response& response, Message& message) {
  for (const auto& [name, value] : response.headers().fields()) {
    if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding")) continue;
    message.insert(safeHeaderText(name), safeHeaderText(value));
  }
  if (!response.headers().Has("Date")) message.set(http::field::date, httpDate());
}

}  // namespace

asio::awaitable<bool> Connection::writeAnswer(Response& response, bool head, unsigned version,
                                              bool keep_alive) {
  const int status = response.status() == 0 ? 200 : response.status();
  http::response<http::empty_body> message{static_cast<http::status>(status), version};
  copyFields(response, message);
  std::string body;
  if (bodyAllowed(status)) {
    message.content_length(response.body().size());
    if (!head) body = response.TakeBody();
  }
  message.keep_alive(keep_alive);
  // The client's slot may go to a newcomer while it does not take its
  // answer.
  markWaiting();
  const error_code write_error = co_await writeAll(headerText(message), body);
  markBusy();
  co_return !write_error;
}

asio::awaitable<bool> Connection::writeStream(Response& response, bool head, unsigned version,
                                              bool& keep_alive) {
  const std::shared_ptr<StreamSource> source = response.stream();
  const int status = response.status();
  http::response<http::empty_body> message{static_cast<http::status>(status), version};
  copyFields(response, message);
  // Without chunks (HTTP/1.0) the end of the body is the end of the
  // connection.
  const bool chunked = version >= 11 && bodyAllowed(status) && !head;
  if (chunked) {
    message.chunked(true);
  } else if (!head && bodyAllowed(status)) {
    keep_alive = false;
  }
  message.keep_alive(keep_alive);
  markWaiting();
  const error_code header_error = co_await writeAll(headerText(message));
  markBusy();
  if (header_error) co_return false;
  if (head || !bodyAllowed(status)) co_return true;

  streaming_ = std::make_unique<Streaming>();
  streaming_->source = source;
  streaming_->chunked = chunked;
  // The source may wake the stream from any thread, any number of times:
  // calls while one is on its way to the loop fold into it.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Connection> weak = shared_from_this();
  source->Start([pending, weak, executor = executor_] {
    if (pending->exchange(true)) return;
    asio::post(executor, [pending, weak] {
      pending->store(false);
      const std::shared_ptr<Connection> self = weak.lock();
      if (self && self->streaming_) self->pumpStream();
    });
  });
  // The client may leave while nothing is written; a read tells.
  startRead();
  pumpStream();
  while (!streaming_->done && !gone_ && !closed_) co_await waitEvent();
  const bool ended = streaming_->ended && !gone_ && !closed_ && !write_error_;
  streaming_.reset();
  stream_timer_.cancel();
  while (writing_) co_await waitEvent();
  if (!ended || write_error_) co_return false;
  if (chunked) {
    static constexpr std::string_view kLastChunk = "0\r\n\r\n";
    co_return !co_await writeAll(kLastChunk);
  }
  co_return true;
}

base::Status HttpsServer::Impl::setUp() {
  SSL_CTX_set_min_proto_version(ssl_.native_handle(), TLS1_2_VERSION);
  ssl_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  error_code ec;
  ssl_.use_certificate_chain(asio::buffer(options_.cert_pem), ec);
  if (!ec) ssl_.use_private_key(asio::buffer(options_.key_pem), ssl::context::pem, ec);
  if (ec) return base::Status::Error("httpserver: tls: " + ec.message());
  if (SSL_CTX_check_private_key(ssl_.native_handle()) != 1) {
    return base::Status::Error("httpserver: tls: the private key does not match the certificate");
  }

  const std::string address = ":" + std::to_string(options_.port);
  const auto port = static_cast<unsigned short>(options_.port);
  tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
  acceptor_->open(endpoint.protocol(), ec);
  if (ec) {
    // No IPv6 on this machine: all IPv4 interfaces then.
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    ec.clear();
    acceptor_->open(endpoint.protocol(), ec);
  } else {
    acceptor_->set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return base::Status::Error("listen on " + address + ": socket: " + ec.message());
  acceptor_->bind(endpoint, ec);
  if (ec) return base::Status::Error("listen on " + address + ": bind: " + ec.message());
  acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Status::Error("listen on " + address + ": listen: " + ec.message());
  port_ = acceptor_->local_endpoint().port();
  return base::Status();
}

bool HttpsServer::Impl::makeRoom(bool no_descriptors) {
  base::MutexLock lock(&mu_);
  if (!no_descriptors && connections_.size() - evicted_.size() < options_.max_connections) {
    return true;
  }
  const int64_t latest = (Clock::now() - kYieldSlotAfter).time_since_epoch().count();
  Connection* oldest = nullptr;
  int64_t oldest_since = 0;
  for (const auto& connection : connections_) {
    const int64_t since = connection->waitingSince();
    if (evicted_.count(connection.get()) != 0 || since == 0 || since > latest) continue;
    if (oldest == nullptr || since < oldest_since) {
      oldest = connection.get();
      oldest_since = since;
    }
  }
  if (oldest == nullptr) return false;
  evicted_.insert(oldest);
  oldest->abort();
  // A descriptor comes free only once the evicted connection has closed.
  return !no_descriptors;
}

size_t HttpsServer::Impl::quietestLoop() {
  base::MutexLock lock(&mu_);
  return std::min_element(connection_counts_.begin(), connection_counts_.end()) -
         connection_counts_.begin();
}

void HttpsServer::Impl::logAcceptError(const error_code& ec) {
  const Clock::time_point now = Clock::now();
  if (now - accept_logged_at_ < kAcceptLogEvery) return;
  accept_logged_at_ = now;
  // A system error's text comes from strerror rather than through its
  // category: with no descriptor left, the sanitizers cannot check that
  // virtual call (they need a pipe for it).
  const std::string cause = ec.category() == asio::error::get_system_category()
                                ? std::strerror(ec.value())
                                : ec.message();
  log_.Print("httpserver: accept error: " + cause + "; waiting for a connection to end");
}

asio::awaitable<void> HttpsServer::Impl::acceptLoop() {
  auto pause = std::chrono::milliseconds(5);
  while (true) {
    const size_t loop = quietestLoop();
    auto [ec, socket] = co_await acceptor_->async_accept(*loops_[loop], kAwait);
    if (ec) {
      if (!acceptor_->is_open() || ec == asio::error::operation_aborted) co_return;
      const bool no_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
      const bool passing = no_descriptors || ec == asio::error::no_buffer_space ||
                           ec == asio::error::no_memory ||
                           ec == asio::error::connection_aborted || ec.value() == EPROTO;
      if (!passing) {
        // Serving ends: the connections are closed and, once they have
        // ended, Serve reports the error.
        {
          base::MutexLock lock(&mu_);
          fatal_ = ec;
        }
        abortAll();
        co_return;
      }
      logAcceptError(ec);
      // Out of descriptors is a full table by another name: a stalled
      // connection gives way, or the newcomer waits for one to end. The
      // pending connection stays in the listen queue meanwhile.
      if (no_descriptors) makeRoom(true);
      accept_wait_->expires_after(pause);
      co_await accept_wait_->async_wait(kAwait);
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
      continue;
    }
    pause = std::chrono::milliseconds(5);
    // The newcomer waits here, holding no slot, until a connection ends or
    // one has waited long enough to give up its slot.
    while (!makeRoom(false) && acceptor_->is_open()) {
      accept_wait_->expires_after(std::chrono::milliseconds(100));
      co_await accept_wait_->async_wait(kAwait);
    }
    if (!acceptor_->is_open()) co_return;
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket), loop);
    {
      base::MutexLock lock(&mu_);
      connections_.insert(connection);
      ++connection_counts_[loop];
    }
    // Started from its own loop, so that an abort (posted there too) never
    // races with the start.
    asio::post(*loops_[loop], [connection] { connection->start(); });
    if (shutting_down_) connection->abort();
  }
}

void HttpsServer::Impl::remove(const std::shared_ptr<Connection>& connection) {
  {
    base::MutexLock lock(&mu_);
    if (connections_.erase(connection) != 0) --connection_counts_[connection->loop];
    evicted_.erase(connection.get());
    releaseLoopsIfDone();
  }
  changed_.SignalAll();
  asio::post(*loops_.front(), [this] { accept_wait_->cancel(); });
}

base::Status HttpsServer::Impl::serve() {
  {
    base::MutexLock lock(&mu_);
    if (serving_) return base::Status::Error("httpserver: Serve called twice");
    serving_ = true;
    if (!shutting_down_) {
      for (auto& loop : loops_) loop_guards_.push_back(asio::make_work_guard(*loop));
    }
  }
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < loops_.size(); ++i) {
    try {
      helpers.emplace_back([this, i] { loops_[i]->run(); });
    } catch (const std::system_error& error) {
      // Nothing has been accepted yet: the loops started end at once.
      shutting_down_ = true;
      {
        base::MutexLock lock(&mu_);
        loop_guards_.clear();
        served_ = true;
        changed_.SignalAll();
      }
      for (std::thread& helper : helpers) helper.join();
      return base::Status::Error(std::string("httpserver: start an I/O thread: ") + error.what());
    }
  }
  asio::co_spawn(*loops_.front(), acceptLoop(), asio::detached);
  loops_.front()->run();
  for (std::thread& helper : helpers) helper.join();

  base::MutexLock lock(&mu_);
  served_ = true;
  changed_.SignalAll();
  if (fatal_) return base::Status::Error("httpserver: accept: " + fatal_.message());
  return base::Status();
}

void HttpsServer::Impl::closeAcceptor() {
  asio::post(*loops_.front(), [this] {
    error_code ignored;
    acceptor_->close(ignored);
    accept_wait_->cancel();
  });
}

void HttpsServer::Impl::releaseLoopsIfDone() {
  if (shutting_down_ && connections_.empty()) loop_guards_.clear();
}

base::Status HttpsServer::Impl::shutdown(Clock::time_point deadline) {
  shutting_down_ = true;
  closeAcceptor();
  {
    base::MutexLock lock(&mu_);
    while (!connections_.empty()) {
      // Idle connections are closed again on every round: one may have
      // become idle since the last.
      for (const auto& connection : connections_) connection->closeIfIdle();
      if (Clock::now() >= deadline) return base::Status::Of(base::kErrDeadlineExceeded);
      changed_.WaitUntil(&mu_, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
    }
    releaseLoopsIfDone();
  }
  return base::Status();
}

void HttpsServer::Impl::abortAll() {
  shutting_down_ = true;
  closeAcceptor();
  base::MutexLock lock(&mu_);
  for (const auto& connection : connections_) connection->abort();
  releaseLoopsIfDone();
}

void HttpsServer::Impl::close() {
  abortAll();
  {
    // The loops keep running meanwhile: cancelled handlers return to
    // them, and the connections say goodbye.
    base::MutexLock lock(&mu_);
    while (!connections_.empty()) changed_.Wait(&mu_);
  }
}

void HttpsServer::Impl::waitServed() {
  base::MutexLock lock(&mu_);
  while (serving_ && !served_) changed_.Wait(&mu_);
}

HttpsServer::HttpsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), port_(impl_->port()) {}

HttpsServer::~HttpsServer() {
  impl_->close();
  impl_->waitServed();
}

base::Result<std::unique_ptr<HttpsServer>> HttpsServer::Listen(HttpsOptions options) {
  std::unique_ptr<WorkPool> own_pool;
  if (options.work_pool == nullptr) {
    base::Result<std::unique_ptr<WorkPool>> started = WorkPool::Start();
    if (!started.ok()) return started.status();
    own_pool = std::move(*started);
  }
  auto impl = std::make_unique<Impl>(std::move(options), std::move(own_pool));
  if (base::Status status = impl->setUp(); !status.ok()) return status;
  return std::unique_ptr<HttpsServer>(new HttpsServer(std::move(impl)));
}

base::Status HttpsServer::Serve() { return impl_->serve(); }

base::Status HttpsServer::Shutdown(Clock::time_point deadline) { return impl_->shutdown(deadline); }

void HttpsServer::Close() { impl_->close(); }

}  // namespace httpserver
