// SPDX-License-Identifier: Apache-2.0

#include "httpapi/router.h"

#include <algorithm>
#include <set>

#include "base/quote.h"

namespace httpapi {

namespace {

// Splits on every '/', keeping empty pieces: "a//b/" gives "a", "", "b", "", and an empty input
// gives one empty piece. Handle relies on the trailing empty piece to detect a prefix pattern.
std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  while (true) {
    const size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// A method or wildcard name must be non-empty and contain only ASCII letters, digits, '_' and '-'.
bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
  });
}

// "nosniff" tells browsers to keep the reply as plain text rather than guess another type from its
// content.
void writePlain(Response& reply, int status, std::string_view text) {
  reply.Header().Set("Content-Type", "text/plain; charset=utf-8");
  reply.Header().Set("X-Content-Type-Options", "nosniff");
  reply.WriteHeader(status);
  reply.Write(text);
}

// Only GET stands in for another method, and only for HEAD.
bool methodMatches(std::string_view route_method, std::string_view request_method) {
  return route_method == request_method || (route_method == "GET" && request_method == "HEAD");
}

}  // namespace

void writeNotFound(Response& reply) { writePlain(reply, 404, "404 page not found\n"); }

// The response is captured by value and handed back on each call. reads_body is false, so the
// server answers without reading the request body.
httpserver::Route Refuse(Response response) {
  return httpserver::Route{.handler = [response](Request&) { return response; },
                           .reads_body = false};
}

base::Status Router::Handle(std::string_view pattern, httpserver::Handler handler,
                            RouteOptions options) {
  auto malformed = [&](std::string_view why) {
    return base::Status::Error("httpapi: pattern " + base::Quote(pattern) + ": " + std::string(why));
  };
  const size_t space = pattern.find(' ');
  if (space == std::string_view::npos) return malformed("want \"METHOD /path\"");
  Entry route;
  route.pattern = std::string(pattern);
  route.method = std::string(pattern.substr(0, space));
  const std::string_view path = pattern.substr(space + 1);
  if (!isToken(route.method) || path.empty() || path.front() != '/') {
    return malformed("want \"METHOD /path\"");
  }
  // The path is split after its leading slash: "/api/records/{schema}" gives "api", "records",
  // "{schema}". "/" gives one empty piece, which becomes a prefix route with no segments and so
  // matches every path.
  std::vector<std::string_view> parts = splitSegments(path.substr(1));
  if (parts.back().empty()) {
    route.prefix = true;
    parts.pop_back();
  }
  for (std::string_view part : parts) {
    if (part.empty()) return malformed("empty path segment");
    Segment segment;
    if (part.front() == '{') {
      // This rejects "{}" (no name), "{a" (unclosed) and names that are not tokens.
      if (part.size() < 3 || part.back() != '}' || !isToken(part.substr(1, part.size() - 2))) {
        return malformed("a wildcard is a whole segment \"{name}\"");
      }
      segment.wildcard = true;
      segment.text = std::string(part.substr(1, part.size() - 2));
    } else {
      // Braces inside a literal, such as "a{b}", are refused, so a wildcard is always a whole
      // segment.
      if (part.find_first_of("{}") != std::string_view::npos) {
        return malformed("a wildcard is a whole segment \"{name}\"");
      }
      segment.text = std::string(part);
    }
    route.segments.push_back(std::move(segment));
  }
  // Wildcard names are ignored in this comparison, so "GET /a/{x}" conflicts with "GET /a/{y}".
  // Neither could ever be preferred over the other.
  for (const Entry& existing : routes_) {
    const bool same_shape =
        existing.method == route.method && existing.prefix == route.prefix &&
        std::equal(existing.segments.begin(), existing.segments.end(), route.segments.begin(),
                   route.segments.end(), [](const Segment& a, const Segment& b) {
                     return a.wildcard == b.wildcard && (a.wildcard || a.text == b.text);
                   });
    if (same_shape) {
      return malformed("conflicts with " + base::Quote(existing.pattern));
    }
  }
  route.handler = std::move(handler);
  route.options = std::move(options);
  routes_.push_back(std::move(route));
  return base::Status();
}

bool Router::matchPath(const Entry& route, const std::vector<std::string>& segments,
                       std::vector<std::pair<std::string, std::string>>* values) {
  const size_t n = route.segments.size();
  // A prefix route needs more segments than its own. "GET /api/" (n = 1) fails for "/api", which
  // splits to ["api"], but matches "/api/", which splits to ["api", ""], and anything longer.
  if (route.prefix ? segments.size() <= n : segments.size() != n) return false;
  values->clear();
  for (size_t i = 0; i < n; ++i) {
    const Segment& want = route.segments[i];
    if (want.wildcard) {
      // An empty segment, as in "/api/records//mine", never fills a wildcard.
      if (segments[i].empty()) return false;
      values->emplace_back(want.text, segments[i]);
    } else if (want.text != segments[i]) {
      return false;
    }
  }
  return true;
}

// At the first index where one segment is a literal and the other a wildcard, the literal wins.
// "/api/records/{schema}" beats "/api/{x}/y" at index 1. Failing that, exact beats prefix, then
// more segments win: "/api/" beats "/".
bool Router::moreSpecific(const Entry& a, const Entry& b) {
  const size_t common = std::min(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < common; ++i) {
    if (a.segments[i].wildcard != b.segments[i].wildcard) return !a.segments[i].wildcard;
  }
  if (a.prefix != b.prefix) return !a.prefix;
  return a.segments.size() > b.segments.size();
}

httpserver::Route Router::Route(Request& request) const {
  // Split the path as sent, then decode each segment, so that "%2F" stays
  // inside its segment. Request::Make has checked every escape already.
  std::vector<std::string> segments;
  for (std::string_view raw : splitSegments(std::string_view(request.raw_path()).substr(1))) {
    // If decoding fails, the raw segment text is used as it is.
    segments.push_back(PercentDecode(raw, false).value_or(std::string(raw)));
  }

  const Entry* best = nullptr;
  std::vector<std::pair<std::string, std::string>> best_values;
  std::vector<std::pair<std::string, std::string>> values;
  std::set<std::string> allowed;
  // Every route whose path matches adds its method to `allowed`, whatever the request's method, so
  // a 405 can name them all.
  for (const Entry& route : routes_) {
    if (!matchPath(route, segments, &values)) continue;
    allowed.insert(route.method);
    if (route.method == "GET") allowed.insert("HEAD");
    if (!methodMatches(route.method, request.method())) continue;
    // On equal specificity a route of the request's own method (HEAD
    // registered by itself) beats GET standing in for it; else the first.
    const bool better =
        best == nullptr || moreSpecific(route, *best) ||
        (!moreSpecific(*best, route) && route.method == request.method() &&
         best->method != request.method());
    if (better) {
      best = &route;
      // The values are copied, because the next matchPath call clears `values`.
      best_values = values;
    }
  }

  if (best != nullptr) {
    // Path values are set before before_body runs, so it can read them (refuseUnknownSchema reads
    // "schema").
    for (auto& [name, value] : best_values) request.SetPathValue(name, std::move(value));
    if (best->options.before_body) {
      // An answer from before_body replaces the handler, so the handler never runs and the body is
      // never read.
      if (std::optional<Response> refused = best->options.before_body(request)) {
        return Refuse(std::move(*refused));
      }
    }
    // When waits_when is set, it decides instead of the fixed `waits`.
    const bool waits =
        best->options.waits_when ? best->options.waits_when(request) : best->options.waits;
    return httpserver::Route{.handler = best->handler, .waits = waits};
  }
  Response refusal;
  if (allowed.empty()) {
    writeNotFound(refusal);
    return Refuse(std::move(refusal));
  }
  std::string allow;
  // std::set iterates in sorted order, so Allow reads like "GET, HEAD, PUT".
  for (const std::string& method : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += method;
  }
  refusal.Header().Set("Allow", allow);
  writePlain(refusal, 405, "Method Not Allowed\n");
  return Refuse(std::move(refusal));
}

}  // namespace httpapi
