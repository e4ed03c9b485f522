#pragma once
// Decimal digits eight at a time, and the short decimals built from them, for the
// number readers; inline, so that a text reader's loop keeps its state in
// registers. A loop a character leaves the branch predictor guessing where every
// number ends; one load, a mask and three multiplies do not.
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace decimal {

static_assert(std::endian::native == std::endian::little, "the first character is the low byte");

// Runs of up to 19 digits fit 64 bits whatever they are.
constexpr uint32_t kMaxExactDigits = 19;

// Up to eight bytes from p, never reading at or past end; missing bytes are 0.
inline uint64_t LoadEight(const char* p, const char* end) {
  uint64_t v = 0;
  if (end - p >= 8) memcpy(&v, p, 8);
  else if (p < end) memcpy(&v, p, size_t(end - p));
  return v;
}

// How many of the word's bytes, from its first, are '0' to '9' (0 to 8).
inline uint32_t LeadingDigits(uint64_t v) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low = v & ~kHigh;  // seven bits a byte: the sums below stay in their byte
  const uint64_t above = v | (low + 0x4646464646464646ull);  // 0x3A and up
  const uint64_t below = ~(low + 0x5050505050505050ull);     // under 0x30
  const uint64_t nonDigit = (above | below) & kHigh;
  return nonDigit ? uint32_t(__builtin_ctzll(nonDigit)) >> 3 : 8;
}

// The value of the word's first n digits, n from 1 to 8.
inline uint32_t DigitsValue(uint64_t v, uint32_t n) {
  // Bytes past the digits may borrow from higher ones only; they are shifted out,
  // and zero bytes come in below as leading zeros.
  v = (v - 0x3030303030303030ull) << (8 * (8 - n));
  v = v * 10 + (v >> 8);  // pairs of digits in the even bytes
  v = ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
       ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
      32;
  return uint32_t(v);
}

inline constexpr uint32_t kPow10[9] = {1,      10,      100,      1000,     10000,
                                       100000, 1000000, 10000000, 100000000};

// Appends the run of digits at p to value (value × 10^run + run) and its length to
// count; returns the end of the run. Null, with value and count part-way, when
// count would pass kMaxExactDigits.
inline const char* AppendDigits(const char* p, const char* end, uint64_t& value, uint32_t& count) {
  for (;;) {
    const uint64_t w = LoadEight(p, end);
    const uint32_t n = LeadingDigits(w);
    if (n == 0) return p;
    if (count + n > kMaxExactDigits) return nullptr;
    value = value * kPow10[n] + DigitsValue(w, n);
    count += n;
    p += n;
    if (n < 8) return p;
  }
}

inline constexpr double kPow10Double[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr double kInvPow10Double[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                             1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                             1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// The common short decimal without the general algorithm: an integer mantissa
// below 2^53 and a power of ten up to 22 are exact doubles, and one product or
// quotient of them is correctly rounded. A float taken from that double is correct
// unless the double sits exactly between two floats. 0 when the text needs the
// general path.
template <class F>
inline uint32_t FastDecimal(const char* s, const char* end, F& out) {
  uint64_t mantissa = 0;
  uint32_t digits = 0;
  const char* q = AppendDigits(s, end, mantissa, digits);
  if (!q) return 0;
  int exponent = 0;
  if (q < end && *q == '.') {
    const uint32_t whole = digits;
    q = AppendDigits(q + 1, end, mantissa, digits);
    if (!q) return 0;
    exponent = -int(digits - whole);
  }
  if (mantissa > (1ull << 53)) return 0;
  if (q < end && (*q | 0x20) == 'e') {
    const char* e = q + 1;
    bool negative = false;
    if (e < end && (*e == '+' || *e == '-')) negative = *e++ == '-';
    if (e < end && (*e >= '0' && *e <= '9')) {
      int value = 0;
      for (; e < end && (*e >= '0' && *e <= '9'); ++e)
        if (value < 1000) value = value * 10 + (*e - '0');
      exponent += negative ? -value : value;
      q = e;
    }
  }
  if (exponent < -22 || exponent > 22) return 0;
  double d;
  if (exponent >= 0) {
    d = double(mantissa) * kPow10Double[exponent];
  } else if constexpr (sizeof(F) == sizeof(float)) {
    // A division waits out its whole latency. The product with the reciprocal is
    // within three steps of the last bit of the correctly rounded quotient, so a
    // float taken from it is the same float unless it lies that close to a point
    // halfway between two floats; there the quotient decides.
    d = double(mantissa) * kInvPow10Double[-exponent];
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    if ((bits & ((1ull << 29) - 1)) - ((1ull << 28) - 8) <= 16)
      d = double(mantissa) / kPow10Double[-exponent];
  } else {
    d = double(mantissa) / kPow10Double[-exponent];
  }
  if constexpr (sizeof(F) == sizeof(float)) {
    if (d != 0 && (d < double(std::numeric_limits<float>::min()) ||
                   d > double(std::numeric_limits<float>::max())))
      return 0;
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    if ((bits & ((1ull << 29) - 1)) == (1ull << 28)) return 0;  // halfway between floats
  }
  out = F(d);
  return uint32_t(q - s);
}

// FastDecimal after an optional minus, for a text that starts with a digit there;
// 0 (out untouched) for anything else.
template <class F>
inline uint32_t FastSignedDecimal(const char* p, const char* end, F& out) {
  const bool negative = p < end && *p == '-';
  const char* s = p + negative;
  if (s >= end || *s < '0' || *s > '9') return 0;
  F value;
  const uint32_t used = FastDecimal(s, end, value);
  if (!used) return 0;
  out = negative ? -value : value;
  return used + negative;
}

}  // namespace decimal
