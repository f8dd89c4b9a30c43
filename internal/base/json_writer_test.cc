#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonWriterTest, ObjectsArraysAndKeyOrder) {
  JsonWriter w;
  w.BeginObject()
      .Key("b").Int(-3)
      .Key("a").BeginArray().Bool(true).Null().String("x").EndArray()
      .Key("empty").BeginObject().EndObject()
      .Key("raw").Raw(R"({"k":[1,2]})")
      .EndObject();
  EXPECT_EQ(w.str(), R"({"b":-3,"a":[true,null,"x"],"empty":{},"raw":{"k":[1,2]}})");
}

TEST(JsonWriterTest, StringEscaping) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"\xff", "\"\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},          // overlong
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {"a\xE2\x82", "\"a\\ufffd\\ufffd\""},        // cut short
      {"/", "\"/\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QuoteJson(c.in), c.want);
  }
}

TEST(CompactJsonTest, ValidInputIsCompactedAndEscaped) {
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
    const auto out = CompactJson(c.in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.want);
    EXPECT_TRUE(IsValidJson(c.in));
  }
}

TEST(CompactJsonTest, InvalidInputIsRefused) {
  const std::string cases[] = {
      "", " ", "{", "}", "[1,]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "01", "1.",
      "-", "1e", "\"abc", "\"\\x\"", "\"\\u12G4\"", std::string("\"a\nb\""), "tru", "nul",
      "{} {}", "[1 2]", "{\"a\":1 \"b\":2}", "'x'", "NaN", "[", std::string(100000, '['),
  };
  for (const std::string& in : cases) {
    SCOPED_TRACE(in.substr(0, 40));
    EXPECT_FALSE(IsValidJson(in));
    EXPECT_FALSE(CompactJson(in).has_value());
  }
}

TEST(CheckJsonTest, SaysWhereTheTextStopsBeingJson) {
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
    EXPECT_EQ(CheckJsonSyntax(c.in).message(), c.error);
    EXPECT_EQ(CheckJson(c.in).message(), c.error);
  }
}

TEST(CheckJsonTest, OneDepthLimitForEveryMessage) {
  const auto nested = [](size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string deepest_arrays = nested(kMaxJsonDepth, "[", "]");
  std::string deepest_objects = nested(kMaxJsonDepth - 1, "{\"a\":", "}");
  deepest_objects.insert(5 * (kMaxJsonDepth - 1), "{}");
  for (const std::string& text : {deepest_arrays, deepest_objects}) {
    EXPECT_TRUE(CheckJson(text).ok()) << CheckJson(text).message();
  }
  for (const std::string& text : {nested(kMaxJsonDepth + 1, "[", "]"),
                                  "{\"a\":" + nested(kMaxJsonDepth, "[", "]") + "}",
                                  nested(100000, "[", "]")}) {
    const Status status = CheckJson(text);
    EXPECT_TRUE(status.Is(kErrJsonTooDeep));
    EXPECT_EQ(status.message(), "JSON nested more than 1024 levels deep");
    EXPECT_TRUE(CheckJsonSyntax(text).ok()) << "any depth is valid JSON";
  }
}

}  // namespace
}  // namespace base
