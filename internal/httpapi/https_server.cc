#include "httpapi/https_server.h"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "httpapi/reply.h"

namespace httpapi {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;
// Answer bytes held back before they are sent without a Flush.
constexpr size_t kHoldBack = 32 * 1024;
// Answer bytes a handler may queue ahead of the connection before its writes
// wait for the client to take them.
constexpr size_t kOutboxLimit = 64 * 1024;
// How long a closing connection waits for the client's TLS close_notify.
constexpr auto kCloseNotifyWait = std::chrono::seconds(1);
// How long a connection closed with a body unread drains it first.
constexpr auto kLingerWait = std::chrono::milliseconds(500);
// How long a thread of the worker pool stays without work before it ends.
constexpr auto kWorkerIdle = std::chrono::seconds(60);
// A connection gives its slot to a newcomer only once it has waited this
// long for its client: younger ones may just be queued behind other
// handshakes on a busy server.
constexpr auto kYieldSlotAfter = std::chrono::seconds(1);

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Runs each task on a thread of its own: an idle one when there is one, a
// new one otherwise, so that no task ever waits for another to finish.
class WorkerPool {
 public:
  ~WorkerPool() { Join(); }

  // False when the pool has been joined; the task is then not run.
  bool Run(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    reapLocked();
    tasks_.push_back(std::move(task));
    if (tasks_.size() <= idle_) {
      cv_.notify_one();
    } else {
      workers_.emplace_back();
      Worker& worker = workers_.back();
      worker.thread = std::thread([this, &worker] { work(worker); });
    }
    return true;
  }

  // Refuses new tasks, waits for the running ones and ends every thread.
  void Join() {
    std::list<Worker> workers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        workers.splice(workers.end(), workers_);
      }
      if (workers.empty()) return;
      for (Worker& worker : workers) worker.thread.join();
      workers.clear();
    }
  }

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };

  void work(Worker& self) {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait_for(lock, kWorkerIdle, [&] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (tasks_.empty()) break;  // idle too long, or stopping
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
    self.finished = true;
  }

  // Joins threads that have ended, so idle threads do not pile up.
  void reapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->finished) {
        it->thread.join();  // it has left work() and needs mu_ no more
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  size_t idle_ = 0;                          // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::list<Worker> workers_;                // guarded by mu_; stable addresses
};

std::string formatAddress(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

std::string httpDate() {
  const time_t now = std::time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

// A header value with line breaks made blanks, so that no value can end the
// header early.
std::string safeHeaderText(std::string_view value) {
  std::string text(value);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// A plain-text answer for a request that never reaches a handler.
std::string simpleAnswer(int status) {
  const std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  return "HTTP/1.1 " + text +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + text;
}

}  // namespace

class Connection;

class HttpsServer::Impl {
 public:
  Impl(HttpsOptions options)
      : options_(std::move(options)),
        ssl_(ssl::context::tls_server),
        acceptor_(asio::make_strand(ioc_)),
        slot_(acceptor_.get_executor()) {
    if (options_.error_log == nullptr) options_.error_log = &defaultLogger();
  }

  base::Status setUp();
  base::Status serve();
  base::Status shutdown(const base::Context& context);
  void close();
  void waitServed();
  // Closes the listener and every connection without waiting.
  void abortAll();

  int port() const { return port_; }
  const HttpsOptions& options() const { return options_; }
  ssl::context& sslContext() { return ssl_; }
  WorkerPool& workers() { return workers_; }
  bool shuttingDown() const { return shutting_down_.load(); }
  void log(const std::string& line) { options_.error_log->Print(line); }
  // The parent of every connection's context; cancelled by Close.
  const base::Context& rootContext() const { return root_; }

  void remove(const std::shared_ptr<Connection>& connection);

 private:
  asio::awaitable<void> acceptLoop();
  bool makeRoom();

  HttpsOptions options_;
  asio::io_context ioc_;
  ssl::context ssl_;
  tcp::acceptor acceptor_;  // used on its strand only
  asio::steady_timer slot_;  // wakes the accept loop when a connection ends
  int port_ = 0;
  WorkerPool workers_;
  base::Context root_ = base::Context().WithCancel();
  std::atomic<bool> shutting_down_{false};

  std::mutex mu_;
  std::condition_variable changed_;  // a connection ended, or serving did
  std::set<std::shared_ptr<Connection>> connections_;  // guarded by mu_
  size_t evicted_ = 0;  // guarded by mu_; connections_ ending because of makeRoom
  bool serving_ = false;                               // guarded by mu_
  bool served_ = false;                                // guarded by mu_
  error_code fatal_;                                   // guarded by mu_
};

// One client connection. Everything but send() and the posted helpers runs
// on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpsServer::Impl& server, tcp::socket socket)
      : server_(server),
        strand_(socket.get_executor()),
        remote_addr_(remoteAddress(socket)),
        stream_(std::move(socket), server.sslContext()),
        deadline_(strand_),
        event_(strand_),
        context_(server.rootContext().WithCancel()) {
    // Asio asks OpenSSL to free a connection's record buffers whenever they
    // run empty, so every request allocated and freed some 34 KiB anew; a
    // tenth of the node's time went to the allocator.
    SSL_clear_mode(stream_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  }

  asio::awaitable<void> run();

  const asio::any_io_executor& executor() const { return strand_; }

  // From any thread: closes the connection when it is between requests.
  void closeIfIdle() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->idle_) self->closeSocket();
    });
  }
  // From any thread: when the connection began to wait for its client (the
  // handshake, the next request, a header or body that has not arrived, or
  // an answer it does not take), in steady-clock ticks; 0 while a handler
  // is at work.
  int64_t waitingSince() const { return waiting_since_.load(std::memory_order_relaxed); }
  // Picked to make room; guarded by the server's mu_.
  bool evicted = false;

  // From any thread: ends the connection now.
  void abort() {
    context_.Cancel();
    asio::post(strand_, [self = shared_from_this()] { self->closeSocket(); });
  }

  // From a handler's thread: queues `bytes` to be written after what was
  // queued before, and returns without waiting for the write, unless
  // kOutboxLimit bytes are already waiting: then it waits for room, so that
  // a client that does not read holds up only its own handler. Fails once a
  // write has failed or the connection is closed. The strand waits for the
  // queue to drain before it lets the connection take another request.
  error_code send(std::string bytes) {
    std::unique_lock<std::mutex> lock(out_mu_);
    if (!write_error_ && unwritten_ >= kOutboxLimit) {
      markWaiting();
      out_room_.wait(lock, [this] { return write_error_ || unwritten_ < kOutboxLimit; });
      markBusy();
    }
    if (write_error_) return write_error_;
    unwritten_ += bytes.size();
    outbox_ += bytes;
    if (writing_) return {};
    writing_ = true;
    lock.unlock();
    asio::post(strand_, [self = shared_from_this()] { self->writeOutbox(); });
    return {};
  }

  bool shuttingDown() const { return server_.shuttingDown(); }

 private:
  static std::string remoteAddress(const tcp::socket& socket) {
    error_code ec;
    const tcp::endpoint endpoint = socket.remote_endpoint(ec);
    return ec ? std::string() : formatAddress(endpoint);
  }

  // Serves one request whose first bytes are in buffer_; true when the
  // connection may be kept for another.
  asio::awaitable<bool> serveOne();
  asio::awaitable<void> waitEvent() {
    event_.expires_at(asio::steady_timer::time_point::max());
    co_await event_.async_wait(kAwait);
  }
  void signal() { event_.cancel(); }
  void markWaiting() {
    waiting_since_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
  }
  void markBusy() { waiting_since_.store(0, std::memory_order_relaxed); }

  // Keeps one read going while the buffer is empty: between requests it
  // brings the next request's first bytes; while a handler runs it tells
  // that the client went away.
  void startRead() {
    if (reading_ || read_error_ || buffer_.size() != 0) return;
    reading_ = true;
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, size_t n) {
      self->reading_ = false;
      if (ec) {
        // EOF, a reset, or TLS's stream_truncated (the client closed TCP
        // without close_notify, as browsers do): all mean the client left.
        self->read_error_ = ec;
        self->context_.Cancel();
      } else {
        self->buffer_.commit(n);
      }
      self->signal();
    });
  }

  // Closes the socket when `timeout` passes before disarmDeadline.
  void armDeadline(std::chrono::milliseconds timeout) {
    const uint64_t generation = ++deadline_generation_;
    deadline_.expires_after(timeout);
    deadline_.async_wait([self = shared_from_this(), generation](error_code ec) {
      if (!ec && generation == self->deadline_generation_) self->closeSocket();
    });
  }
  void disarmDeadline() {
    ++deadline_generation_;
    deadline_.cancel();
  }

  void closeSocket() {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    stream_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.next_layer().close(ignored);
  }

  // Writes what send queued, one write at a time, until the queue is empty.
  // Pieces queued meanwhile go out together in the next write.
  void writeOutbox() {
    {
      std::lock_guard<std::mutex> lock(out_mu_);
      if (outbox_.empty()) {
        writing_ = false;
        if (handler_done_) signal();
        return;
      }
      in_flight_.clear();
      in_flight_.swap(outbox_);
    }
    if (closed_) {
      failWrites(asio::error::broken_pipe);
      return;
    }
    asio::async_write(stream_, asio::buffer(in_flight_), [self = shared_from_this()](error_code ec, size_t n) {
      if (ec) {
        self->context_.Cancel();
        self->failWrites(ec);
        return;
      }
      {
        std::lock_guard<std::mutex> lock(self->out_mu_);
        self->unwritten_ -= n;
      }
      self->out_room_.notify_all();
      self->writeOutbox();
    });
  }

  // Drops everything queued; send fails from now on.
  void failWrites(error_code ec) {
    {
      std::lock_guard<std::mutex> lock(out_mu_);
      write_error_ = ec;
      outbox_.clear();
      unwritten_ = 0;
      writing_ = false;
    }
    out_room_.notify_all();
    if (handler_done_) signal();
  }

  // True while bytes queued by send are still to be written.
  bool writesPending() {
    std::lock_guard<std::mutex> lock(out_mu_);
    return writing_;
  }
  bool writeFailed() {
    std::lock_guard<std::mutex> lock(out_mu_);
    return static_cast<bool>(write_error_);
  }

  HttpsServer::Impl& server_;
  asio::any_io_executor strand_;
  const std::string remote_addr_;
  ssl::stream<tcp::socket> stream_;
  beast::flat_buffer buffer_;
  asio::steady_timer deadline_;
  uint64_t deadline_generation_ = 0;
  asio::steady_timer event_;  // a wake-up: read finished, handler finished
  base::Context context_;     // done when the client left or the server closes
  bool idle_ = true;          // between requests (or before the first)
  bool reading_ = false;
  error_code read_error_;
  bool handler_done_ = false;
  bool closed_ = false;
  bool unread_body_ = false;  // a body was cut at kMaxRequestBody
  std::string in_flight_;     // the bytes of the write under way
  std::atomic<int64_t> waiting_since_{0};

  // The answer's bytes on their way from the handler's thread to the
  // strand.
  std::mutex out_mu_;
  std::condition_variable out_room_;  // unwritten_ fell, or writing failed
  std::string outbox_;                // guarded by out_mu_; not yet being written
  size_t unwritten_ = 0;              // guarded by out_mu_; queued or being written
  bool writing_ = false;              // guarded by out_mu_; writeOutbox is under way
  error_code write_error_;            // guarded by out_mu_
};

namespace {

// The ResponseWriter of one request on a connection; used from the
// handler's thread.
class ConnectionWriter : public ResponseWriter {
 public:
  ConnectionWriter(std::shared_ptr<Connection> connection, bool head, unsigned version, bool keep_alive)
      : connection_(std::move(connection)), head_(head), version_(version), keep_alive_(keep_alive) {}

  Headers& Header() override { return header_; }

  // Headers changed after the status are ignored, as the interface says;
  // the snapshot is what goes out.
  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
    sent_header_ = header_;
  }

  base::Status Write(std::string_view data) override {
    WriteHeader(200);
    if (broken_) return base::Status::Of(kErrClientGone);
    if (head_ || !bodyAllowed(status_)) {
      body_length_ += data.size();
      return base::Status();
    }
    body_length_ += data.size();
    pending_.append(data);
    if (pending_.size() >= kHoldBack) return sendPending(false);
    return base::Status();
  }

  base::Status Flush() override {
    WriteHeader(200);
    if (broken_) return base::Status::Of(kErrClientGone);
    return sendPending(false);
  }

  // Completes the answer after the handler has returned.
  void Finish() {
    WriteHeader(200);
    if (broken_) return;
    if (header_sent_) {
      (void)sendPending(true);
      return;
    }
    std::string out = headerBlock(true);
    if (!head_ && bodyAllowed(status_)) out += pending_;
    pending_.clear();
    header_sent_ = true;
    if (connection_->send(std::move(out))) broken_ = true;
  }

  // Called when the handler failed: the answer cannot be trusted.
  void Abandon() {
    broken_ = true;
    keep_alive_ = false;
  }

  bool KeepAlive() const { return keep_alive_ && !broken_; }

 private:
  base::Status sendPending(bool last) {
    std::string out;
    if (!header_sent_) {
      chunked_ = !head_ && bodyAllowed(status_) && version_ >= 11;
      // Without chunks (HTTP/1.0) the end of the body is the end of the
      // connection.
      if (!chunked_ && !head_ && bodyAllowed(status_)) keep_alive_ = false;
      out = headerBlock(false);
      header_sent_ = true;
    }
    if (!pending_.empty()) {
      if (chunked_) {
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", pending_.size());
        out += size;
        out += pending_;
        out += "\r\n";
      } else {
        out += pending_;
      }
      pending_.clear();
    }
    if (last && chunked_) out += "0\r\n\r\n";
    if (out.empty()) return base::Status();
    if (connection_->send(std::move(out))) {
      broken_ = true;
      return base::Status::Of(kErrClientGone);
    }
    return base::Status();
  }

  std::string headerBlock(bool complete) {
    if (connection_->shuttingDown()) keep_alive_ = false;
    std::string text = StatusText(status_).empty() ? "status code " + std::to_string(status_)
                                                   : std::string(StatusText(status_));
    std::string out = (version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(status_) + " " + text + "\r\n";
    for (const auto& [name, value] : sent_header_.fields()) {
      // Framing is the server's business.
      if (EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding")) continue;
      if (EqualFold(name, "Connection") && !keep_alive_) continue;
      out += safeHeaderText(name) + ": " + safeHeaderText(value) + "\r\n";
    }
    if (!sent_header_.Has("Date")) out += "Date: " + httpDate() + "\r\n";
    if (bodyAllowed(status_)) {
      if (complete) {
        out += "Content-Length: " + std::to_string(body_length_) + "\r\n";
      } else if (chunked_) {
        out += "Transfer-Encoding: chunked\r\n";
      }
    }
    if (!keep_alive_) {
      out += "Connection: close\r\n";
    } else if (version_ < 11 && !sent_header_.Has("Connection")) {
      out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
  }

  std::shared_ptr<Connection> connection_;
  const bool head_;
  const unsigned version_;
  bool keep_alive_;
  Headers header_;
  Headers sent_header_;
  int status_ = 0;
  bool header_sent_ = false;
  bool chunked_ = false;
  bool broken_ = false;
  std::string pending_;
  size_t body_length_ = 0;
};

}  // namespace

asio::awaitable<void> Connection::run() {
  auto self = shared_from_this();
  const HttpsOptions& options = server_.options();
  // The handshake and the first request's header share one limit, counted
  // from the connection's start.
  markWaiting();
  armDeadline(options.header_timeout);
  auto [handshake_error] = co_await stream_.async_handshake(ssl::stream_base::server, kAwait);
  if (handshake_error) {
    if (handshake_error != asio::error::operation_aborted && !closed_) {
      server_.log("httpapi: TLS handshake error from " + remote_addr_ + ": " + handshake_error.message());
    }
  } else {
    bool first = true;
    while (true) {
      idle_ = true;
      markWaiting();
      if (server_.shuttingDown()) break;
      if (!first) armDeadline(options.idle_timeout);
      while (buffer_.size() == 0 && !read_error_) {
        startRead();
        co_await waitEvent();
      }
      if (read_error_ || closed_) break;
      idle_ = false;
      if (!first) armDeadline(options.header_timeout);
      first = false;
      if (!co_await serveOne()) break;
    }
  }
  disarmDeadline();
  markWaiting();
  if (!closed_ && unread_body_) {
    // The client may still be sending the body we did not read; closing
    // now would reset the connection and could destroy the answer before
    // the client has read it. Send FIN, then drain for a moment.
    error_code ignored;
    stream_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
    armDeadline(kLingerWait);
    std::vector<char> drain(16 * 1024);
    while (!closed_) {
      auto [drain_error, n] = co_await stream_.next_layer().async_read_some(asio::buffer(drain), kAwait);
      if (drain_error) break;
    }
    disarmDeadline();
  } else if (!closed_ && !reading_) {
    armDeadline(kCloseNotifyWait);
    co_await stream_.async_shutdown(kAwait);
    disarmDeadline();
  }
  closeSocket();
  context_.Cancel();
  server_.remove(self);
}

asio::awaitable<bool> Connection::serveOne() {
  http::request_parser<http::empty_body> head;
  head.header_limit(kHeaderLimit);
  // The body is cut by hand below; the parser's own limit would refuse a
  // long Content-Length before the handler could see the first part.
  head.body_limit(std::numeric_limits<std::uint64_t>::max());
  auto [header_error, header_bytes] = co_await http::async_read_header(stream_, buffer_, head, kAwait);
  if (header_error) {
    // A header cut off by the client or by the time limit gets no answer;
    // one that is malformed or too long does.
    if (header_error == http::error::header_limit) {
      co_await asio::async_write(stream_, asio::buffer(simpleAnswer(431)), kAwait);
    } else if (header_error.category() == http::make_error_code(http::error::bad_method).category() &&
               header_error != http::error::end_of_stream && header_error != http::error::partial_message) {
      co_await asio::async_write(stream_, asio::buffer(simpleAnswer(400)), kAwait);
    }
    co_return false;
  }
  disarmDeadline();

  if (EqualFold(head.get()[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [continue_error, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), kAwait);
    if (continue_error) co_return false;
  }

  // The body is read ahead, up to kMaxRequestBody; the handler reads its own
  // limit from it. What lies beyond is never read, so such a connection
  // cannot carry another request.
  http::request_parser<http::buffer_body> parser(std::move(head));
  std::string body;
  bool truncated = false;
  std::vector<char> chunk(16 * 1024);
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    // A body that stops arriving would hold its connection slot for good;
    // each piece gets the header's time limit to show up.
    armDeadline(server_.options().header_timeout);
    auto [body_error, n] = co_await http::async_read(stream_, buffer_, parser, kAwait);
    disarmDeadline();
    markWaiting();
    if (body_error == http::error::need_buffer) body_error = {};
    if (body_error) co_return false;
    const size_t got = chunk.size() - parser.get().body().size;
    const size_t room = kMaxRequestBody - body.size();
    body.append(chunk.data(), std::min(got, room));
    if (got > room) {
      truncated = true;
      break;
    }
  }

  const auto& message = parser.get();
  Request::Parts parts;
  parts.method = std::string(message.method_string());
  parts.target = std::string(message.target());
  for (const auto& field : message) parts.headers.Add(field.name_string(), field.value());
  parts.body = std::move(body);
  parts.body_truncated = truncated;
  parts.remote_addr = remote_addr_;
  // Cancelled when the handler has returned, as well as when the client
  // leaves, so that work started for the request stops with it.
  const base::Context request_context = context_.WithCancel();
  parts.context = request_context;
  const unsigned version = message.version();
  const bool keep_alive = message.keep_alive() && !truncated;
  base::Result<Request> request = Request::Make(std::move(parts));
  if (!request.ok()) {
    co_await asio::async_write(stream_, asio::buffer(simpleAnswer(400)), kAwait);
    co_return false;
  }

  auto writer = std::make_shared<ConnectionWriter>(shared_from_this(), request->method() == "HEAD",
                                                   version, keep_alive);
  handler_done_ = false;
  unread_body_ = truncated;
  // The rest of a cut body would reach the watching read as if it were a
  // next request; such a connection is not watched (and not kept).
  if (!truncated) startRead();
  auto self = shared_from_this();
  markBusy();
  const bool started = server_.workers().Run(
      [self, writer, request = std::make_shared<Request>(std::move(*request))] {
        try {
          self->server_.options().handler(*writer, *request);
          writer->Finish();
        } catch (const std::exception& error) {
          self->server_.log("httpapi: handler for " + request->method() + " " + request->path() +
                            " failed: " + error.what());
          writer->Abandon();
        }
        asio::post(self->strand_, [self] {
          self->handler_done_ = true;
          self->signal();
        });
      });
  if (!started) co_return false;
  // The answer's last bytes may still be queued: no other write, and no
  // next request, may start before they are out.
  while (!handler_done_ || writesPending()) {
    // Once the handler is done, what is left is the client's to take.
    if (handler_done_) markWaiting();
    co_await waitEvent();
  }
  request_context.Cancel();
  co_return writer->KeepAlive() && !writeFailed() && !read_error_ && !closed_;
}

base::Status HttpsServer::Impl::setUp() {
  SSL_CTX_set_min_proto_version(ssl_.native_handle(), TLS1_2_VERSION);
  ssl_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  error_code ec;
  ssl_.use_certificate_chain(asio::buffer(options_.cert_pem), ec);
  if (!ec) ssl_.use_private_key(asio::buffer(options_.key_pem), ssl::context::pem, ec);
  if (ec) return base::Status::Error("httpapi: tls: " + ec.message());
  if (SSL_CTX_check_private_key(ssl_.native_handle()) != 1) {
    return base::Status::Error("httpapi: tls: the private key does not match the certificate");
  }

  const std::string address = ":" + std::to_string(options_.port);
  const auto port = static_cast<unsigned short>(options_.port);
  tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) {
    // No IPv6 on this machine: all IPv4 interfaces then.
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    ec.clear();
    acceptor_.open(endpoint.protocol(), ec);
  } else {
    acceptor_.set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return base::Status::Error("listen on " + address + ": socket: " + ec.message());
  acceptor_.bind(endpoint, ec);
  if (ec) return base::Status::Error("listen on " + address + ": bind: " + ec.message());
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Status::Error("listen on " + address + ": listen: " + ec.message());
  port_ = acceptor_.local_endpoint().port();
  return base::Status();
}

// With every slot taken, the connection that has waited longest for its
// client (an idle keep-alive, or a handshake, header or body that stopped
// arriving) gives its slot to the newcomer, if it has waited at least
// kYieldSlotAfter; connections whose handler is at work keep theirs. False
// when no connection can give up its slot.
bool HttpsServer::Impl::makeRoom() {
  std::lock_guard<std::mutex> lock(mu_);
  if (connections_.size() - evicted_ < options_.max_connections) return true;
  const int64_t latest =
      (std::chrono::steady_clock::now() - kYieldSlotAfter).time_since_epoch().count();
  Connection* oldest = nullptr;
  for (const auto& connection : connections_) {
    const int64_t since = connection->waitingSince();
    if (connection->evicted || since == 0 || since > latest) continue;
    if (oldest == nullptr || since < oldest->waitingSince()) oldest = connection.get();
  }
  if (oldest == nullptr) return false;
  oldest->evicted = true;
  ++evicted_;
  oldest->abort();
  return true;
}

asio::awaitable<void> HttpsServer::Impl::acceptLoop() {
  auto backoff = std::chrono::milliseconds(5);
  while (true) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(ioc_), kAwait);
    if (ec) {
      if (!acceptor_.is_open() || ec == asio::error::operation_aborted) co_return;
      const bool passing = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                           ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                           ec.value() == ENFILE || ec.value() == EPROTO;
      if (!passing) {
        // Serving ends: the connections are closed and, once their
        // handlers have returned, Serve reports the error.
        {
          std::lock_guard<std::mutex> lock(mu_);
          fatal_ = ec;
        }
        abortAll();
        co_return;
      }
      // Like running out of descriptors, these pass; try again shortly.
      log("httpapi: accept error: " + ec.message() + "; retrying in " +
          std::to_string(backoff.count()) + "ms");
      slot_.expires_after(backoff);
      co_await slot_.async_wait(kAwait);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    // The newcomer waits here, holding no slot, until a connection ends or
    // one has waited long enough to give up its slot.
    while (!makeRoom() && acceptor_.is_open()) {
      slot_.expires_after(std::chrono::milliseconds(100));
      co_await slot_.async_wait(kAwait);
    }
    if (!acceptor_.is_open()) co_return;
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    {
      std::lock_guard<std::mutex> lock(mu_);
      connections_.insert(connection);
    }
    if (shutting_down_) connection->abort();
    asio::co_spawn(connection->executor(), connection->run(), asio::detached);
  }
}

void HttpsServer::Impl::remove(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (connections_.erase(connection) != 0 && connection->evicted) --evicted_;
  }
  changed_.notify_all();
  asio::post(slot_.get_executor(), [this] { slot_.cancel(); });
}

base::Status HttpsServer::Impl::serve() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (serving_) return base::Status::Error("httpapi: Serve called twice");
    serving_ = true;
  }
  asio::co_spawn(acceptor_.get_executor(), acceptLoop(), asio::detached);
  int threads = options_.io_threads > 0 ? options_.io_threads
                                        : static_cast<int>(std::thread::hardware_concurrency());
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back([this] { ioc_.run(); });
  ioc_.run();
  for (std::thread& helper : helpers) helper.join();

  std::lock_guard<std::mutex> lock(mu_);
  served_ = true;
  changed_.notify_all();
  if (fatal_) return base::Status::Error("httpapi: accept: " + fatal_.message());
  return base::Status();
}

base::Status HttpsServer::Impl::shutdown(const base::Context& context) {
  shutting_down_ = true;
  asio::post(acceptor_.get_executor(), [this] {
    error_code ignored;
    acceptor_.close(ignored);
    slot_.cancel();
  });
  std::unique_lock<std::mutex> lock(mu_);
  while (!connections_.empty()) {
    // Idle connections are closed again on every round: one may have become
    // idle since the last.
    for (const auto& connection : connections_) connection->closeIfIdle();
    if (context.Done()) return context.Err();
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return base::Status();
}

void HttpsServer::Impl::abortAll() {
  shutting_down_ = true;
  root_.Cancel();
  asio::post(acceptor_.get_executor(), [this] {
    error_code ignored;
    acceptor_.close(ignored);
    slot_.cancel();
  });
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& connection : connections_) connection->abort();
}

void HttpsServer::Impl::close() {
  abortAll();
  // Handlers return once their context is done and their writes fail; the
  // I/O threads keep running meanwhile to complete those writes.
  workers_.Join();
}

void HttpsServer::Impl::waitServed() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return !serving_ || served_; });
}

HttpsServer::HttpsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), port_(impl_->port()) {}

HttpsServer::~HttpsServer() {
  impl_->close();
  impl_->waitServed();
}

base::Result<std::unique_ptr<HttpsServer>> HttpsServer::Listen(HttpsOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (base::Status status = impl->setUp(); !status.ok()) return status;
  return std::unique_ptr<HttpsServer>(new HttpsServer(std::move(impl)));
}

base::Status HttpsServer::Serve() { return impl_->serve(); }

base::Status HttpsServer::Shutdown(const base::Context& context) { return impl_->shutdown(context); }

void HttpsServer::Close() { impl_->close(); }

}  // namespace httpapi
