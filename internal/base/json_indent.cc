// SPDX-License-Identifier: Apache-2.0

#include "base/json_indent.h"

namespace base {

std::string IndentJson(std::string_view compact_json) {
  std::string out;
  out.reserve(compact_json.size() + compact_json.size() / 2);
  int depth = 0;
  const auto new_line = [&] {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  const std::string_view s = compact_json;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '"': {
        // Copy the whole string so that brackets, commas and colons inside it
        // are left alone; a backslash always escapes the next byte.
        const size_t start = i++;
        while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
        out.append(s.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        out.push_back(c);
        const char close = c == '{' ? '}' : ']';
        if (i + 1 < s.size() && s[i + 1] == close) {
          out.push_back(close);
          ++i;
        } else {
          ++depth;
          new_line();
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        new_line();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        new_line();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace base
