// SPDX-License-Identifier: Apache-2.0

// A JSON reader of its own rather than simdjson's: the Debian build of
// simdjson (3.0) refuses escapes of lone surrogates, which JSON's grammar
// allows and JavaScript peers send, and hands numbers over only as 64-bit
// integers or doubles, where a validator needs each number's exact text.

#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "base/utf8.h"
#include "jsonschema/jsonschema.h"

namespace jsonschema {

namespace {

// The bytes appended in place of a byte that does not start a UTF-8 sequence and in place of a
// surrogate escape without a partner, so the stored string stays UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A recursive-descent reader over one text. pos_ is the single cursor that every parse method
// advances, and error_ holds the reason for the first failure. Each method returns false on
// failure, and Run turns that into a Status that carries pos_ at the point where parsing stopped.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Reads exactly one value, then requires that only white space remain. For "[1] 2" the array
  // ends with pos_ at 3, skipSpace moves it to 4, and the result is "unexpected text after the
  // value at offset 4".
  base::Result<Value> Run() {
    Value value;
    skipSpace();
    if (!parseValue(value, 0)) return fail();
    skipSpace();
    if (pos_ != s_.size()) {
      error_ = "unexpected text after the value";
      return fail();
    }
    return value;
  }

 private:
  // The offset is wherever pos_ stopped, so each bail-out leaves pos_ on the offending character.
  // Callers and tests match on the "json: " prefix.
  base::Status fail() const {
    return base::Status::Error("json: " + error_ + " at offset " + std::to_string(pos_));
  }

  // Only JSON's four white-space characters are skipped; a form feed, for example, ends in an
  // error.
  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Sets the message and returns false, so callers can fail with a single `return expected(...)`.
  bool expected(const char* what) {
    error_ = std::string("expected ") + what;
    return false;
  }

  // depth counts the open containers and is checked before descending. With kMaxJsonDepth at 512,
  // the 512th '[' is read at depth 511 and passes, and the 513th is refused at depth 512.
  bool parseValue(Value& out, int depth) {
    if (pos_ >= s_.size()) return expected("a value");
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      if (depth >= kMaxJsonDepth) {
        error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return false;
      }
      return c == '{' ? parseObject(out, depth + 1) : parseArray(out, depth + 1);
    }
    if (c == '"') {
      out.kind = Value::Kind::kString;
      return parseString(out.text);
    }
    // Only a leading '-' or digit leads here. ".5" and "NaN" match no literal below and fail as
    // "expected a value".
    if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(out);
    // Literals are matched as prefixes: "tru" matches none, and in "truex" the 'x' is left for the
    // caller to refuse.
    for (const auto& [word, kind, boolean] :
         {std::tuple{std::string_view("true"), Value::Kind::kBool, true},
          std::tuple{std::string_view("false"), Value::Kind::kBool, false},
          std::tuple{std::string_view("null"), Value::Kind::kNull, false}}) {
      if (s_.substr(pos_, word.size()) == word) {
        out.kind = kind;
        out.boolean = boolean;
        pos_ += word.size();
        return true;
      }
    }
    return expected("a value");
  }

  bool parseObject(Value& out, int depth) {
    // Below this many members, a repeated name is found by a scan. From here on, a hash index is
    // built once from the members so far and then kept current.
    constexpr size_t kIndexFrom = 32;
    std::unordered_map<std::string, size_t> index;
    out.kind = Value::Kind::kObject;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return expected("a member name");
      std::string name;
      if (!parseString(name)) return false;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return expected("':'");
      ++pos_;
      skipSpace();
      Value member;
      if (!parseValue(member, depth)) return false;
      // JSON.parse keeps a repeated name's first place and its last value.
      // Small objects are searched; large ones get an index, so that a
      // message of many members costs linear time.
      std::optional<size_t> earlier;
      // Duplicates are merged as they arrive, so members never hold a name twice and at most one
      // entry matches.
      if (out.members.size() < kIndexFrom) {
        for (size_t k = 0; k < out.members.size(); ++k) {
          if (out.members[k].first == name) earlier = k;
        }
      } else {
        // Built on the first member past the threshold. After that, emplace both checks the name
        // and records members.size(), the position the emplace_back below will give a new name.
        if (index.empty()) {
          for (size_t k = 0; k < out.members.size(); ++k) index.emplace(out.members[k].first, k);
        }
        const auto [it, added] = index.emplace(name, out.members.size());
        if (!added) earlier = it->second;
      }
      // Replacing in place keeps the first position and the last value: {"a":1,"b":2,"a":3} yields
      // a=3 then b=2.
      if (earlier) {
        out.members[*earlier].second = std::move(member);
      } else {
        out.members.emplace_back(std::move(name), std::move(member));
      }
      skipSpace();
      // After a ',' the loop demands another member name, so a trailing comma before '}' fails
      // with "expected a member name".
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return expected("',' or '}'");
    }
  }

  bool parseArray(Value& out, int depth) {
    out.kind = Value::Kind::kArray;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      // The element is appended first so that parseValue fills it in place. In "[1,]" the ']' then
      // fails as "expected a value".
      out.items.emplace_back();
      if (!parseValue(out.items.back(), depth)) return false;
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return expected("',' or ']'");
    }
  }

  // Advances over a run of ASCII digits and reports whether there was at least one.
  bool digits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  // Checks the grammar without converting anything and stores the exact text for the validator. A
  // leading '0' takes no further digits, so "01" reads 0 and then fails as trailing text. "1.",
  // "1e" and "-" fail for want of a digit.
  bool parseNumber(Value& out) {
    const size_t start = pos_;
    // parseValue has already checked that a character is present here.
    if (s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return expected("a digit");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return expected("a digit");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return expected("a digit");
    }
    out.kind = Value::Kind::kNumber;
    out.text.assign(s_.substr(start, pos_ - start));
    return true;
  }

  // Reads four hex digits of either case, most significant first, so "00e9" gives 0xE9. On a bad
  // digit, pos_ steps back onto it so that the offset names it.
  bool hex4(unsigned& code) {
    if (pos_ + 4 > s_.size()) return expected("four hex digits");
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        --pos_;
        return expected("four hex digits");
      }
    }
    return true;
  }

  // Entered on the opening quote. Raw bytes below 0x20 are refused, ASCII bytes are copied one at
  // a time, and a multi-byte sequence is copied whole when base::Utf8SequenceLength accepts it.
  // Otherwise only its first byte is replaced, and the following byte is examined afresh. Text
  // that ends before the closing quote fails.
  bool parseString(std::string& out) {
    ++pos_;
    while (pos_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        error_ = "control character in a string";
        return false;
      }
      if (c == '\\') {
        if (!parseEscape(out)) return false;
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      const size_t length = base::Utf8SequenceLength(s_, pos_);
      if (length == 0) {
        out.append(kReplacement);
        ++pos_;
      } else {
        out.append(s_.substr(pos_, length));
        pos_ += length;
      }
    }
    return expected("the end of the string");
  }

  // Entered on the backslash. pos_ skips both the backslash and the escape letter; for an unknown
  // letter it steps back one, so the offset points at that letter.
  bool parseEscape(std::string& out) {
    if (pos_ + 1 >= s_.size()) return expected("an escape");
    const char e = s_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default:
        pos_ -= 1;
        return expected("an escape");
    }
    unsigned code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
      const size_t before = pos_;
      pos_ += 2;
      unsigned low = 0;
      if (!hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        base::AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      // Rewinds to the second backslash, so that escape is read again by parseString as a
      // character of its own.
      pos_ = before;  // the next escape stands on its own
    }
    // Any surrogate that reaches this point is unpaired, high or low, and is never encoded as
    // such.
    if (code >= 0xD800 && code <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      base::AppendUtf8(out, code);
    }
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// A linear scan in member order. For values from ParseJson the names are unique, and a non-object
// has no members, so the result is null.
const Value* Value::Find(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

// A fresh Parser per call, so calls share no state.
base::Result<Value> ParseJson(std::string_view text) { return Parser(text).Run(); }

}  // namespace jsonschema
