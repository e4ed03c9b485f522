/*
 * Distributes 32-bit keys and their payloads by one digit per call. Both overloads share one
 * template, which counts the digits, turns the counts into start positions and then scatters, so
 * source and destination must not overlap.
 */
#include "core/Sort.h"

namespace {

template <class P>
void RadixPass(int pass, const uint32_t* srcKeys, uint32_t count, uint32_t* dstKeys,
               const P* srcPayloads, P* dstPayloads) {
  const int shift = pass * 11;
  const uint32_t buckets = pass == 2 ? 1024 : 2048;
  const uint32_t mask = buckets - 1;
  // 32-bit counters: a pass may see more keys than 16 bits can count.
  uint32_t offsets[2048] = {};
  for (uint32_t i = 0; i < count; ++i) ++offsets[(srcKeys[i] >> shift) & mask];
  // Counts become start positions: 3, 0, 2 turn into 0, 3, 3.
  uint32_t sum = 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    const uint32_t c = offsets[b];
    offsets[b] = sum;
    sum += c;
  }
  // Going upwards keeps equal digits in input order, which the later passes rely on.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = offsets[(srcKeys[i] >> shift) & mask]++;
    dstKeys[at] = srcKeys[i];
    dstPayloads[at] = srcPayloads[i];
  }
}

}  // namespace

void RadixSortPass(int pass, const uint32_t* srcKeys, uint32_t count, uint32_t* dstKeys,
                   const uint32_t* srcPayloads, uint32_t* dstPayloads) {
  RadixPass(pass, srcKeys, count, dstKeys, srcPayloads, dstPayloads);
}

void RadixSortPass(int pass, const uint32_t* srcKeys, uint32_t count, uint32_t* dstKeys,
                   const uint16_t* srcPayloads, uint16_t* dstPayloads) {
  RadixPass(pass, srcKeys, count, dstKeys, srcPayloads, dstPayloads);
}
