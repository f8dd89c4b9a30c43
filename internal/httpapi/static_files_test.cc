// SPDX-License-Identifier: Apache-2.0

#include "httpapi/static_files.h"

#include <gtest/gtest.h>

namespace httpapi {
namespace {

// Builds a bare GET request for `target` and calls the handler directly, so these tests reach the
// handler with no server or connection in between; Request::Make must accept every target used
// here.
Response serve(const httpserver::Handler& handler, std::string target) {
  Request::Parts parts;
  parts.method = "GET";
  parts.target = std::move(target);
  auto request = Request::Make(std::move(parts));
  EXPECT_TRUE(request.ok());
  return handler(*request);
}

TEST(StaticFilesTest, ServesFilesWithTheirTypes) {
  const httpserver::Handler handler = StaticFiles(embed::Tree::FromMap({
      {"index.html", "<!doctype html>"},
      {"styles.css", "body{}"},
      {"js/app.js", "export {}"},
      {"fonts/a.woff2", std::string("wOF2\0\1", 6)},
      {"docs/index.html", "docs"},
      {"data.bin", "x"},
  }));
  struct Case {
    const char* target;
    const char* type;
    std::string body;
  };
  // "/js/app.js?v=2" shows that the query is not part of the file name, "/docs/" a directory
  // served from its index.html, and "data.bin" the octet-stream fallback; the woff2 body is built
  // with an explicit length because it holds a NUL byte.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html>"},
      {"/index.html", "text/html; charset=utf-8", "<!doctype html>"},
      {"/styles.css", "text/css; charset=utf-8", "body{}"},
      {"/js/app.js?v=2", "text/javascript; charset=utf-8", "export {}"},
      {"/fonts/a.woff2", "font/woff2", std::string("wOF2\0\1", 6)},
      {"/docs/", "text/html; charset=utf-8", "docs"},
      {"/data.bin", "application/octet-stream", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Response recorder = serve(handler, c.target);
    EXPECT_EQ(recorder.status(), 200);
    EXPECT_EQ(recorder.headers().Get("Content-Type"), c.type);
    // Static files must carry no Cache-Control header at all.
    EXPECT_FALSE(recorder.headers().Has("Cache-Control"));
    // No other site may show the console in a frame.
    EXPECT_EQ(recorder.headers().Get("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(recorder.headers().Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(recorder.body(), c.body);
  }
}

TEST(StaticFilesTest, MissingAndEscapingPathsAre404) {
  const httpserver::Handler handler = StaticFiles(embed::Tree::FromMap({{"index.html", "i"}, {"js/app.js", "a"}}));
  // "/js" names a directory without its slash and "/js/" one with no index.html; the "..", "." and
  // empty segments are refused even where the file they would reach exists, and so is the
  // percent-encoded form of "..".
  for (const char* target : {"/nothing", "/js", "/js/", "/js/../index.html", "/./index.html",
                             "/js//app.js", "/%2e%2e/index.html", "//index.html"}) {
    SCOPED_TRACE(target);
    Response recorder = serve(handler, target);
    EXPECT_EQ(recorder.status(), 404);
    // Every refusal carries the same plain-text body.
    EXPECT_EQ(recorder.body(), "404 page not found\n");
  }
}

}  // namespace
}  // namespace httpapi
