// SPDX-License-Identifier: Apache-2.0

#include "httpapi/router.h"

#include <gtest/gtest.h>

#include <string>

namespace httpapi {
namespace {

// Tests for the router and for Request::Make. The RouterTest fixture registers handlers that
// answer with their own pattern followed by any wildcard values they read, so each response body
// shows which route won and what it saw. serve builds a request, asks the router for a route,
// checks that reads_body is set exactly when the handler answers below 400, and returns the
// handler's response. The tests cover which route wins, percent-decoding within a segment, refused
// targets, 405 with a sorted Allow header, plain 404 responses, HEAD routing and refused patterns.
Request makeRequest(std::string method, std::string target) {
  Request::Parts parts;
  parts.method = std::move(method);
  parts.target = std::move(target);
  parts.remote_addr = "127.0.0.1:50000";
  auto request = Request::Make(std::move(parts));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(request.ok()) << request.status().message();
  return std::move(request).value();
}

// A router whose every route answers with its own pattern and the wildcard
// values it was given, so that a test sees which route won and what it read.
class RouterTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends only this helper, and the test carries on. The lambda captures the
  // pattern by value so each route keeps its own text.
  void add(const std::string& pattern) {
    ASSERT_TRUE(router_
                    .Handle(pattern,
                            [pattern](Request& r) {
                              std::string text = pattern;
                              // Names are checked in this fixed order, not the order in the
                              // pattern, so "GET /api/records/{schema}/{name}" reports "name=a b
                              // schema=ping".
                              for (const char* name : {"id", "name", "schema", "base", "variant"}) {
                                // An empty value counts as unset, so wildcards the route lacks add
                                // nothing to the body.
                                if (!r.PathValue(name).empty()) {
                                  text += " " + std::string(name) + "=" + r.PathValue(name);
                                }
                              }
                              Response w;
                              w.Write(text);
                              return w;
                            })
                    .ok());
  }

  Response serve(std::string method, std::string target) {
    Request request = makeRequest(std::move(method), std::move(target));
    httpserver::Route route = router_.Route(request);
    // Only a matched route reads the body; 404 and 405 go out without it.
    EXPECT_EQ(route.reads_body, route.handler(request).status() < 400);
    return route.handler(request);
  }

  Router router_;
};

TEST_F(RouterTest, MostSpecificRouteWins) {
  for (const char* pattern :
       {"POST /qarv", "GET /api/example/{base}/{variant}", "GET /api/example/{base}",
        "GET /api/frames", "GET /api/frames/{id}", "POST /api/frames/read",
        "POST /api/frames/{id}/read", "POST /api/frames/{id}/verify", "DELETE /api/peers/{name}",
        "GET /api/records/{schema}/{name}", "GET /"}) {
    add(pattern);
  }
  struct Case {
    const char* method;
    const char* target;
    const char* want;
  };
  // A literal segment beats a wildcard, so POST /api/frames/read picks the literal route. A GET to
  // the same path can only match {id}, which gets "read". "GET /" catches every path no other
  // route takes, including "/api/frames/" with its trailing slash. HEAD falls back to the GET
  // route, and the query string takes no part in matching.
  const Case cases[] = {
      {"POST", "/api/frames/read", "POST /api/frames/read"},
      {"GET", "/api/frames/read", "GET /api/frames/{id} id=read"},
      {"POST", "/api/frames/f-1/read", "POST /api/frames/{id}/read id=f-1"},
      {"POST", "/api/frames/read/read", "POST /api/frames/{id}/read id=read"},
      {"GET", "/api/frames", "GET /api/frames"},
      {"GET", "/api/frames/", "GET /"},
      {"GET", "/api/example/ping", "GET /api/example/{base} base=ping"},
      {"GET", "/api/example/ping/short", "GET /api/example/{base}/{variant} base=ping variant=short"},
      {"GET", "/api/records/ping/a%20b", "GET /api/records/{schema}/{name} name=a b schema=ping"},
      {"GET", "/index.html", "GET /"},
      {"GET", "/", "GET /"},
      {"GET", "/api/nothing/at/all", "GET /"},
      {"HEAD", "/api/frames", "GET /api/frames"},
      {"GET", "/api/frames?limit=2", "GET /api/frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response recorder = serve(c.method, c.target);
    // No case here expects a 405 or 404, because the "GET /" route matches every GET.
    EXPECT_EQ(recorder.status(), 200);
    EXPECT_EQ(recorder.body(), c.want);
  }
}

TEST_F(RouterTest, WildcardsAreDecodedWithinTheirSegment) {
  add("DELETE /api/peers/{name}");
  add("GET /api/records/{schema}/{name}");
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* want;
  };
  // No "GET /" catch-all is registered in this test, so a target that fits neither pattern gets
  // the plain 404.
  const Case cases[] = {
      // An encoded slash stays inside its segment and decodes to "/".
      {"DELETE", "/api/peers/a%2Fb", 200, "DELETE /api/peers/{name} name=a/b"},
      {"DELETE", "/api/peers/..%2F..%2Fetc", 200, "DELETE /api/peers/{name} name=../../etc"},
      {"DELETE", "/api/peers/Peer%20B%3A8443", 200, "DELETE /api/peers/{name} name=Peer B:8443"},
      // "+" is a plain character in a path.
      {"DELETE", "/api/peers/a+b", 200, "DELETE /api/peers/{name} name=a+b"},
      // A real slash makes one segment too many; an empty segment matches no wildcard.
      {"DELETE", "/api/peers/a/b", 404, "404 page not found\n"},
      {"DELETE", "/api/peers/", 404, "404 page not found\n"},
      {"GET", "/api/records//x", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response recorder = serve(c.method, c.target);
    EXPECT_EQ(recorder.status(), c.status);
    EXPECT_EQ(recorder.body(), c.want);
  }
}

// Request::Make refuses malformed percent escapes, an escaped NUL, a target without a leading
// slash, an empty target and "*", all with kErrBadTarget, so none of them reaches a router.
TEST(RequestTarget, MalformedEscapesAndNulAreRefused) {
  for (const char* target : {"/api/peers/%zz", "/api/peers/%4", "/api/peers/a%00b", "/a%", "api",
                             "", "*"}) {
    SCOPED_TRACE(target);
    Request::Parts parts;
    parts.method = "GET";
    parts.target = target;
    auto request = Request::Make(std::move(parts));
    ASSERT_FALSE(request.ok());
    EXPECT_TRUE(request.status().Is(httpserver::kErrBadTarget));
  }
}

TEST_F(RouterTest, WrongMethodIsAnswered405WithSortedAllow) {
  add("POST /api/frames/read");
  add("GET /api/frames/{id}");
  add("GET /api/frames");
  add("PUT /api/peers");
  add("GET /api/peers");
  add("GET /");
  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  };
  // Allow lists every method with a route whose path matches, sorted, with HEAD added beside GET.
  // For example, DELETE /api/frames/read matches both "POST /api/frames/read" and "GET
  // /api/frames/{id}", which gives "GET, HEAD, POST". "/nothing" matches only "GET /".
  const Case cases[] = {
      {"DELETE", "/api/frames", "GET, HEAD"},
      {"DELETE", "/api/frames/read", "GET, HEAD, POST"},
      {"POST", "/nothing", "GET, HEAD"},
      {"PUT", "/", "GET, HEAD"},
      {"DELETE", "/api/peers", "GET, HEAD, PUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response recorder = serve(c.method, c.target);
    EXPECT_EQ(recorder.status(), 405);
    EXPECT_EQ(recorder.headers().Get("Allow"), c.allow);
    EXPECT_EQ(recorder.headers().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(recorder.body(), "Method Not Allowed\n");
  }
}

// With no catch-all, the unmatched path gets 404, and the response carries no Cache-Control
// header.
TEST_F(RouterTest, UnknownPathIs404InPlainText) {
  add("GET /api/frames");
  Response recorder = serve("GET", "/nothing");
  EXPECT_EQ(recorder.status(), 404);
  EXPECT_EQ(recorder.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(recorder.headers().Get("Cache-Control"), "");
  EXPECT_EQ(recorder.body(), "404 page not found\n");
}

// A HEAD route of its own takes HEAD requests, and GET still goes to the GET route.
TEST_F(RouterTest, HeadRouteOfItsOwnBeatsGet) {
  add("GET /x");
  add("HEAD /x");
  EXPECT_EQ(serve("HEAD", "/x").body(), "HEAD /x");
  EXPECT_EQ(serve("GET", "/x").body(), "GET /x");
}

TEST(RouterPatterns, MalformedAndConflictingPatternsAreRefused) {
  Router router;
  auto noop = [](Request&) { return Response(); };
  ASSERT_TRUE(router.Handle("GET /api/frames/{id}", noop).ok());
  struct Case {
    const char* pattern;
    const char* want;
  };
  // Each message quotes the pattern it refuses. Two routes with the same method and the same shape
  // conflict even when their wildcards have different names.
  const Case cases[] = {
      {"/api", "httpapi: pattern \"/api\": want \"METHOD /path\""},
      {"GET api", "httpapi: pattern \"GET api\": want \"METHOD /path\""},
      {"GET /a//b", "httpapi: pattern \"GET /a//b\": empty path segment"},
      {"GET /a/x{id}", "httpapi: pattern \"GET /a/x{id}\": a wildcard is a whole segment \"{name}\""},
      {"GET /a/{}", "httpapi: pattern \"GET /a/{}\": a wildcard is a whole segment \"{name}\""},
      {"GET /api/frames/{other}",
       "httpapi: pattern \"GET /api/frames/{other}\": conflicts with \"GET /api/frames/{id}\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The whole message is compared, so any change to its wording breaks this test.
    base::Status status = router.Handle(c.pattern, noop);
    EXPECT_EQ(status.message(), c.want);
  }
  // The same path under another method is no conflict.
  EXPECT_TRUE(router.Handle("POST /api/frames/{id}", noop).ok());
}

}  // namespace
}  // namespace httpapi
