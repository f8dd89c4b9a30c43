// SPDX-License-Identifier: Apache-2.0

// A point in time together with the zone offset it was observed in, so that
// a time written as "2026-12-14T10:46:02.5+01:00" reads back and writes out
// the same. The zero Timestamp stands for "no time" and is written as
// 0001-01-01T00:00:00Z.

#ifndef QARV_BASE_TIMESTAMP_H_
#define QARV_BASE_TIMESTAMP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct Timestamp {
  int64_t unix_seconds = 0;
  int32_t nanos = 0;           // 0..999'999'999
  int32_t offset_seconds = 0;  // east of UTC
  bool is_zero = true;

  // The current time in the machine's local zone.
  static Timestamp Now();
  static Timestamp NowUtc();
  static Timestamp FromUnix(int64_t seconds, int32_t nanos, int32_t offset_seconds);

  // Same instant, expressed in UTC.
  Timestamp Utc() const;

  // RFC 3339 with up to nine fraction digits, trailing zeros dropped, and the
  // offset ("Z" for UTC).
  std::string Rfc3339Nano() const;
  // RFC 3339 with whole seconds in UTC, ending in "Z".
  std::string Rfc3339Utc() const;
  // Parses RFC 3339 (with or without fraction); nothing when malformed.
  static std::optional<Timestamp> ParseRfc3339(std::string_view text);

  // Orders by instant; the zero time comes before every other.
  bool Before(const Timestamp& other) const;
  bool SameInstant(const Timestamp& other) const;
  // The same instant written the same way: in the same zone, both zero or
  // neither.
  bool operator==(const Timestamp&) const = default;
};

}  // namespace base

#endif  // QARV_BASE_TIMESTAMP_H_
