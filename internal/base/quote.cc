// SPDX-License-Identifier: Apache-2.0

#include "base/quote.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace base {

namespace {

// Code points that print nothing visible and so are escaped.
bool IsInvisible(char32_t c) {
  // Covers C1 controls with no-break space, soft hyphen, Unicode blanks, separators and format
  // characters, and private use. The mask test catches U+xxFFFE and U+xxFFFF in every plane, and c
  // >= 0xF0000 takes the two supplementary private-use planes.
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x1680 || c == 0x061C ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF) ||
         (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF) || c >= 0xF0000;
}

// The longest output, "\U" with eight digits, is 10 characters plus NUL, which fits in 16.
void AppendHex(std::string& out, const char* format, uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(value));
  out += buf;
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t length = DecodeUtf8(text, i, &code);
    if (length == 0) {
      // An invalid byte is shown alone and the next byte is decoded afresh, so the overlong pair
      // C0 AF appears as \xc0\xaf.
      AppendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // The remaining C0 controls and DEL; for example ESC gives \x1b.
        if (code < 0x20 || code == 0x7F) {
          AppendHex(out, "\\x%02x", code);
        } else if (IsInvisible(code)) {
          // Code points below U+10000 get four digits, the rest eight; for example U+F0000 gives
          // \U000f0000.
          AppendHex(out, code < 0x10000 ? "\\u%04x" : "\\U%08x", code);
        } else {
          // Copies the original bytes of the character rather than re-encoding `code`.
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  // Room for the text and both quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  out.push_back('"');
  AppendEscaped(out, text);
  out.push_back('"');
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

}  // namespace base
