// SPDX-License-Identifier: Apache-2.0

// The "format" values this validator asserts, by RFC 3339 section 5.6:
//   full-date   = YYYY "-" MM "-" DD, the day existing in that month
//   full-time   = hh ":" mm ":" ss [ "." 1*DIGIT ] ( "Z" / ("+"/"-") hh ":" mm )
//   date-time   = full-date "T" full-time
// "T" and "Z" may be lower case (RFC 3339 allows it). A second of 60 is
// taken only where a leap second can fall: at 23:59 UTC.

#include "jsonschema/internal.h"

namespace jsonschema::internal {

namespace {

// The number of `count` digits at text[at], or -1.
int number(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

bool IsDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
  return day <= days;
}

bool IsTime(std::string_view text) {
  if (text.size() < 9 || text[2] != ':' || text[5] != ':') return false;
  const int hour = number(text, 0, 2), minute = number(text, 3, 2), second = number(text, 6, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return false;
  size_t at = 8;
  if (at < text.size() && text[at] == '.') {
    const size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at >= text.size()) return false;
  int offset_minutes = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    if (at + 1 != text.size()) return false;
  } else if (text[at] == '+' || text[at] == '-') {
    if (at + 6 != text.size() || text[at + 3] != ':') return false;
    const int offset_hour = number(text, at + 1, 2), offset_minute = number(text, at + 4, 2);
    if (offset_hour < 0 || offset_hour > 23 || offset_minute < 0 || offset_minute > 59) {
      return false;
    }
    offset_minutes = (offset_hour * 60 + offset_minute) * (text[at] == '+' ? 1 : -1);
  } else {
    return false;
  }
  if (second < 60) return true;
  const int utc = ((hour * 60 + minute - offset_minutes) % 1440 + 1440) % 1440;
  return utc == 23 * 60 + 59;
}

bool IsDateTime(std::string_view text) {
  if (text.size() < 11 || (text[10] != 'T' && text[10] != 't')) return false;
  return IsDate(text.substr(0, 10)) && IsTime(text.substr(11));
}

}  // namespace jsonschema::internal
