#include "core/BitSet.h"

#include <cstring>

int BitSetFindFirstClear(const uint8_t* bits, int bytes) {
  for (int at = 0; at + 8 <= bytes; at += 8) {
    uint64_t group;
    std::memcpy(&group, bits + at, 8);
    if (group == ~uint64_t(0)) continue;
    // Most significant bit first: the first byte must land in the top bits.
    const uint64_t clear = ~__builtin_bswap64(group);
    return at * 8 + __builtin_clzll(clear);
  }
  return -1;
}
