// SPDX-License-Identifier: Apache-2.0

// For tests: one HTTPS request with libcurl to a node or a test server on
// loopback, certificate checks off (they present self-signed certificates)
// and no proxy, whatever the environment names.

#ifndef QARV_TESTS_SUPPORT_HTTPS_CALL_H_
#define QARV_TESTS_SUPPORT_HTTPS_CALL_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct HttpsRequest {
  std::string method = "GET";
  std::string url;
  // Sent with POST and PUT, and with any other method when not empty.
  std::string body{};
  // "Name: value" lines.
  std::vector<std::string> headers{};
  std::chrono::seconds timeout{10};
  // Sees the body as it grows; returning false ends the exchange, as a
  // client leaving does.
  std::function<bool(const std::string&)> on_body{};
};

struct HttpsAnswer {
  // libcurl's error text; empty when the exchange completed.
  std::string error;
  long status = 0;
  std::string content_type;
  std::string body;

  bool ok() const { return error.empty(); }
};

HttpsAnswer HttpsCall(const HttpsRequest& request);

// GET `url` with the default timeout.
inline HttpsAnswer HttpsGet(const std::string& url) { return HttpsCall({.url = url}); }

// "https://127.0.0.1:<port><path>".
inline std::string LoopbackUrl(int port, const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_HTTPS_CALL_H_
