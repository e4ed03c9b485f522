#pragma once
// Text hashes: 32-bit FNV-1a from a caller's seed followed by a mixing step.
// Names hash their bytes sign-extended, other tables unsigned, so the two agree
// below 0x80 only. Pure functions, any thread.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

// Spreads FNV's weak low bits; tables take the low bits as the bucket.
constexpr uint32_t FinishStringHash(uint32_t h) {
  h *= 8193u;
  h ^= h >> 7;
  h *= 9u;
  h ^= h >> 17;
  h *= 33u;
  return h;
}

// Hash of a zero-terminated text, bytes taken unsigned.
constexpr uint32_t StringHash(uint32_t seed, const char* text) {
  uint32_t h = seed;
  for (; *text; ++text) h = (h ^ uint8_t(*text)) * kFnvPrime;
  return FinishStringHash(h);
}

// Hash of the first `length` bytes, taken unsigned.
constexpr uint32_t StringHash(uint32_t seed, const char* text, size_t length) {
  uint32_t h = seed;
  for (size_t i = 0; i < length; ++i) h = (h ^ uint8_t(text[i])) * kFnvPrime;
  return FinishStringHash(h);
}

// The hash a Name carries: bytes sign-extended, seed the offset basis.
constexpr uint32_t NameHash(const char* text, size_t length) {
  uint32_t h = kFnvOffsetBasis;
  for (size_t i = 0; i < length; ++i) h = (h ^ uint32_t(int32_t(int8_t(text[i])))) * kFnvPrime;
  return FinishStringHash(h);
}

// The published 32-bit MurmurHash2, for binary keys.
uint32_t MurmurHash2(size_t length, const void* data, uint32_t seed);
