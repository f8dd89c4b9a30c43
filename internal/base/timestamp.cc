// SPDX-License-Identifier: Apache-2.0

#include "base/timestamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace base {

namespace {

// Days since 1970-01-01 for a civil date (proleptic Gregorian), after
// Howard Hinnant's days_from_civil.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year, so the leap day ends the
  // shifted year.
  y -= m <= 2;
  // Floor division for negative years, since C++ division truncates: y = -1 gives -400 / 400 = -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the shifted year from 1 March. For example, 1 March gives 0 and 1 January gives
  // (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked example for 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080. 4*146097
  // + 135080 = 719468, which the subtraction brings to 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, returning through the references: z = 0 yields 1970, 1, 1.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days at 4-, 100- and 400-year steps before dividing by 365, which keeps yoe
  // within 0..399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp 0..9 are March to December and 10..11 are January and February. Those two months belong to
  // the next civil year, hence the increment below.
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

// Seconds east of UTC from tm_gmtoff, taken at the given instant so that any daylight-saving rule
// in force then applies.
int32_t LocalOffsetAt(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local{};
  localtime_r(&t, &local);
  return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace

// Clears is_zero, so even FromUnix(0, 0, 0) is a real time distinct from Timestamp{}. nanos is
// stored as given.
Timestamp Timestamp::FromUnix(int64_t seconds, int32_t nanos, int32_t offset_seconds) {
  return Timestamp{seconds, nanos, offset_seconds, false};
}

// Only the offset changes, so the instant stays the one read from the clock.
Timestamp Timestamp::Now() {
  Timestamp t = NowUtc();
  t.offset_seconds = LocalOffsetAt(t.unix_seconds);
  return t;
}

Timestamp Timestamp::NowUtc() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Floor split for clocks before 1970: -1 ns becomes seconds -1 and rest 999999999, not 0 and -1.
  int64_t seconds = ns / 1'000'000'000;
  int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return FromUnix(seconds, static_cast<int32_t>(rest), 0);
}

// unix_seconds is already UTC, so dropping the offset keeps the instant. is_zero is kept.
Timestamp Timestamp::Utc() const {
  Timestamp t = *this;
  t.offset_seconds = 0;
  return t;
}

std::string Timestamp::Rfc3339Nano() const {
  if (is_zero) return "0001-01-01T00:00:00Z";
  // Wall-clock seconds in the stored zone. For example, 01:04:05 UTC with offset 7200 gives
  // 03:04:05, then a floor split into days and seconds of the day.
  const int64_t local = unix_seconds + offset_seconds;
  int64_t days = local / 86400;
  int64_t secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d",
                        static_cast<long long>(year), month, day, static_cast<int>(secs / 3600),
                        static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, n);
  if (nanos != 0) {
    char frac[16];
    // Pads to nine digits, then trims trailing zeros: 120000000 becomes ".120000000", then ".12".
    // nanos != 0 guarantees a nonzero digit stops the trim.
    std::snprintf(frac, sizeof frac, ".%09d", nanos);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    // Written as ±hh:mm with any leftover seconds of the offset dropped: -19800 gives "-05:30".
    const int32_t abs = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_seconds < 0 ? '-' : '+', abs / 3600,
                      abs / 60 % 60);
    out.append(buf, n);
  }
  return out;
}

std::string Timestamp::Rfc3339Utc() const {
  // Truncates rather than rounds the fraction: 05.12 gives 05. A zero Timestamp still prints the
  // fixed zero text.
  Timestamp whole = Utc();
  whole.nanos = 0;
  return whole.Rfc3339Nano();
}

std::optional<Timestamp> Timestamp::ParseRfc3339(std::string_view s) {
  // Reads exactly count ASCII digits starting at at. It fails past the end or on any non-digit, so
  // signs are refused.
  const auto digits = [&](size_t at, size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      value = value * 10 + (s[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The fixed prefix "YYYY-MM-DDThh:mm:ss" fills indices 0..18. Since || short-circuits, s[4] and
  // later are read only after size >= 20, which also guarantees a character after the seconds.
  // Only 'T' or 't' separates date and time, so a space is refused.
  if (!digits(0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, month) ||
      s[7] != '-' || !digits(8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' ||
      !digits(17, 2, second)) {
    return std::nullopt;
  }
  // February is listed with 29 days; the next line refuses the 29th outside leap years (2024 and
  // 2000 are leap, 2100 is not). second > 59 refuses ":60".
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    // The k-th fraction digit is weighted 10^(8-k), so ".5" gives 500000000. Digits past the ninth
    // are consumed but ignored, which truncates. A '.' with no digit is refused.
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (pos - start < 9) nanos += static_cast<int32_t>((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // A zone designator is required after the seconds or fraction.
  if (pos >= s.size()) return std::nullopt;
  int32_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // Requires exactly ±hh:mm. "+0100" fails because s[pos+3] is a digit. The earlier digits check
    // ensures pos+3 <= size before the index bound is tested.
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The sign applies to both parts: -05:30 gives -19800.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Wall seconds minus the offset give UTC: 10:46:02+01:00 is stored as 09:46:02 UTC with offset
  // 3600.
  const int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  Timestamp t = FromUnix(local - offset, nanos, offset);
  // The zero time is written as 0001-01-01T00:00:00Z; read it back as zero.
  if (year == 1 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0 &&
      nanos == 0 && offset == 0) {
    // Only a text whose wall fields are 0001-01-01T00:00:00 with zero offset maps back to zero.
    // "+00:00" qualifies; the same instant written with another offset stays a real time.
    return Timestamp{};
  }
  return t;
}

bool Timestamp::Before(const Timestamp& other) const {
  // Zero sorts first. Two zeros are not before each other, and a real time is never before zero.
  // Offsets are not compared.
  if (is_zero || other.is_zero) return is_zero && !other.is_zero;
  if (unix_seconds != other.unix_seconds) return unix_seconds < other.unix_seconds;
  return nanos < other.nanos;
}

// Unlike operator==, which compares every field including the offset, this compares only the
// instant.
bool Timestamp::SameInstant(const Timestamp& other) const {
  if (is_zero || other.is_zero) return is_zero == other.is_zero;
  return unix_seconds == other.unix_seconds && nanos == other.nanos;
}

}  // namespace base
