// SPDX-License-Identifier: Apache-2.0

// Exact arithmetic on JSON numbers, from their text: comparisons and
// multipleOf hold for numbers of any size and precision, where doubles would
// round (9007199254740993 > 9007199254740992, 0.3 is a multiple of 0.1).

#include <openssl/bn.h>

#include <memory>

#include "jsonschema/internal.h"

namespace jsonschema::internal {

namespace {

// Exponents are pinned to plus or minus 2^60, so that adding a digit count to one, or subtracting
// two of them, in Compare and IsMultipleOf cannot overflow int64_t.
constexpr int64_t kExponentLimit = int64_t{1} << 60;
// Divisors of up to this many digits fit the 64-bit path of IsMultipleOf.
constexpr size_t kSmallDivisorDigits = 18;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For example, an exponent of 2^61 comes back as 2^60, and -2^62 comes back as -2^60.
int64_t clampExponent(__int128 exponent) {
  if (exponent > kExponentLimit) return kExponentLimit;
  if (exponent < -kExponentLimit) return -kExponentLimit;
  return static_cast<int64_t>(exponent);
}

// Horner's rule, reduced after each digit. The remainder stays below a modulus of under 10^18, so
// remainder * 10 + 9 fits the 128-bit type. Example: "1234" mod 7 runs 1, 12%7=5, 53%7=4, 44%7=2,
// giving 2.
uint64_t modOfDigits(std::string_view digits, uint64_t modulus) {
  unsigned __int128 remainder = 0;
  for (const char c : digits) remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % modulus;
  return static_cast<uint64_t>(remainder);
}

// Square-and-multiply. Each product is of two values below the modulus, so it fits in 128 bits.
// The 1 % modulus start makes a modulus of 1 yield 0. Example: 10^3 mod 7 gives 6.
uint64_t powMod(uint64_t base, uint64_t exponent, uint64_t modulus) {
  unsigned __int128 result = 1 % modulus;
  unsigned __int128 square = base % modulus;
  while (exponent > 0) {
    if (exponent & 1) result = result * square % modulus;
    square = square * square % modulus;
    exponent >>= 1;
  }
  return static_cast<uint64_t>(result);
}

// One deleter with two overloads serves both the BIGNUM and the BN_CTX unique_ptr types.
struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// BN_dec2bn returns how many characters it parsed, so 0 means failure. With bn starting null it
// allocates a new BIGNUM, whose ownership passes to the returned Bn.
Bn bnOfDigits(const std::string& digits) {
  BIGNUM* bn = nullptr;
  if (BN_dec2bn(&bn, digits.c_str()) == 0) return nullptr;
  return Bn(bn);
}

// Whether divisor divides value * 10^shift, for divisors too long for 64 bits.
bool dividesLarge(const std::string& value, const std::string& divisor, uint64_t shift) {
  std::unique_ptr<BN_CTX, BnDeleter> ctx(BN_CTX_new());
  Bn v = bnOfDigits(value), d = bnOfDigits(divisor), ten(BN_new()), power(BN_new()),
     exponent(BN_new()), product(BN_new());
  // Any allocation or parse failure answers false, so the value is treated as not a multiple.
  if (!ctx || !v || !d || !ten || !power || !exponent || !product) return false;
  // Works out 10^shift mod D, then V times that mod D. It never forms 10^shift itself, which for a
  // shift near 2^60 could not be held.
  if (!BN_set_word(ten.get(), 10) || !BN_set_word(exponent.get(), shift) ||
      !BN_mod_exp(power.get(), ten.get(), exponent.get(), d.get(), ctx.get()) ||
      !BN_mod_mul(product.get(), v.get(), power.get(), d.get(), ctx.get())) {
    return false;
  }
  return BN_is_zero(product.get());
}

}  // namespace

// Accepts only JSON's number grammar: an optional minus, an integer part without leading zeros, an
// optional fraction and an optional exponent. The result is normalised to significant digits with
// no leading or trailing zeros, plus a power of ten.
std::optional<Decimal> Decimal::Parse(std::string_view text) {
  size_t i = 0;
  Decimal out;
  if (i < text.size() && text[i] == '-') {
    out.negative = true;
    ++i;
  }
  const size_t int_start = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  const std::string_view integer = text.substr(int_start, i - int_start);
  // Rejects "01", "-" and ".5", while "0" and "-0" pass.
  if (integer.empty() || (integer.size() > 1 && integer[0] == '0')) return std::nullopt;
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const size_t start = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    fraction = text.substr(start, i - start);
    // A point must be followed by a digit, so "1." is rejected.
    if (fraction.empty()) return std::nullopt;
  }
  __int128 exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
    const size_t start = i;
    while (i < text.size() && isDigit(text[i])) {
      // Once the exponent reaches the limit, further digits are consumed but not added. This keeps
      // a thousand-digit exponent from overflowing __int128, and clampExponent pins the value
      // later.
      if (exponent < kExponentLimit) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    // Rejects "1e" and "1e+".
    if (i == start) return std::nullopt;
    if (minus) exponent = -exponent;
  }
  // Any leftover character, whitespace included, rejects the text.
  if (i != text.size()) return std::nullopt;

  out.digits.reserve(integer.size() + fraction.size());
  out.digits.append(integer).append(fraction);
  // Folds the fraction into the exponent. Example: "120.50e1" gives digits "12050" and exponent 1
  // - 2 = -1.
  exponent -= static_cast<__int128>(fraction.size());
  const size_t first = out.digits.find_first_not_of('0');
  // Every spelling of zero ("0", "-0.00", "0e5") returns the default Decimal, so the minus sign of
  // zero is dropped.
  if (first == std::string::npos) return Decimal{};
  out.digits.erase(0, first);
  const size_t last = out.digits.find_last_not_of('0');
  // Moves trailing zeros into the exponent. Continuing the example, the last non-zero digit of
  // "12050" is at index 3, so one zero goes: digits "1205", exponent 0.
  exponent += static_cast<__int128>(out.digits.size() - 1 - last);
  out.digits.resize(last + 1);
  out.exponent = clampExponent(exponent);
  return out;
}

int Compare(const Decimal& a, const Decimal& b) {
  const int sign_a = a.IsZero() ? 0 : a.negative ? -1 : 1;
  const int sign_b = b.IsZero() ? 0 : b.negative ? -1 : 1;
  if (sign_a != sign_b) return sign_a < sign_b ? -1 : 1;
  if (sign_a == 0) return 0;
  // Magnitudes: first by the place of the leading digit, then digit by digit.
  int magnitude = 0;
  // The order is the place of the leading digit: 1205 gives 4 + 0 = 4, and 0.3 gives 1 - 1 = 0. A
  // higher order means a larger magnitude.
  const int64_t order_a = static_cast<int64_t>(a.digits.size()) + a.exponent;
  const int64_t order_b = static_cast<int64_t>(b.digits.size()) + b.exponent;
  if (order_a != order_b) {
    magnitude = order_a < order_b ? -1 : 1;
  } else {
    // Both substring lengths come to the shorter length, so this compares the common prefix.
    // Example: "12" and "125" at the same order share "12", and the longer, having a non-zero
    // tail, is larger.
    const int common = a.digits.compare(0, b.digits.size(), b.digits, 0, a.digits.size());
    if (common != 0) {
      magnitude = common < 0 ? -1 : 1;
    } else if (a.digits.size() != b.digits.size()) {
      // Equal up to the shorter; the longer has more non-zero digits.
      magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
    }
  }
  // Among negatives the larger magnitude is the smaller number.
  return sign_a < 0 ? -magnitude : magnitude;
}

// Signs are ignored, so divisibility is decided on magnitudes alone.
bool IsMultipleOf(const Decimal& value, const Decimal& divisor) {
  // Zero counts as a multiple of anything, a zero divisor included, because this test comes first.
  if (value.IsZero()) return true;
  if (divisor.IsZero()) return false;
  // value / divisor = (V / D) * 10^shift. With a negative shift, D * 10^-shift
  // would have to divide V, which has no trailing zeros: never.
  const int64_t shift = value.exponent - divisor.exponent;
  // Example: 1.5 ("15", exponent -1) against 1 ("1", exponent 0) gives a shift of -1, so it is not
  // a multiple.
  if (shift < 0) return false;
  // Eighteen digits stay below 10^18, so stoull cannot overflow uint64_t here.
  if (divisor.digits.size() <= kSmallDivisorDigits) {
    const uint64_t d = std::stoull(divisor.digits);
    // Example: value 20 ("2", exponent 1) and divisor 0.4 ("4", exponent -1) give a shift of 2.
    // Then 2 mod 4 = 2 and 10^2 mod 4 = 0, so the product is 0 and 20 is a multiple (20 / 0.4 =
    // 50).
    const unsigned __int128 product = static_cast<unsigned __int128>(modOfDigits(value.digits, d)) *
                                      powMod(10, static_cast<uint64_t>(shift), d);
    return product % d == 0;
  }
  return dividesLarge(value.digits, divisor.digits, static_cast<uint64_t>(shift));
}

}  // namespace jsonschema::internal
