// SPDX-License-Identifier: Apache-2.0

// Pieces of the validator that its tests reach apart from a schema: exact
// decimal numbers, RFC 3339 formats and ECMAScript patterns.

#ifndef QARV_JSONSCHEMA_INTERNAL_H_
#define QARV_JSONSCHEMA_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jsonschema::internal {

// A JSON number held exactly: (-1)^negative * digits * 10^exponent, with
// neither leading nor trailing zeros in `digits`; zero has no digits and is
// never negative. Exponents beyond +-2^60 are clamped, far past any number
// a message could hold the digits of.
struct Decimal {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;

  // Nothing when `text` is not a JSON number.
  static std::optional<Decimal> Parse(std::string_view text);

  bool IsZero() const { return digits.empty(); }
  bool IsInteger() const { return exponent >= 0; }
};

// -1, 0 or 1 as a is less than, equal to or greater than b.
int Compare(const Decimal& a, const Decimal& b);
// Whether value / divisor is an integer; `divisor` is greater than zero.
bool IsMultipleOf(const Decimal& value, const Decimal& divisor);

// Whether `text` is an RFC 3339 date-time, full-date or full-time.
bool IsDateTime(std::string_view text);
bool IsDate(std::string_view text);
bool IsTime(std::string_view text);

// An ECMAScript regular expression compiled by PCRE2 with JavaScript's rules
// (\u escapes, $ at the very end only, . not matching line breaks). Safe for
// concurrent use.
class Pattern {
 public:
  // Fails with PCRE2's message and the offset of the fault.
  static base::Result<std::shared_ptr<const Pattern>> Compile(std::string_view source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the pattern matches anywhere in `subject` (valid UTF-8); nothing
  // when the match gave up at its step limit.
  std::optional<bool> Search(std::string_view subject) const;

  const std::string& source() const { return source_; }

 private:
  Pattern(std::string source, void* code) : source_(std::move(source)), code_(code) {}
  const std::string source_;
  void* const code_;  // pcre2_code_8
};

}  // namespace jsonschema::internal

#endif  // QARV_JSONSCHEMA_INTERNAL_H_
