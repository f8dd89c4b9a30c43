// SPDX-License-Identifier: Apache-2.0

// Request lines as any client may send them, against the node's route shapes
// (the same literals, wildcards and catch-all). Input: the method, a line
// feed, then the target. A request the router hands to a route carries every
// wildcard of that route, non-empty and free of escapes; anything else gets
// 404, or 405 naming the allowed methods.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "httpapi/router.h"

namespace {

constexpr std::string_view kPatterns[] = {
    "POST /qarv",
    "GET /api/identity",
    "GET /api/catalog",
    "GET /api/example/{base}/{variant}",
    "GET /api/example/{base}",
    "POST /api/send",
    "GET /api/frames",
    "GET /api/frames/{id}",
    "POST /api/frames/read",
    "POST /api/frames/{id}/read",
    "POST /api/frames/{id}/verify",
    "GET /api/peers",
    "PUT /api/peers",
    "DELETE /api/peers/{name}",
    "POST /api/peers/{name}/fetch-key",
    "GET /api/records/{schema}",
    "GET /api/records/{schema}/{name}",
    "PUT /api/records/{schema}/{name}",
    "DELETE /api/records/{schema}/{name}",
    "GET /api/events",
    "GET /schema/1.3.0/{name}",
    "GET /",
};

// The wildcard names of `pattern`, in order.
std::vector<std::string> Wildcards(std::string_view pattern) {
  std::vector<std::string> names;
  for (size_t open = pattern.find('{'); open != std::string_view::npos;
       open = pattern.find('{', open + 1)) {
    names.emplace_back(pattern.substr(open + 1, pattern.find('}', open) - open - 1));
  }
  return names;
}

const httpapi::Router& NodeRouter() {
  static const httpapi::Router* router = [] {
    auto* built = new httpapi::Router();
    for (std::string_view pattern : kPatterns) {
      const std::vector<std::string> names = Wildcards(pattern);
      base::Status added = built->Handle(pattern, [names](httpapi::Request& r) {
        for (const std::string& name : names) {
          if (r.PathValue(name).empty()) std::abort();
        }
        httpapi::Response w;
        w.WriteHeader(200);
        return w;
      });
      if (!added.ok()) std::abort();
    }
    return built;
  }();
  return *router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;

  httpapi::Request::Parts parts;
  parts.method = std::string(input.substr(0, newline));
  parts.target = std::string(input.substr(newline + 1));
  parts.remote_addr = "127.0.0.1:50000";
  base::Result<httpapi::Request> request = httpapi::Request::Make(std::move(parts));
  if (!request.ok()) {
    if (!request.status().Is(httpserver::kErrBadTarget)) std::abort();
    return 0;
  }
  if (request->path().find('\0') != std::string::npos) std::abort();

  const httpserver::Route route = NodeRouter().Route(*request);
  const httpapi::Response answer = route.handler(*request);
  // Only a route that answers reads the body; 404 and 405 are decided from
  // the header.
  if (route.reads_body != (answer.status() == 200)) std::abort();
  switch (answer.status()) {
    case 200:
    case 404:
      break;
    case 405:
      if (answer.headers().Get("Allow").empty()) std::abort();
      break;
    default:
      std::abort();
  }
  return 0;
}
