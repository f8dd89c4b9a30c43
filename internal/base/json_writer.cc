// SPDX-License-Identifier: Apache-2.0

#include "base/json_writer.h"

#include <cassert>
#include <cstdint>

#include "base/utf8.h"

namespace base {

namespace {

// Indexed by one nibble (0 to 15), so every escape comes out in lower-case hex.
constexpr char kHex[] = "0123456789abcdef";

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
    default:
      if (c < 0x20) { AppendUnicodeEscape(out, c); return true; }
      return false;
  }
}

}  // namespace

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

void AppendJsonString(std::string& out, std::string_view value) {
  out.push_back('"');
  size_t i = 0;
  while (i < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      if (!AppendShortEscape(out, c) && AppendScriptSafeEscape(out, value, i) == 0) {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // Only a valid sequence gets a nonzero length and is copied whole; a zero length means the
    // lead byte starts no valid character.
    const size_t length = Utf8SequenceLength(value, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
    } else if (length == 3 && AppendScriptSafeEscape(out, value, i) == 3) {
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

// Key() calls this too, so pairs in an object are separated by commas. The value that follows a
// key sees `after_key_`, clears it and writes no comma.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_element_.empty()) {
    if (has_element_.back()) out_.push_back(',');
    // Marks the open container as non-empty, so its second and later elements get a leading comma.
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
  // Checks that a container is open and that no key is left without its value; this holds only in
  // builds where assert is active.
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
  // Makes the next value call write no comma, because the pair was already separated here.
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

// Counts as one value for comma placement, like any other value call; the text itself is not
// checked.
JsonWriter& JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
  return *this;
}

}  // namespace base
