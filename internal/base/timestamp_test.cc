// SPDX-License-Identifier: Apache-2.0

#include "base/timestamp.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Round-tripping holds only for canonical texts: uppercase T and Z, and no trailing zeros in the
// fraction.
TEST(TimestampTest, RoundTripsKeepingOffsetAndFraction) {
  const std::string cases[] = {
      "2026-12-14T09:46:02Z",
      "2026-12-14T10:46:02.5+01:00",
      "2018-07-27T14:30:07.123456789-05:30",
      "1999-12-31T23:59:59.000000001Z",
      "2024-02-29T00:00:00+14:00",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto t = Timestamp::ParseRfc3339(text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Rfc3339Nano(), text);
  }
}

// Shows that Rfc3339Nano keeps +02:00, Utc() moves the wall time back two hours, and Rfc3339Utc
// also drops the fraction.
TEST(TimestampTest, TrailingFractionZerosAreDropped) {
  const auto t = Timestamp::ParseRfc3339("2026-01-02T03:04:05.120000+02:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Rfc3339Nano(), "2026-01-02T03:04:05.12+02:00");
  EXPECT_EQ(t->Utc().Rfc3339Nano(), "2026-01-02T01:04:05.12Z");
  EXPECT_EQ(t->Rfc3339Utc(), "2026-01-02T01:04:05Z");
}

TEST(TimestampTest, ZeroTime) {
  EXPECT_EQ(Timestamp{}.Rfc3339Nano(), "0001-01-01T00:00:00Z");
  const auto zero = Timestamp::ParseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->is_zero);
  // NowUtc comes from FromUnix, which clears is_zero, so zero orders before it and never after.
  EXPECT_TRUE(Timestamp{}.Before(Timestamp::NowUtc()));
  EXPECT_FALSE(Timestamp::NowUtc().Before(Timestamp{}));
}

TEST(TimestampTest, MalformedTextsAreRefused) {
  // The rows fail different checks: empty text, missing time, missing zone, month 13, 30 February,
  // 29 February in a common year, hour 24, empty fraction, offset without colon, trailing text,
  // and a space separator.
  const std::string cases[] = {
      "", "2026-12-14", "2026-12-14T09:46:02", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
      "2025-02-29T00:00:00Z", "2026-12-14T24:00:00Z", "2026-12-14T09:46:02.Z",
      "2026-12-14T09:46:02+0100", "2026-12-14T09:46:02Zjunk", "2026-12-14 09:46:02Z",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Timestamp::ParseRfc3339(text).has_value());
  }
}

// a is 09:00Z, so it precedes b at 09:30Z although its wall clock reads later.
TEST(TimestampTest, OrderingIsByInstantNotByOffset) {
  const auto a = *Timestamp::ParseRfc3339("2026-01-01T10:00:00+01:00");
  const auto b = *Timestamp::ParseRfc3339("2026-01-01T09:30:00Z");
  EXPECT_TRUE(a.Before(b));
  EXPECT_TRUE(a.SameInstant(*Timestamp::ParseRfc3339("2026-01-01T09:00:00Z")));
}

}  // namespace
}  // namespace base
