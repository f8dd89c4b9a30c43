// SPDX-License-Identifier: Apache-2.0

#include "tests/support/https_call.h"

#include <curl/curl.h>

#include <memory>

namespace testsupport {

namespace {

// The body received so far, and the request's on_body callback, which collect reaches through
// CURLOPT_WRITEDATA.
struct Sink {
  std::string body;
  const std::function<bool(const std::string&)>* on_body;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  sink.body.append(data, size * count);
  // An empty std::function means no callback. Returning 0 instead of size * count makes libcurl
  // stop the transfer with a write error, so answer.error is set and the body keeps what arrived,
  // including the chunk that was refused.
  if (*sink.on_body && !(*sink.on_body)(sink.body)) return 0;
  return size * count;
}

}  // namespace

HttpsAnswer HttpsCall(const HttpsRequest& request) {
  HttpsAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                      curl_slist_free_all);
  if (!curl) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  for (const std::string& header : request.headers) {
    // curl_slist_append returns the list's new head, so the list is released and then re-owned on
    // each append.
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }
  Sink sink{"", &request.on_body};
  CURL* easy = curl.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // The two certificate checks are off, and NOPROXY "*" bypasses any proxy, whatever the
  // environment names.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  // This takes whole seconds; libcurl reads 0 as no time limit.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "HEAD") {
    // NOBODY keeps libcurl from waiting for a body that a HEAD answer never has.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" || request.method == "PUT" || !request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    // The size is given explicitly, so a body holding NUL bytes is sent whole.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  const CURLcode result = curl_easy_perform(easy);
  if (result != CURLE_OK) answer.error = curl_easy_strerror(result);
  // This is read even after a failure; the status stays 0 when no response arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  char* type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
  // libcurl owns this string only as long as the handle, so it is copied before cleanup.
  if (type != nullptr) answer.content_type = type;
  answer.body = std::move(sink.body);
  return answer;
}

}  // namespace testsupport
