// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace json {
namespace {

TEST(DecodeFieldsTest, ReadsOnlyTheMembersItNeeds) {
  // Members the fields do not name are skipped without being parsed, so a huge integer, 1e400 and
  // 5000-deep nesting do not stop the later "kid" from being read. Names match in any ASCII case
  // ("KID", "Flag"). A null member leaves its field as it was, a later duplicate wins ("b"), and a
  // null document leaves every field untouched.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // DecodeFields checks with CheckSyntax, not Check, so nesting past kMaxDepth (1024) is accepted
  // here.
  struct Case {
    std::string json;
    std::string kid;
    bool flag;
  };
  const Case cases[] = {
      {R"({"kid":"k1","flag":true})", "k1", true},
      {R"({"serial":123456789012345678901234567890,"KID":"k2"})", "k2", false},
      {R"({"big":1e400,"small":-1e-400,"kid":"k3"})", "k3", false},
      {R"({"nested":)" + deep + R"(,"kid":"k4","Flag":true})", "k4", true},
      {R"({"kid":null,"flag":null,"other":"x"})", "", false},
      {R"({"kid":"a","kid":"b"})", "b", false},
      {"null", "", false},
  };
  for (const Case& c : cases) {
    // The trace is cut to 60 bytes so the deep cases do not flood a failure report.
    SCOPED_TRACE(c.json.substr(0, 60));
    std::string kid;
    bool flag = false;
    const base::Status status = DecodeFields(c.json, {{"kid", &kid}}, {{"flag", &flag}});
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(kid, c.kid);
    EXPECT_EQ(flag, c.flag);
  }
}

TEST(DecodeFieldsTest, RefusesTextThatIsNotAnObjectOfTheRightTypes) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Byte offsets count from zero and point at the first offending byte. In {"kid":"a",} the '}' at
  // byte 11 follows a comma. In the second case the stray 'x' is at byte 12. A type error names
  // the member as it was written ("Flag"), not as the field spells it.
  const Case cases[] = {
      {R"({"kid":"a",})", "invalid JSON at byte 11"},
      {R"({"kid":"a"} x)", "invalid JSON at byte 12"},
      {R"({"other":[1,2,}, "kid":"a"})", "invalid JSON at byte 14"},
      {R"([1,2])", "cannot read a JSON array as an object"},
      {R"({"kid":5})", "member \"kid\" is a JSON number, not a string"},
      {R"({"Flag":"yes"})", "member \"Flag\" is a JSON string, not a bool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string kid;
    bool flag = false;
    EXPECT_EQ(DecodeFields(c.json, {{"kid", &kid}}, {{"flag", &flag}}).message(), c.error);
  }
}

TEST(DecodeFieldsTest, RawFieldsKeepTheMembersTextAsItStands) {
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  struct Case {
    std::string json;
    std::optional<std::string> message;
  };
  // The raw text keeps inner spacing, escapes and oversized numbers as written, and drops the
  // white space around the value (" null " gives "null"). "MESSAGE" overrides the earlier
  // "message". An absent member or a null document leaves the optional empty.
  const Case cases[] = {
      {R"({"message":{"a" : [1, 2]}})", R"({"a" : [1, 2]})"},
      {R"({"message": null })", "null"},
      {R"({"Message":"\ud800 <", "peer":"p"})", R"("\ud800 <")"},
      {R"({"message":123456789012345678901234567890e400 ,"x":1})",
       "123456789012345678901234567890e400"},
      {R"({"message":1,"MESSAGE":[true]})", "[true]"},
      {R"({"message":)" + deep + "}", deep},
      {R"({"peer":"p"})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 60));
    std::optional<std::string> message;
    std::string peer;
    const base::Status status =
        DecodeFields(c.json, {{"peer", &peer}}, {}, {{"message", &message}});
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(message, c.message);
  }
}

TEST(ReadFieldsTest, MembersThatMatchNoFieldGoToTheCaller) {
  std::string name;
  std::vector<std::string> others;
  // "Name" fills the string field. Each unmatched member reaches the callback in document order,
  // the null "extra" included.
  const base::Status status = ReadDocument(
      R"({"list":[{"Name":"a","extra":null,"more":[1]}]})", [&](ondemand::document& document) {
        ondemand::value list, entry;
        ondemand::array array;
        if (auto error = document["list"].get(list)) return Error(error);
        if (auto error = list.get_array().get(array)) return Error(error);
        // Only the first element of the array is read.
        if (auto error = (*array.begin()).get(entry)) return Error(error);
        return ReadFields(entry, {{"name", &name}}, {},
                          [&](std::string_view key, ondemand::value) { others.emplace_back(key); });
      });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(name, "a");
  EXPECT_EQ(others, (std::vector<std::string>{"extra", "more"}));
}

TEST(ValueEndTest, FramesTheFirstValueByItsBracketsAndStrings) {
  constexpr size_t kNoEnd = std::string_view::npos;
  struct Case {
    std::string text;
    size_t end;
  };
  // Brackets are counted without matching their kind, so in {"a":]} the ']' closes the '{' and the
  // end is 6. A quote escaped inside a string does not end it. A scalar runs to the first
  // delimiter or space, so "123abc" ends at the comma (6), and a stray ']' is one byte. Unclosed
  // text gives npos.
  const Case cases[] = {
      {R"({"a":"}"} trailing)", 9},
      {R"(["\"]",1]x)", 9},
      {R"({"a":]})", 6},
      {"123abc,", 6},
      {"true ", 4},
      {"] rest", 1},
      {R"("abc)", kNoEnd},
      {R"({"a":[1})", kNoEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValueEnd(c.text, 0), c.end);
  }
}

}  // namespace
}  // namespace json
