// SPDX-License-Identifier: Apache-2.0

// Small text helpers for input that people type: addresses, names, keys.

#ifndef QARV_BASE_STRINGS_H_
#define QARV_BASE_STRINGS_H_

#include <optional>
#include <string>
#include <string_view>

namespace base {

inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without leading and trailing ASCII white space.
inline std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Whether `a` and `b` are equal once ASCII letters are put in one case.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// `c` in lower case when it is an ASCII letter, else unchanged.
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with ASCII letters in lower case; other bytes unchanged.
inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

struct HostPort {
  std::string host;  // without the brackets of an IPv6 host
  std::string port;  // possibly empty or not a number: callers judge it
};

// Splits "host:port", "[v6:host]:port" or ":port" at the last colon; nothing
// when there is no colon, the host holds a colon outside brackets, or the
// brackets do not enclose exactly the host.
std::optional<HostPort> SplitHostPort(std::string_view text);

}  // namespace base

#endif  // QARV_BASE_STRINGS_H_
