// SPDX-License-Identifier: Apache-2.0

#include "base/base64url.h"

#include <cstdint>

namespace base {

namespace {

// The digit at index n encodes the six-bit value n; urlDigit below is its inverse, so the two must
// change together.
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Value of a base64url digit, or -1.
int urlDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

Status illegalAt(size_t position) {
  return Status::Error("illegal base64 data at input byte " + std::to_string(position));
}

}  // namespace

std::string Base64UrlEncode(std::string_view data) {
  std::string out;
  // Each 3 bytes become 4 digits, and a tail of 1 or 2 bytes becomes 2 or 3 digits with no
  // padding: 5 bytes give (20+2)/3 = 7 digits, as "fooba" gives "Zm9vYmE".
  out.reserve((data.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n =
        (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += kUrlAlphabet[n >> 18];
    out += kUrlAlphabet[(n >> 12) & 63];
    out += kUrlAlphabet[(n >> 6) & 63];
    out += kUrlAlphabet[n & 63];
  }
  if (i < data.size()) {
    const bool two = i + 1 < data.size();
    // For the tail the missing bytes count as zero: "f" (0x66) gives n = 0x660000, digits 25 and
    // 32, so "Zg".
    const uint32_t n = (uint8_t(data[i]) << 16) | (two ? uint8_t(data[i + 1]) << 8 : 0);
    out += kUrlAlphabet[n >> 18];
    out += kUrlAlphabet[(n >> 12) & 63];
    if (two) out += kUrlAlphabet[(n >> 6) & 63];
  }
  return out;
}

Result<std::string> Base64UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;  // digits in `bits`
  // Kept so that a lone final digit is reported at its own position, not at a trailing CR or LF.
  size_t last_digit_at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Skipped characters still advance i, so error positions count them as input bytes.
    if (c == '\r' || c == '\n') continue;
    const int digit = urlDigit(c);
    if (digit < 0) return illegalAt(i);
    last_digit_at = i;
    bits = (bits << 6) | uint32_t(digit);
    if (++count == 4) {
      out += char(bits >> 16);
      out += char(bits >> 8);
      out += char(bits);
      bits = 0;
      count = 0;
    }
  }
  switch (count) {
    case 1:  // one digit carries only six bits: never a whole byte
      return illegalAt(last_digit_at);
    case 2:
      // Two digits carry 12 bits; the top 8 are the byte and the low 4 are discarded: "Zg" gives
      // 25<<6|32 = 0x660, and 0x660>>4 = 0x66.
      out += char(bits >> 4);
      break;
    case 3:
      // Three digits carry 18 bits: two bytes, and the low 2 bits are discarded.
      out += char(bits >> 10);
      out += char(bits >> 2);
      break;
  }
  return out;
}

}  // namespace base
