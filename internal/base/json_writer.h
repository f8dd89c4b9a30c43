// SPDX-License-Identifier: Apache-2.0

// The one JSON writer of the node.
//
// Output is compact and its escaping is fixed, because the frame log and the
// API must read the same byte for byte in every run: ", \ and control
// characters get their short escapes or \u00XX; <, > and & become \u003c,
// \u003e and \u0026; U+2028 and U+2029 are escaped; bytes that are not valid
// UTF-8 become U+FFFD. Keys come out in the order they are written.

#ifndef QARV_BASE_JSON_WRITER_H_
#define QARV_BASE_JSON_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace base {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // Inside an object, every value is preceded by its key.
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // Embeds JSON text as it stands. The caller guarantees it is one valid,
  // compact value (see json::Compact).
  JsonWriter& Raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();

  std::string out_;
  // One entry per open container: true once it holds an element.
  std::vector<bool> has_element_;
  bool after_key_ = false;
};

// Appends `value` as a quoted JSON string with the escaping described above.
void AppendJsonString(std::string& out, std::string_view value);
std::string QuoteJson(std::string_view value);

// Appends `code` (at most U+FFFF) as a \u escape with lower-case hex digits.
void AppendUnicodeEscape(std::string& out, unsigned code);

// If a character that JSON allows raw in a string but the writer escapes all
// the same (<, >, &, U+2028, U+2029: so that the text can stand in a page's
// script) starts at text[i], appends its \u escape and returns its length in
// bytes; otherwise returns 0. Text that is copied rather than written (a
// compacted payload) is escaped with it, so both read alike. Inline: it is
// asked of every byte of a string.
inline size_t AppendScriptSafeEscape(std::string& out, std::string_view text, size_t i) {
  const char c = text[i];
  if (c == '<' || c == '>' || c == '&') {
    AppendUnicodeEscape(out, static_cast<unsigned char>(c));
    return 1;
  }
  if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
      (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
    AppendUnicodeEscape(out, text[i + 2] == '\xA8' ? 0x2028 : 0x2029);
    return 3;
  }
  return 0;
}

}  // namespace base

#endif  // QARV_BASE_JSON_WRITER_H_
