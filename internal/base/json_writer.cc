#include "base/json_writer.h"

#include <cassert>
#include <cstdint>

#include "base/utf8.h"

namespace base {

const Sentinel kErrJsonTooDeep{"JSON nested more than 1024 levels deep"};

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Escapes for the characters that must not appear raw inside string content
// we emit; returns false when `c` needs none.
bool AppendShortEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '<': case '>': case '&': AppendUnicodeEscape(out, c); return true;
    default:
      if (c < 0x20) { AppendUnicodeEscape(out, c); return true; }
      return false;
  }
}

bool IsLineOrParagraphSeparator(std::string_view s, size_t i, size_t length) {
  return length == 3 && static_cast<unsigned char>(s[i]) == 0xE2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
          static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// A strict scanner over JSON text that copies it compactly into `out` (when
// not null). Iterative, so deep nesting cannot exhaust the stack.
class Compactor {
 public:
  Compactor(std::string_view text, std::string* out) : s_(text), out_(out) {}

  bool Run() {
    SkipSpace();
    if (!Value()) return false;
    SkipSpace();
    return pos_ == s_.size();
  }

  // Where the scan stopped: after a failed Run, the first byte that cannot
  // belong to the text.
  size_t position() const { return pos_; }
  // How deep arrays and objects nested at most.
  size_t depth() const { return depth_; }

 private:
  enum class Frame : char { kArray, kObject };

  void Emit(std::string_view piece) { if (out_) out_->append(piece); }
  void Emit(char c) { if (out_) out_->push_back(c); }

  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  // Parses one value, containers included, with an explicit stack.
  bool Value() {
    std::vector<Frame> stack;
    for (;;) {
      // Parse a value start.
      SkipSpace();
      if (pos_ >= s_.size()) return false;
      const char c = s_[pos_];
      if (c == '{' || c == '[') {
        Emit(c);
        ++pos_;
        SkipSpace();
        const bool is_object = c == '{';
        if (Peek(is_object ? '}' : ']')) {
          if (stack.size() + 1 > depth_) depth_ = stack.size() + 1;
          Emit(s_[pos_]);
          ++pos_;
        } else {
          stack.push_back(is_object ? Frame::kObject : Frame::kArray);
          if (stack.size() > depth_) depth_ = stack.size();
          if (is_object && !Member()) return false;
          continue;
        }
      } else if (!Scalar()) {
        return false;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        if (stack.empty()) return true;
        SkipSpace();
        if (Peek(',')) {
          Emit(',');
          ++pos_;
          if (stack.back() == Frame::kObject && !Member()) return false;
          break;
        }
        const char close = stack.back() == Frame::kObject ? '}' : ']';
        if (!Peek(close)) return false;
        Emit(close);
        ++pos_;
        stack.pop_back();
      }
    }
  }

  // A key and its colon.
  bool Member() {
    SkipSpace();
    if (!Peek('"') || !String()) return false;
    SkipSpace();
    if (!Peek(':')) return false;
    Emit(':');
    ++pos_;
    return true;
  }

  bool Scalar() {
    const char c = s_[pos_];
    if (c == '"') return String();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(pos_, word.size()) == word) {
        Emit(word);
        pos_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool Number() {
    const size_t start = pos_;
    if (Peek('-')) ++pos_;
    if (Peek('0')) {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (Peek('.')) {
      ++pos_;
      if (!Digits()) return false;
    }
    if (Peek('e') || Peek('E')) {
      ++pos_;
      if (Peek('+') || Peek('-')) ++pos_;
      if (!Digits()) return false;
    }
    Emit(s_.substr(start, pos_ - start));
    return true;
  }

  bool Digits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  static bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // Copies a string, escaping <, >, & and U+2028/9 the way the writer does;
  // existing escapes are kept as written.
  bool String() {
    Emit('"');
    ++pos_;
    while (pos_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        Emit('"');
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (pos_ + 1 >= s_.size()) return false;
        const char e = s_[pos_ + 1];
        if (e == 'u') {
          if (pos_ + 6 > s_.size()) return false;
          for (size_t k = pos_ + 2; k < pos_ + 6; ++k) {
            if (!IsHex(s_[k])) return false;
          }
          Emit(s_.substr(pos_, 6));
          pos_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
        Emit(s_.substr(pos_, 2));
        pos_ += 2;
        continue;
      }
      if (c == '<' || c == '>' || c == '&') {
        if (out_) AppendUnicodeEscape(*out_, c);
        ++pos_;
        continue;
      }
      if (c >= 0x80) {
        const size_t length = Utf8SequenceLength(s_, pos_);
        if (length != 0 && IsLineOrParagraphSeparator(s_, pos_, length)) {
          if (out_) AppendUnicodeEscape(*out_, s_[pos_ + 2] == '\xA8' ? 0x2028 : 0x2029);
          pos_ += 3;
          continue;
        }
        // Bytes that are not UTF-8 are passed through unchanged: they are
        // the sender's, and the text stays valid JSON syntax either way.
        const size_t step = length == 0 ? 1 : length;
        Emit(s_.substr(pos_, step));
        pos_ += step;
        continue;
      }
      Emit(static_cast<char>(c));
      ++pos_;
    }
    return false;
  }

  std::string_view s_;
  std::string* out_;
  size_t pos_ = 0;
  size_t depth_ = 0;
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view value) {
  out.push_back('"');
  size_t i = 0;
  while (i < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      if (!AppendShortEscape(out, c)) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(value, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
    } else if (IsLineOrParagraphSeparator(value, i, length)) {
      AppendUnicodeEscape(out, value[i + 2] == '\xA8' ? 0x2028 : 0x2029);
      i += 3;
    } else {
      out.append(value.substr(i, length));
      i += length;
    }
  }
  out.push_back('"');
}

std::string QuoteJson(std::string_view value) {
  std::string out;
  AppendJsonString(out, value);
  return out;
}

bool IsValidJson(std::string_view text) { return Compactor(text, nullptr).Run(); }

namespace {

Status scanJson(std::string_view text, size_t max_depth) {
  Compactor scan(text, nullptr);
  if (!scan.Run()) {
    if (scan.position() >= text.size()) return Status::Error("invalid JSON: unexpected end");
    return Status::Error("invalid JSON at byte " + std::to_string(scan.position()));
  }
  if (scan.depth() > max_depth) return Status::Of(kErrJsonTooDeep);
  return Status::Ok();
}

}  // namespace

Status CheckJsonSyntax(std::string_view text) { return scanJson(text, SIZE_MAX); }

Status CheckJson(std::string_view text) { return scanJson(text, kMaxJsonDepth); }

std::optional<std::string> CompactJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (!Compactor(text, &out).Run()) return std::nullopt;
  return out;
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_element_.empty()) {
    if (has_element_.back()) out_.push_back(',');
    has_element_.back() = true;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  has_element_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  assert(!has_element_.empty() && !after_key_);
  has_element_.pop_back();
  out_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  has_element_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  assert(!has_element_.empty());
  has_element_.pop_back();
  out_.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendJsonString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
  return *this;
}

}  // namespace base
