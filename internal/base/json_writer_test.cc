// SPDX-License-Identifier: Apache-2.0

#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Keys come out in the order written ("b" before "a"). The empty object closes with no comma, and
// Raw text lands verbatim after its key.
TEST(JsonWriterTest, ObjectsArraysAndKeyOrder) {
  JsonWriter w;
  w.BeginObject()
      .Key("b").Int(-3)
      .Key("a").BeginArray().Bool(true).Null().String("x").EndArray()
      .Key("empty").BeginObject().EndObject()
      .Key("raw").Raw(R"({"k":[1,2]})")
      .EndObject();
  // The expected text is compact: no blanks after commas or colons.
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
    // Labels any failing expectation with the input that caused it.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QuoteJson(c.in), c.want);
  }
}

}  // namespace
}  // namespace base
