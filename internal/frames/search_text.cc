// SPDX-License-Identifier: Apache-2.0

#include "frames/search_text.h"

#include <string.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "json/json.h"

namespace frames {

namespace {

constexpr char kPartEnd = '\0';
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The value of the four hexadecimal digits at text[at].
char32_t hex4(std::string_view text, size_t at) {
  char32_t value = 0;
  for (const char c : text.substr(at, 4)) {
    value = value * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

// Appends the string that starts after the quote at text[at - 1], unescaped
// and folded, and returns where it ends, after its closing quote. `text` is
// valid JSON: every escape is complete.
size_t appendString(std::string& out, std::string_view text, size_t at) {
  while (text[at] != '"') {
    if (text[at] != '\\') {
      out.push_back(base::AsciiLower(text[at++]));
      continue;
    }
    const char escape = text[at + 1];
    at += 2;
    switch (escape) {
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'u': break;
      default: out.push_back(escape); continue;  // " \ /
    }
    char32_t code = hex4(text, at);
    at += 4;
    if (code >= 0xD800 && code <= 0xDBFF && text.substr(at, 2) == "\\u") {
      const char32_t low = hex4(text, at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        at += 6;
      }
    }
    // A lone surrogate is no character: it shows as the replacement
    // character, as it does in the console.
    if (code >= 0xD800 && code <= 0xDFFF) {
      out.append(kReplacement);
    } else if (code < 0x80) {
      out.push_back(base::AsciiLower(static_cast<char>(code)));
    } else {
      base::AppendUtf8(out, code);
    }
  }
  return at + 1;
}

}  // namespace

std::string MessageText(std::string_view payload) {
  // What a person reads in a message: member names and values as the
  // console shows them, escapes decoded ("caf\u00e9" is found as "café",
  // "a\/b" as "a/b"), numbers and literals as written. Text that is not
  // JSON is searched as it stands.
  if (!json::IsValid(payload)) {
    std::string out = base::AsciiLower(payload);
    out.push_back(kPartEnd);
    return out;
  }
  std::string out;
  out.reserve(payload.size());
  size_t at = 0;
  while (at < payload.size()) {
    const char c = payload[at];
    if (c == '"') {
      at = appendString(out, payload, at + 1);
      out.push_back(kPartEnd);
    } else if (std::string_view("{}[],: \t\n\r").find(c) != std::string_view::npos) {
      ++at;
    } else {
      // A number or a literal, up to the next delimiter.
      const size_t end = payload.find_first_of("{}[],: \t\n\r", at);
      const std::string_view word =
          payload.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      out.append(base::AsciiLower(word));
      out.push_back(kPartEnd);
      at += word.size();
    }
  }
  out.shrink_to_fit();
  return out;
}

std::string FieldsText(const Meta& frame) {
  std::string out;
  for (std::string_view part : {std::string_view(frame.record_type), std::string_view(frame.peer.address),
                                std::string_view(frame.peer.name), std::string_view(frame.peer.node_id),
                                std::string_view(frame.id)}) {
    out.append(base::AsciiLower(part));
    out.push_back(kPartEnd);
  }
  return out;
}

std::string LogText(const Meta& frame) {
  std::string out;
  for (std::string_view part : {std::string_view(frame.record_type), std::string_view(frame.origin),
                                std::string_view(frame.target), std::string_view(frame.id),
                                std::string_view(frame.direction)}) {
    out.append(base::AsciiLower(part));
    out.push_back(' ');
  }
  out.append(frame.direction == kSent ? "sent" : "recv");
  return out;
}

bool ContainsWord(std::string_view text, std::string_view word) {
  // glibc's memmem takes time linear in both lengths whatever they hold
  // (Two-Way beyond 256 bytes of word), where std::search,
  // std::string_view::find and Horspool take time proportional to their
  // product on repetitive text.
  if (word.empty()) return true;
  return ::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

}  // namespace frames
