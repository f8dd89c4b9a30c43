// SPDX-License-Identifier: Apache-2.0

#include "httpserver/request.h"

#include <gtest/gtest.h>

namespace httpserver {
namespace {

// Uses EXPECT_TRUE because gtest allows ASSERT_* only in functions returning void. A refused
// target is recorded as a failure of the calling test.
Request makeRequest(std::string target, std::string body = "", bool truncated = false) {
  Request::Parts parts;
  parts.method = "POST";
  parts.target = std::move(target);
  parts.body = std::move(body);
  parts.body_truncated = truncated;
  auto request = Request::Make(std::move(parts));
  EXPECT_TRUE(request.ok());
  return std::move(request).value();
}

TEST(RequestQuery, FirstValueDecoded) {
  // One query covers an escaped colon, a plus, a repeated name, a name without '=', a bad escape
  // and a ';'.
  Request request = makeRequest("/api/frames?peer=Peer-B%3A8443&direction=sent&x=a+b&x=c&flag&bad=%zz&semi=1;2");
  EXPECT_EQ(request.Query("peer"), "Peer-B:8443");
  EXPECT_EQ(request.Query("direction"), "sent");
  // Of "x=a+b&x=c" only the first counts, and by default its '+' reads as a blank.
  EXPECT_EQ(request.Query("x"), "a b");
  EXPECT_EQ(request.Query("flag"), "");
  // The only "bad" pair has the bad escape "%zz", so nothing is returned rather than the raw text.
  EXPECT_EQ(request.Query("bad"), std::nullopt);
  // The whole pair "semi=1;2" is skipped because of its ';', so even "semi" is not found.
  EXPECT_EQ(request.Query("semi"), std::nullopt);
  EXPECT_EQ(request.Query("missing"), std::nullopt);
  EXPECT_EQ(request.path(), "/api/frames");
  EXPECT_EQ(request.raw_query(), "peer=Peer-B%3A8443&direction=sent&x=a+b&x=c&flag&bad=%zz&semi=1;2");
}

TEST(RequestPath, DecodedAndRawKept) {
  Request request = makeRequest("/api/peers/a%2Fb%20c?q=1");
  // "%2F" turns into a real slash in path(), so only raw_path() shows which slashes were escaped.
  EXPECT_EQ(request.path(), "/api/peers/a/b c");
  EXPECT_EQ(request.raw_path(), "/api/peers/a%2Fb%20c");
}

TEST(RequestHeaders, NamesIgnoreCase) {
  Headers headers;
  headers.Add("X-QARV-From", "peer-b:8443");
  headers.Add("x-qarv-from", "second");
  EXPECT_EQ(headers.Get("x-qarv-FROM"), "peer-b:8443");
  EXPECT_EQ(headers.Values("X-Qarv-From").size(), 2u);
  headers.Set("X-QARV-FROM", "only");
  EXPECT_EQ(headers.Values("x-qarv-from"), std::vector<std::string>{"only"});
  headers.Del("X-qarv-from");
  EXPECT_FALSE(headers.Has("X-QARV-From"));
  EXPECT_EQ(headers.Get("X-QARV-From"), "");
}

TEST(RequestBody, CutOrRefusedAtTheLimit) {
  Request request = makeRequest("/qarv", "abcdef");
  EXPECT_EQ(*request.ReadBody(4), "abcd");
  EXPECT_EQ(*request.ReadBody(100), "abcdef");
  EXPECT_EQ(*request.ReadBodyMax(6), "abcdef");
  EXPECT_TRUE(request.ReadBodyMax(5).status().Is(kErrBodyTooLarge));
  EXPECT_EQ(request.ReadBodyMax(5).status().message(), "http: request body too large");

  // The server read only so far: what it has can be cut, not completed.
  Request long_body = makeRequest("/qarv", std::string(kMaxRequestBody, 'x'), true);
  // Asking for no more than was read succeeds even though the body is truncated.
  EXPECT_EQ(long_body.ReadBody(kMaxRequestBody)->size(), kMaxRequestBody);
  // ReadBodyMax fails on any truncation, even when the size fits the limit.
  EXPECT_TRUE(long_body.ReadBodyMax(kMaxRequestBody).status().Is(kErrBodyTooLarge));
  EXPECT_TRUE(long_body.ReadBody(kMaxRequestBody + 1).status().Is(kErrBodyTooLarge));
}

}  // namespace
}  // namespace httpserver
