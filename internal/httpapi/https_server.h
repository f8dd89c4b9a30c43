// HttpsServer: serves a Handler over HTTPS (HTTP/1.1 on TLS 1.2 or later)
// on one port of all interfaces.
//
// Connections are Asio coroutines on a few I/O threads; each request's
// handler runs on a thread of its own (from a pool that grows as needed), so
// a handler may block (a delivery waits up to 15 s for its peer) or stream
// for hours (the event stream) without holding up any other request. While a
// handler runs, its connection keeps reading, so a client that goes away is
// noticed at once: request.context() is cancelled and writes fail with
// kErrClientGone.
//
// Limits: the TLS handshake and a request's header must arrive within
// `header_timeout` (counted from the connection's start, or from the first
// byte of a later request); a kept-alive connection may sit idle for
// `idle_timeout`; each piece of a request body must arrive within
// `header_timeout` of the one before, so a client that stops inside its
// body gives its connection up. Nothing else is timed: handlers and answers
// take as long as they take. Memory per connection is bounded: a header of at
// most 64 KiB, a body read ahead up to kMaxRequestBody (a longer body is cut
// there and the connection closed after the answer), an answer held back up
// to 32 KiB before it is sent, up to 64 KiB of it queued for a client that
// has not taken it yet (a handler's writes return without waiting for the
// client until then, and wait beyond), and at most `max_connections`
// connections. When they are all taken, a newcomer takes the slot of the
// connection that has waited longest for its client (idle, stalled in its
// handshake, header or body, or not taking its answer) once that is a
// second or more; otherwise it waits.

#ifndef QARV_HTTPAPI_HTTPS_SERVER_H_
#define QARV_HTTPAPI_HTTPS_SERVER_H_

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/logger.h"
#include "base/result.h"
#include "base/status.h"
#include "httpapi/response.h"

namespace httpapi {

class Connection;

struct HttpsOptions {
  // 0 picks a free port (see HttpsServer::port()).
  int port = 0;
  // The certificate (chain) and private key the server presents, in PEM.
  std::string cert_pem;
  std::string key_pem;
  Handler handler;
  // Where connection-level errors go (failed accepts, handler failures);
  // defaultLogger() when null.
  base::Logger* error_log = nullptr;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  size_t max_connections = 1024;
  // Threads doing network I/O and TLS; 0 for one per core.
  int io_threads = 0;
};

class HttpsServer {
 public:
  // Loads the certificate and key and binds the listener on all interfaces
  // (IPv6 and IPv4). Fails with "listen on :<port>: <cause>" when the port
  // cannot be bound, or "httpapi: tls: <cause>" for an unusable certificate
  // or key. Nothing is served until Serve.
  static base::Result<std::unique_ptr<HttpsServer>> Listen(HttpsOptions options);

  // Closes everything still open (as Close does) and waits for it.
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // The bound port.
  int port() const { return port_; }

  // Serves until the server is shut down or closed, then returns ok; returns
  // the error when serving fails for good (the listener breaks). Call once,
  // from a thread of the caller's; the calling thread is one of the I/O
  // threads.
  base::Status Serve();

  // Stops accepting, closes idle connections and waits until the active
  // ones have finished their requests, or until `context` is done; then
  // returns context.Err() (for a deadline "context deadline exceeded") and
  // leaves the remaining connections to Close. Connections that finish a
  // request meanwhile are closed instead of kept alive.
  base::Status Shutdown(const base::Context& context);

  // Closes the listener and every connection at once, cancels every
  // request's context and waits for all handlers to return. Handlers must
  // return soon after their request's context is done.
  void Close();

 private:
  class Impl;
  friend class Connection;
  explicit HttpsServer(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace httpapi

#endif  // QARV_HTTPAPI_HTTPS_SERVER_H_
