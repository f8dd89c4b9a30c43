// SPDX-License-Identifier: Apache-2.0

// The strict scanner: the piece of JSON reading that simdjson 3.0 cannot do
// (see json.h).

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "json/json.h"

namespace json {

const base::Sentinel kErrTooDeep{"JSON nested more than 1024 levels deep"};

namespace {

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
      if (out_ != nullptr) {
        if (const size_t escaped = base::AppendScriptSafeEscape(*out_, s_, pos_)) {
          pos_ += escaped;
          continue;
        }
      }
      if (c >= 0x80) {
        const size_t length = base::Utf8SequenceLength(s_, pos_);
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

bool IsValid(std::string_view text) { return Compactor(text, nullptr).Run(); }

namespace {

base::Status scan(std::string_view text, size_t max_depth) {
  Compactor scan(text, nullptr);
  if (!scan.Run()) {
    if (scan.position() >= text.size()) return base::Status::Error("invalid JSON: unexpected end");
    return base::Status::Error("invalid JSON at byte " + std::to_string(scan.position()));
  }
  if (scan.depth() > max_depth) return base::Status::Of(kErrTooDeep);
  return base::Status::Ok();
}

}  // namespace

base::Status CheckSyntax(std::string_view text) { return scan(text, SIZE_MAX); }

base::Status Check(std::string_view text) { return scan(text, kMaxDepth); }

std::optional<std::string> Compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (!Compactor(text, &out).Run()) return std::nullopt;
  return out;
}

namespace {

// Just after the closing quote of the JSON string that opens at text[at];
// npos when the text ends inside it.
size_t stringEnd(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

size_t ValueEnd(std::string_view text, size_t at) {
  constexpr size_t kNoEnd = std::string_view::npos;
  const char first = text[at];
  if (first == '"') return stringEnd(text, at);
  if (first == '{' || first == '[') {
    int depth = 0;
    for (size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        const size_t end = stringEnd(text, i);
        if (end == kNoEnd) return kNoEnd;
        i = end - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return kNoEnd;
  }
  constexpr std::string_view kDelimiters = ",:[]{}\"";
  size_t i = at;
  while (i < text.size() && kSpace.find(text[i]) == kNoEnd && kDelimiters.find(text[i]) == kNoEnd) {
    ++i;
  }
  return i == at ? at + 1 : i;
}

}  // namespace json
