// SPDX-License-Identifier: Apache-2.0

#include "base/json_indent.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Each case pairs compact input with its expected layout: nested containers go in two spaces per
// level, and empty ones stay closed on their line.
TEST(IndentJsonTest, LaysOutMembersAndElements) {
  struct Case {
    std::string compact;
    std::string indented;
  };
  const Case cases[] = {
      {"1", "1"},
      {"{}", "{}"},
      {"[]", "[]"},
      {R"({"a":1})", "{\n  \"a\": 1\n}"},
      {R"({"peers":[{"name":"x","n":[]},{"o":{}}]})",
       "{\n  \"peers\": [\n    {\n      \"name\": \"x\",\n      \"n\": []\n    },\n"
       "    {\n      \"o\": {}\n    }\n  ]\n}"},
      // Punctuation and escaped quotes inside strings are content, not layout.
      {R"({"k":"a,b:{[\"]}\\"})", "{\n  \"k\": \"a,b:{[\\\"]}\\\\\"\n}"},
      {R"(["\\",2])", "[\n  \"\\\\\",\n  2\n]"},
  };
  for (const Case& c : cases) {
    // The trace names the input of a failing case.
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(IndentJson(c.compact), c.indented);
  }
}

}  // namespace
}  // namespace base
