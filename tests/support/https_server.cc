// SPDX-License-Identifier: Apache-2.0

#include "tests/support/https_server.h"

#include <utility>

namespace testsupport {

ServedHttps::ServedHttps(httpserver::HttpsOptions options) {
  // quiet_ drops every line, so the server's errors go nowhere unless the caller supplied a log.
  if (options.error_log == nullptr) options.error_log = &quiet_;
  base::Result<std::unique_ptr<httpserver::HttpsServer>> server =
      httpserver::HttpsServer::Listen(std::move(options));
  // This is set before the early return, so ok() reports Listen's error; server_ then stays null
  // and serving_ invalid, which Stop handles.
  status_ = server.status();
  if (!server.ok()) return;
  server_ = std::move(*server);
  // Serve blocks on its own thread; the status it returns waits in the future until Stop collects
  // it.
  serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
}

ServedHttps::ServedHttps(const std::string& cert_pem, const std::string& key_pem,
                         httpserver::Dispatcher dispatcher)
    : ServedHttps([&] {
        httpserver::HttpsOptions options;
        options.cert_pem = cert_pem;
        options.key_pem = key_pem;
        options.dispatcher = std::move(dispatcher);
        options.io_threads = 1;
        return options;
      }()) {}

base::Status ServedHttps::Stop() {
  if (server_) server_->Close();
  // Close makes Serve return, and get waits for that. get leaves the future invalid, so a second
  // Stop, such as the destructor's, returns Ok.
  base::Status served = serving_.valid() ? serving_.get() : base::Status::Ok();
  // The server is freed only after the serving thread has finished with it.
  server_.reset();
  return served;
}

httpserver::Dispatcher AnswerEvery(
    std::function<void(httpserver::Response&, httpserver::Request&)> answer) {
  return [answer = std::move(answer)](httpserver::Request&) {
    return httpserver::Route{.handler =
                                 [answer](httpserver::Request& request) {
                                   httpserver::Response response;
                                   answer(response, request);
                                   return response;
                                 },
                             .waits = true};
  };
}

}  // namespace testsupport
