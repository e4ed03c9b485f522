#pragma once
// Decimal digits eight at a time, for the number readers. A loop a character
// leaves the branch predictor guessing where every number ends; one load, a mask
// and three multiplies do not.
#include <bit>
#include <cstdint>
#include <cstring>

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

}  // namespace decimal
