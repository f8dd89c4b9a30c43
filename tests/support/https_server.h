// SPDX-License-Identifier: Apache-2.0

// For tests and benchmarks: a handler served over HTTPS on 127.0.0.1, on a
// thread of its own, until the object goes.

#ifndef QARV_TESTS_SUPPORT_HTTPS_SERVER_H_
#define QARV_TESTS_SUPPORT_HTTPS_SERVER_H_

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "base/logger.h"
#include "base/status.h"
#include "httpserver/https_server.h"
#include "httpserver/request.h"
#include "httpserver/response.h"

namespace testsupport {

class ServedHttps {
 public:
  // Listens as `options` say (port 0: a free one) and serves; ok() tells
  // whether it does. Without an error log, the server's errors go nowhere.
  explicit ServedHttps(httpserver::HttpsOptions options);
  // Presents `cert_pem` and `key_pem` on a free port, with one I/O thread
  // and the server's own work pool.
  ServedHttps(const std::string& cert_pem, const std::string& key_pem,
              httpserver::Dispatcher dispatcher);
  // Closes every connection and waits for the handlers to return.
  ~ServedHttps() { (void)Stop(); }
  ServedHttps(const ServedHttps&) = delete;
  ServedHttps& operator=(const ServedHttps&) = delete;

  // The error of Listen, or ok.
  const base::Status& status() const { return status_; }
  bool ok() const { return status_.ok(); }
  int port() const { return server_->port(); }
  // "127.0.0.1:<port>".
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  // For tests of shutting down and closing.
  httpserver::HttpsServer& server() { return *server_; }

  // Whether serving returns within `timeout`.
  bool StopsServingWithin(std::chrono::milliseconds timeout) const {
    return serving_.wait_for(timeout) == std::future_status::ready;
  }

  // Closes every connection, waits for the handlers to return and returns
  // what serving returned (ok when it never started or has already stopped).
  base::Status Stop();

 private:
  base::Logger quiet_{[](std::string_view) {}};
  base::Status status_;
  std::unique_ptr<httpserver::HttpsServer> server_;
  std::future<base::Status> serving_;
};

// Answers every request with `answer`, run on the work pool so that it may
// take its time.
httpserver::Dispatcher AnswerEvery(
    std::function<void(httpserver::Response&, httpserver::Request&)> answer);

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_HTTPS_SERVER_H_
