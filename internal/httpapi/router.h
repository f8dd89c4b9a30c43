// SPDX-License-Identifier: Apache-2.0

// Router: dispatches a request to the handler of the most specific route
// whose method and path pattern match it.
//
// A pattern is "METHOD /path". Each path segment is a literal or a wildcard
// "{name}" that matches exactly one non-empty segment; the handler reads it,
// percent-decoded, with request.PathValue("name"). Segments are split on the
// path as sent, so an encoded slash ("%2F") stays inside its segment and comes
// out of the wildcard as "/". A pattern ending in "/" matches every path that
// begins with it ("GET /" matches all paths).
//
// Among matching routes the more specific wins: at the first segment where
// two patterns differ, a literal beats a wildcard; an exact pattern beats a
// prefix pattern, and a longer prefix a shorter one. A GET route answers HEAD
// too (the server sends no body for HEAD).
//
// When no route matches the method but some match the path, the answer is
// 405 with "Allow" naming the methods those routes accept, sorted ("GET,
// HEAD, POST"); when no route matches the path, 404. Both are short plain
// texts, decided from the request's header: the body is not read for them.
// Routes are added before serving starts; routing is then safe for
// concurrent use.

#ifndef QARV_HTTPAPI_ROUTER_H_
#define QARV_HTTPAPI_ROUTER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "httpapi/http_types.h"

namespace httpapi {

// How a route's handler is run, beyond matching.
struct RouteOptions {
  // The handler waits (for a peer, or on long work): the server runs it on
  // its work pool rather than on the connection.
  bool waits = false;
  // For a handler whose work is long for some requests only: decides from
  // the header whether this one waits. `waits` holds when unset.
  std::function<bool(const Request&)> waits_when;
  // Decides from the header alone, before the body is read: an answer
  // refuses the request without its body (a record for a schema that does
  // not exist); nothing lets it through.
  std::function<std::optional<Response>(const Request&)> before_body;
};

class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds a route. Fails on a malformed pattern or when the same method and
  // path shape is already registered.
  base::Status Handle(std::string_view pattern, httpserver::Handler handler,
                      RouteOptions options = {});

  // The route for a request whose header has arrived: the matching route's
  // handler, with its path values set on `request`, or the 404/405 answer.
  httpserver::Route Route(Request& request) const;

 private:
  struct Segment {
    std::string text;  // the literal, or the wildcard's name
    bool wildcard = false;
  };
  struct Entry {
    std::string pattern;
    std::string method;
    std::vector<Segment> segments;
    bool prefix = false;  // the pattern ended in "/"
    httpserver::Handler handler;
    RouteOptions options;
  };

  // Whether `route`'s path matches; fills `values` with its wildcards.
  static bool matchPath(const Entry& route, const std::vector<std::string>& raw_segments,
                        std::vector<std::pair<std::string, std::string>>* values);
  // Whether `a` is to be preferred over `b` when both match.
  static bool moreSpecific(const Entry& a, const Entry& b);

  std::vector<Entry> routes_;
};

// A route that answers `response` without reading the body.
httpserver::Route Refuse(Response response);

// The plain-text answers of the router, also used by the static files.
void writeNotFound(Response& reply);

}  // namespace httpapi

#endif  // QARV_HTTPAPI_ROUTER_H_
