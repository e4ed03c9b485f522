/*
 * Folds a byte block into the seed one 32-bit word at a time, then the leftover bytes, then a
 * final mix.
 */
#include "core/StringHash.h"

#include <cstring>

uint32_t MurmurHash2(size_t length, const void* data, uint32_t seed) {
  constexpr uint32_t m = 0x5BD1E995u;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t h = seed ^ uint32_t(length);
  while (length >= 4) {
    uint32_t k;
    memcpy(&k, p, 4);  // the published form reads little-endian words
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = h * m ^ k;
    p += 4;
    length -= 4;
  }
  // A 7-byte key leaves 3 here and falls through every case to one multiply; a multiple of 4 skips
  // them all.
  switch (length) {
    case 3:
      h ^= uint32_t(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}
