// SPDX-License-Identifier: Apache-2.0

#include "base/json_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// A failed parse records the failure and returns a null tree, so the remaining checks still run.
JsonTree parse(std::string_view text) {
  Result<JsonTree> tree = ParseJsonTree(text);
  EXPECT_TRUE(tree.ok()) << text << ": " << tree.status().message();
  return tree.ok() ? *tree : JsonTree();
}

TEST(JsonTree, ReadsAndWritesKeepingMemberOrderAndTheWritersEscapes) {
  const JsonTree tree = parse(R"({"z":1,"a":[true,null,2.5,-3],"s":"<x>"})");
  EXPECT_EQ(JsonTreeText(tree), R"({"z":1,"a":[true,null,2.5,-3],"s":"\u003cx\u003e"})");
}

// Cases cover a bad token at a line end, text after a complete value, empty input, and nesting
// past the limit.
TEST(JsonTree, ParseErrorsSayWhere) {
  const struct {
    std::string text;
    std::string error_prefix;
  } cases[] = {
      {"{\n  \"a\": tru\n}", "line 2, column 11: syntax error"},
      {"{\"a\":1} x", "line 1, column"},
      {"", "line 1, column 1"},
      {std::string(300, '[') + std::string(300, ']'), "nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Result<JsonTree> tree = ParseJsonTree(c.text);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.status().message().substr(0, c.error_prefix.size()), c.error_prefix)
        << tree.status().message();
  }
  // Exactly 256 levels of nesting is still accepted, which marks the boundary of the depth limit.
  EXPECT_TRUE(ParseJsonTree(std::string(256, '[') + std::string(256, ']')).ok());
}

// 1 and 1.0 compare equal with the members in another order. A member whose value is null still
// counts, so it is not the same as absence.
TEST(JsonTree, EqualityIgnoresMemberOrderAndNumberForm) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1.0})", true},
      {R"([1,2])", R"([2,1])", false},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"("1")", R"(1)", false},
      {R"(null)", R"(false)", false},
      {R"({"a":{"b":"x"}})", R"({"a":{"b":"y"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(JsonTreesEqual(parse(c.a), parse(c.b)), c.equal);
  }
}

TEST(JsonTree, PointersFindValues) {
  // The keys hold '/', '~' and the empty string, so the cases exercise "~1", "~0" and the lone
  // "/".
  const JsonTree tree = parse(R"({"a/b":{"m~n":[10,20]},"":7,"list":[{"x":1}]})");
  const struct {
    std::string pointer;
    std::string found;  // empty: nothing found
  } cases[] = {
      {"", JsonTreeText(tree)},
      {"/a~1b/m~0n/1", "20"},
      {"/", "7"},
      {"/list/0/x", "1"},
      {"/list/1", ""},
      {"/list/01", ""},
      {"/list/-", ""},
      {"/a~1b/m~0n/0/deeper", ""},
      {"/missing", ""},
      {"a", ""},
      {"/bad~2", ""},
  };
  // "/list/01" fails on its leading zero, "/list/-" because "-" only appends, and
  // "/a~1b/m~0n/0/deeper" because it runs into a number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    const JsonTree* found = FindJsonPointer(tree, c.pointer);
    EXPECT_EQ(found ? JsonTreeText(*found) : "", c.found);
  }
  EXPECT_TRUE(IsJsonPointer("/a~0~1"));
  EXPECT_FALSE(IsJsonPointer("/a~"));
  EXPECT_FALSE(IsJsonPointer("head"));
}

TEST(JsonTree, SetMakesObjectsOnTheWayAndAppendsToArrays) {
  JsonTree tree = parse(R"({"head":{"a":1},"list":[1]})");
  // Each call builds on the tree the previous one left. After "/list/-" appends, "/list/2" equals
  // the size and appends again.
  EXPECT_TRUE(SetJsonPointer(tree, "/head/a", 2).ok());
  EXPECT_TRUE(SetJsonPointer(tree, "/new/deep", "x").ok());
  EXPECT_TRUE(SetJsonPointer(tree, "/list/-", 2).ok());
  EXPECT_TRUE(SetJsonPointer(tree, "/list/2", 3).ok());
  EXPECT_EQ(JsonTreeText(tree), R"({"head":{"a":2},"list":[1,2,3],"new":{"deep":"x"}})");

  // The list holds 3 elements by now, so index 9 is out of range.
  EXPECT_EQ(SetJsonPointer(tree, "/list/9", 0).message(), "/list/9: no element 9 in an array of 3");
  EXPECT_EQ(SetJsonPointer(tree, "/head/a/b", 0).message(),
            "/head/a/b: b is below a number, not an object or array");
  EXPECT_EQ(SetJsonPointer(tree, "head", 0).message(), "head: not a JSON Pointer");
}

}  // namespace
}  // namespace base
