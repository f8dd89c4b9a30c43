// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include "scenario/internal.h"

namespace scenario {
namespace {

using base::JsonTree;

// A parse failure is recorded without stopping the test, and a null tree is returned so the case
// still runs.
JsonTree json(std::string_view text) {
  base::Result<JsonTree> tree = base::ParseJsonTree(text);
  EXPECT_TRUE(tree.ok()) << text;
  return tree.ok() ? *tree : JsonTree();
}

// Answers three names, with a number, a string and an object, so both Fill branches are exercised.
// Any other name fails with the message the next test checks.
base::Result<JsonTree> values(std::string_view name) {
  if (name == "seq") return JsonTree(7);
  if (name == "id") return JsonTree("P:NODE-1");
  if (name == "obj") return json(R"({"a":[1,"x"]})");
  return base::Status::Error("${" + std::string(name) + "} has no value");
}

TEST(Placeholders, FillKeepsTheTypeOfAWholeValueAndTextInsideText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {R"({"n":"${seq}"})", R"({"n":7})"},
      {R"({"n":"#${seq}"})", R"({"n":"#7"})"},
      {R"({"o":"${obj}","t":"v=${obj}"})", R"({"o":{"a":[1,"x"]},"t":"v={\"a\":[1,\"x\"]}"})"},
      {R"(["${id}/${seq}", "${id}"])", R"(["P:NODE-1/7","P:NODE-1"])"},
      {R"({"lit":"$${seq} costs $5"})", R"({"lit":"${seq} costs $5"})"},
      {R"({"${seq}":1})", R"({"${seq}":1})"},
      {R"([1,true,null])", R"([1,true,null])"},
  };
  // The cases cover a whole value keeping its type, a value inside text, an object pasted as
  // compact JSON, the $${ escape, an untouched key and non-string values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    base::Result<JsonTree> filled = Fill(json(c.in), values);
    ASSERT_TRUE(filled.ok()) << filled.status().message();
    EXPECT_EQ(base::JsonTreeText(*filled), c.out);
  }
}

TEST(Placeholders, FillFailsOnWhatHasNoValue) {
  // The resolver's message comes through unchanged, even from inside an array.
  EXPECT_EQ(Fill(json(R"({"a":["${nope}"]})"), values).status().message(), "${nope} has no value");
  // The unclosed case quotes the whole string it was found in.
  EXPECT_EQ(FillText("x${seq", values).status().message(),
            "\"x${seq\" opens a placeholder with ${ but never closes it with }");
  EXPECT_EQ(*FillText("${id}:${seq}", values), "P:NODE-1:7");
}

TEST(Placeholders, ForEachNamesThemInOrder) {
  std::vector<std::string> names;
  // "$${z}" is an escape, so "z" is never visited; names arrive in document order.
  const base::Status status =
      ForEachPlaceholder(json(R"({"a":"${x}${y}","b":["$${z}",{"c":"${now}"}]})"),
                         [&](std::string_view name) {
                           names.emplace_back(name);
                           return base::Status::Ok();
                         });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "now"}));
  EXPECT_TRUE(IsBuiltinPlaceholder("peer.id"));
  EXPECT_FALSE(IsBuiltinPlaceholder("peer"));
}

}  // namespace
}  // namespace scenario
