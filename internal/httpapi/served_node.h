// For tests and benchmarks: a router served over HTTPS on a free port of
// 127.0.0.1, on a thread of its own, until the object goes.

#ifndef QARV_HTTPAPI_SERVED_NODE_H_
#define QARV_HTTPAPI_SERVED_NODE_H_

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "base/logger.h"
#include "base/result.h"
#include "httpapi/http_types.h"
#include "httpserver/https_server.h"
#include "identity/identity.h"

namespace httpapi::testing {

class Served {
 public:
  // Listens with the given certificate and key; ok() tells whether it does.
  Served(const identity::TlsPair& tls, httpserver::Dispatcher dispatcher, int io_threads = 1,
         httpserver::WorkPool* work_pool = nullptr) {
    httpserver::HttpsOptions options;
    options.cert_pem = tls.cert_pem;
    options.key_pem = tls.key_pem;
    options.dispatcher = std::move(dispatcher);
    options.error_log = &log_;
    options.io_threads = io_threads;
    options.work_pool = work_pool;
    base::Result<std::unique_ptr<httpserver::HttpsServer>> server =
        httpserver::HttpsServer::Listen(std::move(options));
    status_ = server.status();
    if (!server.ok()) return;
    server_ = std::move(*server);
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  // Closes every connection and waits for the handlers to return.
  ~Served() {
    server_.reset();
    if (serving_.valid()) serving_.get();
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  // A peer whose every request is answered by `answer`, run on the work
  // pool so that it may take its time.
  Served(const identity::TlsPair& tls, std::function<void(Response&, Request&)> answer)
      : Served(tls, [answer = std::move(answer)](Request&) {
          return httpserver::Route{.handler =
                                       [answer](Request& r) {
                                         Response reply;
                                         answer(reply, r);
                                         return reply;
                                       },
                                   .waits = true};
        }) {}

  const base::Status& status() const { return status_; }
  // "127.0.0.1:<port>".
  std::string address() const { return "127.0.0.1:" + std::to_string(server_->port()); }

 private:
  base::Logger log_{[](std::string_view) {}};
  base::Status status_;
  std::unique_ptr<httpserver::HttpsServer> server_;
  std::future<base::Status> serving_;
};

}  // namespace httpapi::testing

#endif  // QARV_HTTPAPI_SERVED_NODE_H_
