// SPDX-License-Identifier: Apache-2.0

#include "httpapi/json_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace httpapi {
namespace {

TEST(WriteJson, CompactBodyWithLineFeedAndBothHeaders) {
  // The recorder starts with values for both headers, one set and one added, to show writeJSON
  // replaces rather than appends.
  Response recorder;
  // Earlier values of the two headers are replaced, not added to.
  recorder.Header().Set("Content-Type", "text/plain");
  recorder.Header().Add("Cache-Control", "max-age=60");
  base::JsonWriter json;
  json.BeginObject().Key("a").Int(1).Key("b").String("<x>").EndObject();
  writeJSON(recorder, 202, json);

  EXPECT_EQ(recorder.status(), 202);
  // The compact object is followed by exactly one line feed.
  EXPECT_EQ(recorder.body(), "{\"a\":1,\"b\":\"\\u003cx\\u003e\"}\n");
  // Values() returns every value of the header, so one element proves the earlier value is gone.
  EXPECT_EQ(recorder.headers().Values("Content-Type"),
            std::vector<std::string>{"application/json; charset=utf-8"});
  EXPECT_EQ(recorder.headers().Values("Cache-Control"), std::vector<std::string>{"no-store"});
}

TEST(WriteError, OneObjectWithTheErrorKey) {
  struct Case {
    int status;
    std::string text;
    std::string body;
  };
  // Each case pairs an error text with the exact body expected; the first shows inner quotes
  // escaped inside the JSON string.
  const Case cases[] = {
      {404, "no frame \"x\"", "{\"error\":\"no frame \\\"x\\\"\"}\n"},
      {400, "could not read the request: http: request body too large",
       "{\"error\":\"could not read the request: http: request body too large\"}\n"},
      {501, "not implemented", "{\"error\":\"not implemented\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Response recorder;
    writeError(recorder, c.status, c.text);
    EXPECT_EQ(recorder.status(), c.status);
    EXPECT_EQ(recorder.body(), c.body);
    // The lowercase names are expected to find the headers set as "Content-Type" and
    // "Cache-Control".
    EXPECT_EQ(recorder.headers().Get("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(recorder.headers().Get("cache-control"), "no-store");
  }
}

TEST(WriteError, ForwardsAnErrorsOwnText) {
  Response recorder;
  // Wrap puts "could not read the frame: " before the status's own message, and writeError
  // forwards that text unchanged.
  writeError(recorder, 400, base::Status::Of(kErrBodyTooLarge).Wrap("could not read the frame"));
  EXPECT_EQ(recorder.body(), "{\"error\":\"could not read the frame: http: request body too large\"}\n");
}

TEST(IntParam, DecimalIntegersOnly) {
  struct Case {
    const char* query;
    int64_t want;
  };
  // The fallback 7 differs from every number a case parses, so a wrong fallback shows. "%2B4"
  // decodes to "+4" and gives 4; "%203" decodes to a leading blank and falls back; "+-3" falls
  // back; values past 64 bits clamp to INT64_MAX or INT64_MIN; but "99999999999999999999999x"
  // falls back, since trailing text is checked before overflow.
  const Case cases[] = {
      {"limit=abc", 7},
      {"limit=", 7},
      {"", 7},
      {"other=5", 7},
      {"limit=+5", 5},
      {"limit=-3", -3},
      {"limit=0", 0},
      {"limit=12&limit=99", 12},
      {"limit=%2B4", 4},
      {"limit=+", 7},
      {"limit=-", 7},
      {"limit=+-3", 7},
      {"limit=3x", 7},
      {"limit=%203", 7},
      {"limit=1.5", 7},
      {"limit=9223372036854775807", INT64_MAX},
      {"limit=-9223372036854775808", INT64_MIN},
      {"limit=9223372036854775808", INT64_MAX},
      {"limit=-9223372036854775809", INT64_MIN},
      {"limit=%2B99999999999999999999999", INT64_MAX},
      {"limit=99999999999999999999999x", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Request::Parts parts;
    parts.method = "GET";
    // Each case is a full request target, so the query parsing and percent-decoding of Request
    // take part too.
    parts.target = std::string("/api/frames?") + c.query;
    auto request = Request::Make(std::move(parts));
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(intParam(*request, "limit", 7), c.want);
  }
}

}  // namespace
}  // namespace httpapi
