// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace json {
namespace {

TEST(CompactTest, ValidInputIsCompactedAndEscaped) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {" { \"a\" : [ 1 , 2.50 , -0 , 1e+3 ] ,\n\"b\":\t{} } ", R"({"a":[1,2.50,-0,1e+3],"b":{}})"},
      {R"({"s":"<b> & \u00e9 \n"})", R"({"s":"\u003cb\u003e \u0026 \u00e9 \n"})"},
      {"\"\xE2\x80\xA8\"", R"("\u2028")"},
      {" null ", "null"},
      {"[[[]]]", "[[[]]]"},
      {R"({"a":{"b":{"c":[true,false]}}})", R"({"a":{"b":{"c":[true,false]}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto out = Compact(c.in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.want);
    EXPECT_TRUE(IsValid(c.in));
  }
}

// Each input must fail both IsValid and Compact. The last case, 100000 unclosed '[', checks that
// very deep input ends in a refusal rather than a crash.
TEST(CompactTest, InvalidInputIsRefused) {
  const std::string cases[] = {
      "", " ", "{", "}", "[1,]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "01", "1.",
      "-", "1e", "\"abc", "\"\\x\"", "\"\\u12G4\"", std::string("\"a\nb\""), "tru", "nul",
      "{} {}", "[1 2]", "{\"a\":1 \"b\":2}", "'x'", "NaN", "[", std::string(100000, '['),
  };
  for (const std::string& in : cases) {
    SCOPED_TRACE(in.substr(0, 40));
    EXPECT_FALSE(IsValid(in));
    EXPECT_FALSE(Compact(in).has_value());
  }
}

// An empty message means success: a 30-digit integer and 1e400 are valid syntax. "[1,]" stops at
// byte 3, the ']' after the comma, and "{} {}" stops at byte 3, where a second value begins. Text
// that runs out early reports an unexpected end instead of an offset.
TEST(CheckTest, SaysWhereTheTextStopsBeingJson) {
  struct Case {
    std::string in;
    std::string error;
  };
  const Case cases[] = {
      {R"({"a": 123456789012345678901234567890, "b": 1e400})", ""},
      {"[1,]", "invalid JSON at byte 3"},
      {"{} {}", "invalid JSON at byte 3"},
      {"{\"a\":", "invalid JSON: unexpected end"},
      {"", "invalid JSON: unexpected end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CheckSyntax(c.in).message(), c.error);
    EXPECT_EQ(Check(c.in).message(), c.error);
  }
}

TEST(CheckTest, OneDepthLimitForEveryMessage) {
  const auto nested = [](size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string deepest_arrays = nested(kMaxDepth, "[", "]");
  std::string deepest_objects = nested(kMaxDepth - 1, "{\"a\":", "}");
  // Each {"a": opener is 5 bytes, so offset 5 * (kMaxDepth - 1) falls just after the last opener.
  // The inserted "{}" becomes level kMaxDepth, because empty containers count toward depth.
  deepest_objects.insert(5 * (kMaxDepth - 1), "{}");
  for (const std::string& text : {deepest_arrays, deepest_objects}) {
    EXPECT_TRUE(Check(text).ok()) << Check(text).message();
  }
  // CheckSyntax accepts all three texts; only Check applies kMaxDepth.
  for (const std::string& text : {nested(kMaxDepth + 1, "[", "]"),
                                  "{\"a\":" + nested(kMaxDepth, "[", "]") + "}",
                                  nested(100000, "[", "]")}) {
    const base::Status status = Check(text);
    EXPECT_TRUE(status.Is(kErrTooDeep));
    EXPECT_EQ(status.message(), "JSON nested more than 1024 levels deep");
    EXPECT_TRUE(CheckSyntax(text).ok()) << "any depth is valid JSON";
  }
}

}  // namespace
}  // namespace json
