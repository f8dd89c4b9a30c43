// SPDX-License-Identifier: Apache-2.0

// HttpsServer: serves HTTP/1.1 on TLS 1.2 or later on one port of all
// interfaces.
//
// Each connection is one coroutine that loops: read a request's header,
// route it (the Dispatcher decides from the header alone), read its body
// when the route asks for it, answer, keep the connection for the next
// request. A handler whose route answers at once runs on that coroutine; one
// whose route waits runs on the work pool while the coroutine awaits it; a
// streamed answer is written chunk by chunk as its source makes pieces.
// Connections share a fixed set of I/O threads, each with an event loop of
// its own, so the server's threads are the I/O threads and the pool,
// whatever the load and however many streams are open.
//
// Cancellation: when a client goes away while its handler waits or its
// answer streams, and when the server closes, the connection's coroutine is
// cancelled through Asio's cancellation slots; a waiting handler then finds
// its Request::context() done, a stream's source is destroyed.
//
// Framing is strict HTTP/1.1: a request whose Transfer-Encoding is not
// exactly "chunked" is answered 400 (501 when it names other codings before
// chunked), as is an HTTP/1.1 request without exactly one Host header; such
// connections are closed after the answer.
//
// Limits: the TLS handshake and a request's header must arrive within
// `header_timeout` (counted from the connection's start, or from the first
// byte of a later request); a kept-alive connection may sit idle for
// `idle_timeout`; each piece of a request body must arrive within
// `header_timeout` of the one before. Nothing else is timed: handlers and
// answers take as long as they take. Memory per connection is bounded: a
// header of at most 64 KiB and a body of at most kMaxRequestBody (a longer
// one is cut there and the connection closed after the answer). At most
// `max_connections` connections are open; when they are all taken, or the
// process has no descriptor left for another, a newcomer takes the slot of
// the connection that has waited longest for its client (idle, stalled in
// its handshake, header or body, or not taking its answer) once that is a
// second or more; otherwise it waits until a connection ends.

#ifndef QARV_HTTPSERVER_HTTPS_SERVER_H_
#define QARV_HTTPSERVER_HTTPS_SERVER_H_

#include <chrono>
#include <memory>
#include <string>

#include "base/logger.h"
#include "base/result.h"
#include "base/status.h"
#include "httpserver/response.h"
#include "httpserver/work_pool.h"

namespace httpserver {

struct HttpsOptions {
  // 0 picks a free port (see HttpsServer::port()).
  int port = 0;
  // The certificate (chain) and private key the server presents, in PEM.
  std::string cert_pem;
  std::string key_pem;
  Dispatcher dispatcher;
  // Where connection-level errors go (failed accepts and handshakes,
  // handlers that threw); a logger of standard error when null.
  base::Logger* error_log = nullptr;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  size_t max_connections = 1024;
  // Threads doing network I/O, TLS and the handlers that answer at once; 0
  // for one per core.
  int io_threads = 0;
  // Runs the handlers whose route waits; must outlive the server. A pool of
  // the server's own (WorkPool::DefaultSize()) when null.
  WorkPool* work_pool = nullptr;
};

class HttpsServer {
 public:
  using Clock = std::chrono::steady_clock;

  // Loads the certificate and key and binds the listener on all interfaces
  // (IPv6 and IPv4). Fails with "listen on :<port>: <cause>" when the port
  // cannot be bound, or "httpserver: tls: <cause>" for an unusable
  // certificate or key. Nothing is served until Serve.
  static base::Result<std::unique_ptr<HttpsServer>> Listen(HttpsOptions options);

  // Closes everything still open (as Close does) and waits for it.
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // The bound port.
  int port() const { return port_; }

  // Serves until the server is shut down or closed, then returns ok; returns
  // the error when serving fails for good (the listener breaks). Call once,
  // from a thread of the caller's, which becomes one of the I/O threads.
  base::Status Serve();

  // Stops accepting, closes idle connections and waits until the active
  // ones have finished their requests, or until `deadline`; then returns
  // ok, or base::kErrDeadlineExceeded ("context deadline exceeded") and
  // leaves the remaining connections to Close. Connections that finish a
  // request meanwhile are closed instead of kept alive.
  base::Status Shutdown(Clock::time_point deadline);

  // Closes the listener and every connection at once, cancels every
  // waiting handler and stream, and waits until every connection has
  // ended. Handlers on the pool must return soon after their request's
  // context is done.
  void Close();

 private:
  class Impl;
  friend class Connection;
  explicit HttpsServer(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace httpserver

#endif  // QARV_HTTPSERVER_HTTPS_SERVER_H_
