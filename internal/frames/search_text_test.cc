// SPDX-License-Identifier: Apache-2.0

#include "frames/search_text.h"

#include <gtest/gtest.h>

#include <string>

namespace frames {
namespace {

// A message is searched as a person reads it: names and values with their
// escapes decoded, numbers and literals as written, without the JSON
// syntax around them, and never across two of them.
TEST(MessageTextTest, FindsWhatTheMessageSays) {
  struct Case {
    std::string payload;
    std::string word;  // as a search asks for it: in lower case
    bool found;
  };
  const Case cases[] = {
      {R"({"text":"caf\u00e9"})", "café", true},
      {R"({"text":"café"})", "caf\\u00e9", false},
      {R"({"text":"CAF\u00c9"})", "caf", true},
      {R"({"text":"CAF\u00c9"})", "café", false},  // ASCII letters only are folded
      {R"({"text":"\u0041BC"})", "abc", true},
      {R"({"q":"say \"hello\""})", "say \"hello\"", true},
      {R"({"q":"say \"hello\""})", "\\\"hello", false},
      {R"({"path":"a\/b","back":"c\\d"})", "a/b", true},
      {R"({"path":"a\/b","back":"c\\d"})", "c\\d", true},
      {R"({"t":"one\ntwo\ttab"})", "one\ntwo\ttab", true},
      {R"({"e":"\ud83d\ude00!"})", "\xF0\x9F\x98\x80!", true},
      {R"({"e":"x\ud800y"})", "x\xEF\xBF\xBDy", true},   // a lone surrogate
      {R"({"e":"x\udc00\ud800"})", "x\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {R"({"caf\u00e9":1})", "café", true},             // member names too
      {R"({"record_pagination":7})", "record_pagination", true},
      {R"({"n":1.50E3,"m":-0})", "1.50e3", true},        // numbers as written
      {R"({"n":1.50E3,"m":-0})", "-0", true},
      {R"({"ok":true,"no":null})", "true", true},
      {R"({"ok":true,"no":null})", "null", true},
      {R"({"a":"b"})", "\"a\":\"b\"", false},           // no syntax
      {R"({"a":"b"})", "a:b", false},
      {R"({"ab":"cd"})", "bc", false},                  // never across two parts
      {R"(["ab","cd"])", "b", true},
      {"{\n  \"key\" : [ \"value\" ]\n}", "value", true},
      {"{\"x\":\"\xff\"}", "\xff", true},               // bytes that are no UTF-8 stay
      {"not a token", "a tok", true},                   // not JSON: as it stands
      {"{\"a\":", "{\"a\":", true},
      {R"({"a":"b"})", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload + " / " + c.word);
    EXPECT_EQ(ContainsWord(MessageText(c.payload), c.word), c.found);
  }
}

// Linear whatever the text: a word that the text nearly holds at every
// place is still answered (the worst case of comparing place by place).
TEST(MessageTextTest, RepetitiveTextAndLongWords) {
  const std::string text = MessageText("{\"t\":\"" + std::string(200000, 'a') + "\"}");
  EXPECT_TRUE(ContainsWord(text, std::string(601, 'a')));
  EXPECT_FALSE(ContainsWord(text, std::string(600, 'a') + "b"));
  EXPECT_FALSE(ContainsWord(text, "b" + std::string(200, 'a')));
  EXPECT_FALSE(ContainsWord(text, std::string(200001, 'a')));
}

TEST(FieldsTextTest, HoldsTypePeerAndIdApart) {
  Meta frame;
  frame.record_type = "Ping";
  frame.peer.address = "peer-b:8443";
  frame.peer.name = "Bench B";
  frame.peer.node_id = "CSU / X1";
  frame.id = "f-1";
  const std::string text = FieldsText(frame);
  for (const char* word : {"ping", "peer-b:8443", "bench b", "csu / x1", "f-1"}) {
    EXPECT_TRUE(ContainsWord(text, word)) << word;
  }
  EXPECT_FALSE(ContainsWord(text, "pingpeer")) << "across two fields";
}

}  // namespace
}  // namespace frames
