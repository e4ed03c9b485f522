#include "anim/CompressedAnimation.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "anim/PoseKernels.h"
#include "anim/ReadBuffer.h"
#include "core/math/Angle.h"
#include "core/math/Trig.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "core/math/Scalar.h"

using namespace compressed_layout;

namespace {

uint16_t U16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
float F32(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}
uint64_t BE64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

enum Kind { kRot, kScale, kTrans, kFloatKind, kKindCount };
constexpr uint32_t kListPad[8] = {8, 4, 4, 4, 8, 4, 4, 4};

// What the header says, read once per call.
struct Layout {
  const uint8_t* base;
  float fps;
  uint16_t flags, jointCount, floatCount, entries;
  uint8_t enc[kKindCount];
  uint8_t rootRotEnc, rootTransEnc;
  uint16_t constCount[kKindCount], animCount[kKindCount];
  const uint8_t* constIndex[kKindCount];
  const uint8_t* animIndex[kKindCount];
  const uint8_t* constValues[kKindCount];
  const uint8_t* blockTable;
  const uint8_t* frameTable;

  explicit Layout(const uint8_t* h) : base(h) {
    fps = F32(h + kFps);
    flags = U16(h + kFlags);
    jointCount = U16(h + kJointCount);
    floatCount = U16(h + kFloatCount);
    entries = U16(h + kFrameEntries);
    for (int k = 0; k < kKindCount; ++k) {
      enc[k] = h[kEncodings + k];
      constCount[k] = U16(h + kCounts + 4 * k);
      animCount[k] = U16(h + kCounts + 4 * k + 2);
      constValues[k] = h + kConstants + 4 * k + U32(h + kConstants + 4 * k);
    }
    rootRotEnc = h[kRootEncodings];
    rootTransEnc = h[kRootEncodings + 1];
    blockTable = h + kBlockTable + 4 + U32(h + kBlockTable);
    frameTable = h + kFrameTable + U32(h + kFrameTable);
    const uint8_t* p = h + kIndexLists;
    for (int k = 0; k < kKindCount; ++k) {
      constIndex[k] = p;
      p += 2 * RoundUpToMultiple(constCount[k], kListPad[k]);
    }
    for (int k = 0; k < kKindCount; ++k) {
      animIndex[k] = p;
      p += 2 * RoundUpToMultiple(animCount[k], kListPad[4 + k]);
    }
    indexEnd = p;
  }
  const uint8_t* indexEnd;
  uint16_t First(uint32_t k) const { return U16(frameTable + 4 * k); }
  uint16_t Inner(uint32_t k) const { return U16(frameTable + 4 * k + 2); }
  const uint8_t* Block(uint32_t k) const { return base + U32(blockTable + 8 * k); }
};

// The sections of one time block, in their stored order.
struct BlockView {
  const uint8_t* start[kKindCount];
  const uint8_t* rootRotStart;
  const uint8_t* rootTransStart;
  const uint8_t* masks[kKindCount];
  const uint8_t* rootRotMask;
  const uint8_t* rootTransMask;
  const uint8_t* keys[kKindCount];
  const uint8_t* rootRotKeys;
  const uint8_t* rootTransKeys;
  const uint8_t* end;  // past the last section
  uint32_t size[18];

  explicit BlockView(const uint8_t* b) {
    for (int i = 0; i < 4; ++i) size[i] = U16(b + 2 * i);
    size[4] = b[8];
    size[5] = b[9];
    for (int i = 0; i < 4; ++i) size[6 + i] = U16(b + 10 + 2 * i);
    size[10] = b[18];
    size[11] = b[19];
    for (int i = 0; i < 6; ++i) size[12 + i] = U16(b + 20 + 2 * i);
    const uint8_t* p = b + U16(b + 34);
    const uint8_t** slots[18] = {
        &start[0], &start[1], &start[2], &start[3], &rootRotStart, &rootTransStart,
        &masks[0], &masks[1], &masks[2], &masks[3], &rootRotMask,  &rootTransMask,
        &keys[0],  &keys[1],  &keys[2],  &keys[3],  &rootRotKeys,  &rootTransKeys};
    for (int i = 0; i < 18; ++i) {
      *slots[i] = p;
      p += size[i];
    }
    end = p;
  }
};

const uint8_t* NextBlock(const uint8_t* b) { return b + U16(b + 32); }

// What an animated decoder reads of one kind in a time block: its masks, start
// values, keys, and the next block's start values as its end values.
struct KindSections {
  const uint8_t* masks;
  const uint8_t* start;
  const uint8_t* end;
  const uint8_t* keys;
};
struct BlockSections {
  KindSections kind[kKindCount];
  BlockSections() = default;
  BlockSections(const BlockView& B, const BlockView& E) {
    for (int k = 0; k < kKindCount; ++k) kind[k] = {B.masks[k], B.start[k], E.start[k], B.keys[k]};
  }
};

// Bit count without the POPCNT instruction, which the baseline instruction set
// lacks: the library call it would otherwise become dominates the key search.
inline uint32_t PopCount64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return uint32_t((x * 0x0101010101010101ull) >> 56);
}

// The n bits of channel c at the top of a word: bit 63 is inner frame 1. No
// branch on the bit offset: it changes with every channel and would be guessed
// wrong half the time.
inline uint64_t ChannelMask(const uint8_t* section, uint32_t c, uint32_t n) {
  if (n == 0) return 0;
  const uintptr_t s = reinterpret_cast<uintptr_t>(section);
  const uint8_t* base = section - (s & 7);
  const uint64_t bit = (s & 7) * 8 + uint64_t(c) * n;
  const uint8_t* word = base + (bit / 64) * 8;
  const uint32_t shift = uint32_t(bit % 64);
  const uint64_t m = (BE64(word) << shift) | ((BE64(word + 8) >> 1) >> (63 - shift));
  return m & (~0ull << (64 - n));
}

// Where channel c's neighbours lie around inner frame i: the previous key (or the
// start) at frame p, the next (or the end) at frame q, and how many keys precede.
struct KeyPair {
  uint32_t before, total;
  float numerator, denominator;  // t = numerator / denominator
  float T() const { return numerator / denominator; }
};

// The top i bits of a word (none for i = 0), without a branch.
// i is at most 63.
inline uint64_t TopBits(uint32_t i) { return (~0ull << (63 - i)) << 1; }

inline KeyPair FindKeys(uint64_t all, uint32_t i, float frac, uint32_t n) {
  const uint64_t topN = TopBits(n);
  const uint64_t before = all & TopBits(i);
  KeyPair k;
  k.before = PopCount64(before);
  k.total = PopCount64(all);
  const uint32_t p = 63 - uint32_t(__builtin_ctzll((before >> 1) | (1ull << 63)));
  const uint32_t q = 1 + uint32_t(__builtin_clzll((all & ~before) | ~topN));
  const float F = float(int32_t(i - p)), G = float(int32_t(q - i));
  k.numerator = F + frac;
  k.denominator = F + G;
  return k;
}

struct Sample {
  uint32_t block;  // in the frame table
  uint32_t i;
  float frac;
  uint32_t n;
  // Shared by every channel of the block: inner frames 1..i, and the bits past
  // the n inner frames.
  uint64_t topI, pastN;
};

// Where the two keys around the sample lie for up to four channels of one kind,
// found together: their value addresses and the blend weights.
struct KeySearch {
  const uint8_t* prev[4];
  const uint8_t* next[4];
  __m128 t;
};

// The channel's n mask bits at the top of a word. One unaligned load holds them
// whenever n <= 57 (at most 7 bits of the first byte are skipped).
inline uint64_t ChannelBits(const uint8_t* section, uint32_t c, uint32_t n) {
  if (n > 57) return ChannelMask(section, c, n);
  const uint32_t bit = c * n;
  return (BE64(section + bit / 8) << (bit & 7)) & (~0ull << (64 - n));
}

inline uint64_t SwarBytes(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
}

// Keys before and from the sample of one channel's bits. Up to 32 frames both
// halves fit one word, counted in one pass.
inline void CountKeys(uint64_t before, uint64_t after, uint32_t n, uint32_t& nb, uint32_t& na) {
  if (n <= 32) {
    const uint64_t y = SwarBytes(before | (after >> 32)) * 0x01010101ull;
    nb = uint32_t(y >> 56);
    na = uint32_t(y >> 24) & 0xFF;
  } else {
    nb = PopCount64(before);
    na = PopCount64(after);
  }
}

// Channels g..g+3 of a kind (lanes past `count` read no mask and find no keys).
// `keys` moves past the keys of the channels searched. Values are `size` bytes;
// a lane without a key before (after) the sample takes its channel's start (end)
// value. The weights are t = (F + frac) / (F + G), F and G the frames to the
// previous and next key: the same operations, so the same bits, as one at a time.
template <int L>
[[gnu::always_inline]] inline void SearchLane(const uint8_t* masks, const uint8_t* start,
                                              const uint8_t* end, const uint8_t*& keys,
                                              uint32_t count, uint32_t g, uint32_t size,
                                              const Sample& s, KeySearch& out, __m128i& F,
                                              __m128i& FG) {
  const uint32_t c = g + L;
  const uint64_t m = c < count && s.n ? ChannelBits(masks, c, s.n) : 0;
  const uint64_t before = m & s.topI, after = m ^ before;
  uint32_t nb, na;
  CountKeys(before, after, s.n, nb, na);
  const uint32_t p = 63 - uint32_t(__builtin_ctzll((before >> 1) | (1ull << 63)));
  const uint32_t q = 1 + uint32_t(__builtin_clzll(after | s.pastN));
  out.prev[L] = nb ? keys + size * (nb - 1) : start + size * c;
  out.next[L] = na ? keys + size * nb : end + size * c;
  keys += size * (nb + na);
  // Small counts: a 16-bit insert fills the lane, and nothing goes through memory.
  F = _mm_insert_epi16(F, int(s.i - p), 2 * L);
  FG = _mm_insert_epi16(FG, int(q - p), 2 * L);
}

// Bits set in each 32-bit lane.
inline __m128i PopCount4(__m128i x) {
  x = _mm_sub_epi32(x, _mm_and_si128(_mm_srli_epi32(x, 1), _mm_set1_epi32(0x55555555)));
  const __m128i m2 = _mm_set1_epi32(0x33333333);
  x = _mm_add_epi32(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi32(x, 2), m2));
  x = _mm_and_si128(_mm_add_epi32(x, _mm_srli_epi32(x, 4)), _mm_set1_epi32(0x0F0F0F0F));
  x = _mm_add_epi32(x, _mm_srli_epi32(x, 8));
  x = _mm_add_epi32(x, _mm_srli_epi32(x, 16));
  return _mm_and_si128(x, _mm_set1_epi32(0x3F));
}

// The biased exponent of each lane taken as an integer: for a power of two (or a
// value with no two adjacent bits set, which never rounds up) its bit index + 127.
inline __m128i BitExponent4(__m128i x) {
  return _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(x)), 23),
                       _mm_set1_epi32(0xFF));
}

// Blocks of at most 31 inner frames (all the compressor makes): the four lanes
// searched side by side in 32-bit lanes, frame f at bit 31 - f. Bit 31 stands for
// the start (frame 0) and the bits past frame n for the end (frame n + 1), so the
// previous key is the lowest set bit at or above the sample and the next the
// highest below it, read off as float exponents; with 31 frames the end has no
// bit and an empty lane means it. Same integers as SearchLane, so the same weights.
constexpr uint32_t kNarrowFrames = 31;

// The frame distances of four channels' key pairs: F from the previous key to the
// sample, FG from the previous key to the next. `before` holds each lane's mask
// bits up to the sample's frame, `after` those past it.
[[gnu::always_inline]] inline void KeyDistances4(__m128i before, __m128i after, const Sample& s,
                                                 __m128i* F, __m128i* FG) {
  const __m128i prevBits = _mm_or_si128(before, _mm_set1_epi32(int(0x80000000u)));
  const __m128i lowest = _mm_and_si128(prevBits, _mm_sub_epi32(_mm_setzero_si128(), prevBits));
  const __m128i nextBits = _mm_or_si128(after, _mm_set1_epi32(int(uint32_t(s.pastN >> 33))));
  const __m128i highest = _mm_andnot_si128(_mm_srli_epi32(nextBits, 1), nextBits);
  const __m128i ep = BitExponent4(lowest);
  const __m128i noNext = _mm_cmpeq_epi32(nextBits, _mm_setzero_si128());
  const __m128i eq =
      _mm_or_si128(BitExponent4(highest), _mm_and_si128(noNext, _mm_set1_epi32(157 - int(s.n))));
  // F = i - p with p = 31 - (ep - 127); F + G = q - p with q = 31 - (eq - 127).
  *F = _mm_add_epi32(ep, _mm_set1_epi32(int(s.i) - 158));
  *FG = _mm_sub_epi32(ep, eq);
}

[[gnu::always_inline]] inline void SearchKeysNarrow(const uint8_t* masks, const uint8_t* start,
                                                    const uint8_t* end, const uint8_t*& keys,
                                                    uint32_t count, uint32_t g, uint32_t size,
                                                    const Sample& s, KeySearch& out) {
  uint32_t lane[4];
  for (uint32_t l = 0; l < 4; ++l) {
    const uint32_t c = g + l;
    lane[l] = c < count && s.n ? uint32_t(ChannelBits(masks, c, s.n) >> 33) : 0u;
  }
  const __m128i m = _mm_setr_epi32(int(lane[0]), int(lane[1]), int(lane[2]), int(lane[3]));
  const __m128i topI = _mm_set1_epi32(int(uint32_t(s.topI >> 33)));
  const __m128i before = _mm_and_si128(m, topI);
  const __m128i nb = PopCount4(before), total = PopCount4(m);
  // Keys of the lanes before each lane: an exclusive prefix sum.
  __m128i incl = _mm_add_epi32(total, _mm_slli_si128(total, 4));
  incl = _mm_add_epi32(incl, _mm_slli_si128(incl, 8));
  const __m128i excl = _mm_sub_epi32(incl, total);
  __m128i F, FG;
  KeyDistances4(before, _mm_andnot_si128(topI, m), s, &F, &FG);
  alignas(16) uint32_t before4[4], total4[4], excl4[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(before4), nb);
  _mm_store_si128(reinterpret_cast<__m128i*>(total4), total);
  _mm_store_si128(reinterpret_cast<__m128i*>(excl4), excl);
  for (uint32_t l = 0; l < 4; ++l) {
    const uint8_t* at = keys + size * (excl4[l] + before4[l]);
    out.prev[l] = before4[l] ? at - size : start + size * (g + l);
    out.next[l] = total4[l] != before4[l] ? at : end + size * (g + l);
  }
  keys += size * (excl4[3] + total4[3]);
  const __m128 num = _mm_add_ps(_mm_cvtepi32_ps(F), _mm_set1_ps(s.frac));
  out.t = _mm_div_ps(num, _mm_cvtepi32_ps(FG));
}

// One kind's channels of a narrow block as the key index holds them: each
// channel's mask in a 32-bit lane (frame f at bit 31 - f, as the narrow search
// shifts it) and the keys of the channels before it.
struct IndexedLanes {
  const uint32_t* masks;
  const uint32_t* firstKeys;
  // The index's key pairs at the sample's frame, when it holds the kind's
  // (BuildFrameRows); null otherwise.
  const uint8_t* row = nullptr;
};

// Four channels' keys at the sample as the index holds them: keys before it (nb),
// the mask bits after it, the channels' first keys, and the key distances.
struct IndexedCounts {
  __m128i nb, after, first, F, FG;
};
[[gnu::always_inline]] inline IndexedCounts CountIndexed(const IndexedLanes& lanes, uint32_t g,
                                                         const Sample& s) {
  IndexedCounts c;
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.masks + g));
  const __m128i topI = _mm_set1_epi32(int(uint32_t(s.topI >> 33)));
  const __m128i before = _mm_and_si128(m, topI);
  c.after = _mm_andnot_si128(topI, m);
  c.nb = PopCount4(before);
  c.first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.firstKeys + g));
  KeyDistances4(before, c.after, s, &c.F, &c.FG);
  return c;
}

// SearchKeysNarrow with the lanes read from the index: no mask bits gathered and
// no keys of earlier channels counted. The same integers, so the same pointers
// and weights.
[[gnu::always_inline]] inline void SearchKeysIndexed(const IndexedLanes& lanes,
                                                     const uint8_t* start, const uint8_t* end,
                                                     const uint8_t* keys, uint32_t g, uint32_t size,
                                                     const Sample& s, KeySearch& out) {
  const IndexedCounts c = CountIndexed(lanes, g, s);
  alignas(16) uint32_t before4[4], after4[4], at4[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(before4), c.nb);
  _mm_store_si128(reinterpret_cast<__m128i*>(after4), c.after);
  _mm_store_si128(reinterpret_cast<__m128i*>(at4), _mm_add_epi32(c.first, c.nb));
  for (uint32_t l = 0; l < 4; ++l) {
    const uint8_t* at = keys + size * at4[l];
    out.prev[l] = before4[l] ? at - size : start + size * (g + l);
    out.next[l] = after4[l] ? at : end + size * (g + l);
  }
  const __m128 num = _mm_add_ps(_mm_cvtepi32_ps(c.F), _mm_set1_ps(s.frac));
  out.t = _mm_div_ps(num, _mm_cvtepi32_ps(c.FG));
}

// `keys` is the kind's key section plus the keys of the channels before g; with
// `lanes` (a narrow block the index holds) it stays the section's start.
[[gnu::always_inline]] inline void SearchKeys(const uint8_t* masks, const uint8_t* start,
                                              const uint8_t* end, const uint8_t*& keys,
                                              uint32_t count, uint32_t g, uint32_t size,
                                              const Sample& s, KeySearch& out,
                                              const IndexedLanes* lanes) {
  if (lanes) {
    SearchKeysIndexed(*lanes, start, end, keys, g, size, s, out);
    return;
  }
  if (s.n <= kNarrowFrames) {
    SearchKeysNarrow(masks, start, end, keys, count, g, size, s, out);
    return;
  }
  __m128i F = _mm_setzero_si128(), FG = _mm_setzero_si128();
  SearchLane<0>(masks, start, end, keys, count, g, size, s, out, F, FG);
  SearchLane<1>(masks, start, end, keys, count, g, size, s, out, F, FG);
  SearchLane<2>(masks, start, end, keys, count, g, size, s, out, F, FG);
  SearchLane<3>(masks, start, end, keys, count, g, size, s, out, F, FG);
  const __m128 num = _mm_add_ps(_mm_cvtepi32_ps(F), _mm_set1_ps(s.frac));
  out.t = _mm_div_ps(num, _mm_cvtepi32_ps(FG));
}

// Each lane times a value size known at compile time, in shifts and adds.
template <uint32_t kSize>
[[gnu::always_inline]] inline __m128i TimesSize(__m128i x) {
  static_assert(kSize == 2 || kSize == 4 || kSize == 6 || kSize == 12 || kSize == 16);
  if constexpr (kSize == 2) return _mm_slli_epi32(x, 1);
  if constexpr (kSize == 4) return _mm_slli_epi32(x, 2);
  if constexpr (kSize == 6) return _mm_add_epi32(_mm_slli_epi32(x, 2), _mm_slli_epi32(x, 1));
  if constexpr (kSize == 12) return _mm_add_epi32(_mm_slli_epi32(x, 3), _mm_slli_epi32(x, 2));
  if constexpr (kSize == 16) return _mm_slli_epi32(x, 4);
}

// Bits set in a 32-bit word, without the POPCNT instruction.
inline uint32_t PopCount32(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  return (((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// The index's search with each lane's integers in general registers: the counts,
// the key distances (the lowest bit at or above the sample and the highest below
// it, which KeyDistances4 reads off float exponents) and the addresses, channel
// by channel. Only the weights take vector operations, which the blends around
// it keep busy. The same integers, so the same addresses and weights.
template <uint32_t kSize, class Channel>
[[gnu::always_inline]] inline void SearchKeysScalar(const IndexedLanes& lanes, const uint8_t* start,
                                                    const uint8_t* end, const uint8_t* keys,
                                                    Channel channel, const Sample& s,
                                                    KeySearch& out, uint64_t* frames = nullptr) {
  const uint32_t topI = uint32_t(s.topI >> 33), past = uint32_t(s.pastN >> 33);
  const int32_t noNext = 30 - int32_t(s.n);
  uint64_t packed[2] = {0, 0};
  for (uint32_t l = 0; l < 4; ++l) {
    const uint32_t c = channel(l);
    const uint32_t m = lanes.masks[c];
    const uint32_t before = m & topI, after = m & ~topI;
    const uint32_t nb = PopCount32(before);
    const int32_t low = __builtin_ctz(before | 0x80000000u);
    const uint32_t nextBits = after | past;
    const int32_t high = nextBits ? 31 - __builtin_clz(nextBits) : noNext;
    const uint32_t at = lanes.firstKeys[c] + nb;
    out.prev[l] = nb ? keys + kSize * (at - 1) : start + kSize * c;
    out.next[l] = after ? keys + kSize * at : end + kSize * c;
    // F (frames from the previous key to the sample) and F + G (to the next),
    // both below 64, as two 16-bit fields of the lane.
    const uint64_t lane =
        uint64_t(uint32_t(low + int32_t(s.i) - 31)) | uint64_t(uint32_t(low - high)) << 16;
    packed[l >> 1] |= lane << (32 * (l & 1));
  }
  if (frames) frames[0] = packed[0], frames[1] = packed[1];
  const __m128i v = _mm_unpacklo_epi64(_mm_cvtsi64_si128(int64_t(packed[0])),
                                       _mm_cvtsi64_si128(int64_t(packed[1])));
  const __m128i F = _mm_and_si128(v, _mm_set1_epi32(0xFFFF)), FG = _mm_srli_epi32(v, 16);
  const __m128 num = _mm_add_ps(_mm_cvtepi32_ps(F), _mm_set1_ps(s.frac));
  out.t = _mm_div_ps(num, _mm_cvtepi32_ps(FG));
}

// SearchKeysIndexed for one value size.
template <uint32_t kSize>
[[gnu::always_inline]] inline void SearchKeysIndexedSized(const IndexedLanes& lanes,
                                                          const uint8_t* start, const uint8_t* end,
                                                          const uint8_t* keys, uint32_t g,
                                                          const Sample& s, KeySearch& out) {
  SearchKeysScalar<kSize>(
      lanes, start, end, keys, [g](uint32_t l) { return g + l; }, s, out);
}

// SearchKeys for one value size, with or without the index's lanes: loops
// instantiate each so that neither carries the other's setup.
template <uint32_t kSize, bool kIndexed>
[[gnu::always_inline]] inline void SearchKeysFor(const uint8_t* masks, const uint8_t* start,
                                                 const uint8_t* end, const uint8_t*& keys,
                                                 uint32_t count, uint32_t g, const Sample& s,
                                                 KeySearch& out, const IndexedLanes* lanes) {
  if constexpr (kIndexed) SearchKeysIndexedSized<kSize>(*lanes, start, end, keys, g, s, out);
  else SearchKeys(masks, start, end, keys, count, g, kSize, s, out, nullptr);
}
template <uint32_t kSize>
[[gnu::always_inline]] inline void SearchKeysSized(const uint8_t* masks, const uint8_t* start,
                                                   const uint8_t* end, const uint8_t*& keys,
                                                   uint32_t count, uint32_t g, const Sample& s,
                                                   KeySearch& out, const IndexedLanes* lanes) {
  if (lanes) SearchKeysIndexedSized<kSize>(*lanes, start, end, keys, g, s, out);
  else SearchKeys(masks, start, end, keys, count, g, kSize, s, out, nullptr);
}

// --- value readers ---

void ReadVec3(const uint8_t* p, uint8_t enc, float* out) {
  if (enc == Anim::kACT_None) {
    memcpy(out, p, 12);
  } else {
    for (int c = 0; c < 3; ++c) out[c] = FastHalfToFloat(U16(p + 2 * c));
  }
}

uint32_t Vec3Size(uint8_t enc) { return enc == Anim::kACT_None ? 12 : 6; }
uint32_t FloatSize(uint8_t enc) { return enc == Anim::kACT_None ? 4 : 2; }
float ReadFloat(const uint8_t* p, uint8_t enc) {
  return enc == Anim::kACT_None ? F32(p) : FastHalfToFloat(U16(p));
}
bool Decoded(int kind, uint8_t enc) {
  if (kind == kRot) return enc == Anim::kACT_None || enc == Anim::kACT_Smallest3_48;
  return enc == Anim::kACT_None || enc == Anim::kACT_Half;
}
uint32_t ValueSize(int kind, uint8_t enc) {
  if (kind == kRot) return enc == Anim::kACT_None ? 16 : 6;
  return kind == kFloatKind ? FloatSize(enc) : Vec3Size(enc);
}

// x, y, z of a stored vector, 0 in the fourth lane, reading only its 12 bytes.
inline __m128 LoadVec3(const uint8_t* p) {
  double xy;
  float z;
  memcpy(&xy, p, 8);  // values are only 4-byte aligned
  memcpy(&z, p + 8, 4);
  return _mm_movelh_ps(_mm_castpd_ps(_mm_set_sd(xy)), _mm_set_ss(z));
}

// Half-float vectors of four values, one a register with 0 in the fourth lane:
// FastHalfToFloat's bit moves lane by lane. Each read takes eight bytes, two past
// the value (inside the block or its spare bytes), which are cleared before the
// conversion. With the half in a lane's top 16 bits, an arithmetic shift moves
// exponent and mantissa down together and leaves the sign on top; the mask
// clears the sign's copies, and the bias goes in with one add (the sum stays
// below the sign bit, so nothing carries into it), which the cleared fourth lane
// does not take: 0 there, as before.
inline __m128 HalfToFloat4(__m128i high) {
  const __m128i moved = _mm_and_si128(_mm_srai_epi32(high, 3), _mm_set1_epi32(int(0x8FFFFFFFu)));
  const __m128i bias = _mm_setr_epi32(0x38000000, 0x38000000, 0x38000000, 0);
  return _mm_castsi128_ps(_mm_add_epi32(moved, bias));
}
inline void LoadHalfVec3x4(const uint8_t* const src[4], __m128 out[4]) {
  auto value = [](const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return _mm_cvtsi64_si128(int64_t(v & 0xFFFFFFFFFFFFull));
  };
  const __m128i x01 = _mm_unpacklo_epi64(value(src[0]), value(src[1]));
  const __m128i x23 = _mm_unpacklo_epi64(value(src[2]), value(src[3]));
  const __m128i zero = _mm_setzero_si128();
  out[0] = HalfToFloat4(_mm_unpacklo_epi16(zero, x01));
  out[1] = HalfToFloat4(_mm_unpackhi_epi16(zero, x01));
  out[2] = HalfToFloat4(_mm_unpacklo_epi16(zero, x23));
  out[3] = HalfToFloat4(_mm_unpackhi_epi16(zero, x23));
}

// Four-lane lerp: a + (b - a) t.
__m128 Lerp4(__m128 a, __m128 b, __m128 t) {
  return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t));
}

__m128 SinPoly4(__m128 y) {
  const __m128 y2 = _mm_mul_ps(y, y);
  __m128 r = _mm_set1_ps(0.0000027526f);
  r = _mm_add_ps(_mm_set1_ps(-0.000198409f), _mm_mul_ps(y2, r));
  r = _mm_add_ps(_mm_set1_ps(0.008333332f), _mm_mul_ps(y2, r));
  r = _mm_add_ps(_mm_set1_ps(-0.16666667f), _mm_mul_ps(y2, r));
  r = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(y2, r));
  return _mm_mul_ps(y, r);
}

// FastSlerp's two weights for four channels whose cosines (already made
// non-negative) are in `c`.
[[gnu::always_inline]] inline void FastSlerpWeights4(__m128 c, __m128 t, __m128* wa, __m128* wb) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 linear = _mm_cmpgt_ps(c, _mm_set1_ps(0.999f));
  const __m128 c2 = _mm_mul_ps(c, c);
  __m128 poly = _mm_sub_ps(_mm_set1_ps(0.08897899f), _mm_mul_ps(_mm_set1_ps(0.050174303f), c2));
  poly = _mm_sub_ps(_mm_set1_ps(0.2145988f), _mm_mul_ps(c, poly));
  poly = _mm_sub_ps(_mm_set1_ps(1.5707963f), _mm_mul_ps(c, poly));
  const __m128 theta =
      _mm_mul_ps(_mm_sqrt_ps(_mm_max_ps(_mm_sub_ps(one, c), _mm_setzero_ps())), poly);
  const __m128 s = SinPoly4(theta);
  // Lanes that blend linearly never divide: their sine is replaced by 1.
  const __m128 inv = _mm_div_ps(one, _mm_or_ps(_mm_and_ps(linear, one), _mm_andnot_ps(linear, s)));
  const __m128 oneMinusT = _mm_sub_ps(one, t);
  *wa = _mm_or_ps(_mm_and_ps(linear, oneMinusT),
                  _mm_andnot_ps(linear, _mm_mul_ps(SinPoly4(_mm_mul_ps(oneMinusT, theta)), inv)));
  *wb = _mm_or_ps(_mm_and_ps(linear, t),
                  _mm_andnot_ps(linear, _mm_mul_ps(SinPoly4(_mm_mul_ps(t, theta)), inv)));
}

// FastSlerp of four channels at once, components in separate registers.
[[gnu::always_inline]] inline void FastSlerp4(__m128 a[4], __m128 b[4], __m128 t, __m128 out[4]) {
  __m128 c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])),
                        _mm_add_ps(_mm_mul_ps(a[2], b[2]), _mm_mul_ps(a[3], b[3])));
  const __m128 sign = _mm_and_ps(c, _mm_set1_ps(-0.0f));
  c = _mm_xor_ps(c, sign);
  for (int k = 0; k < 4; ++k) b[k] = _mm_xor_ps(b[k], sign);
  __m128 wa, wb;
  FastSlerpWeights4(c, t, &wa, &wb);
  for (int k = 0; k < 4; ++k) out[k] = _mm_add_ps(_mm_mul_ps(a[k], wa), _mm_mul_ps(b[k], wb));
}

// FastSlerp4 with each channel's key in one register (x, y, z, w), as stored and
// as the pose keeps it: the cosines come from one transpose of the products, and
// each result is its channel's keys times that channel's weights, so nothing is
// transposed back. The operations lane by lane are FastSlerp4's (a negated key
// times a weight is the key times the negated weight), so the bits are too.
[[gnu::always_inline]] inline void FastSlerpRows(const __m128 a[4], const __m128 b[4], __m128 t,
                                                 __m128 out[4]) {
  __m128 p0 = _mm_mul_ps(a[0], b[0]), p1 = _mm_mul_ps(a[1], b[1]);
  __m128 p2 = _mm_mul_ps(a[2], b[2]), p3 = _mm_mul_ps(a[3], b[3]);
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  __m128 c = _mm_add_ps(_mm_add_ps(p0, p1), _mm_add_ps(p2, p3));
  const __m128 sign = _mm_and_ps(c, _mm_set1_ps(-0.0f));
  c = _mm_xor_ps(c, sign);
  __m128 wa, wb;
  FastSlerpWeights4(c, t, &wa, &wb);
  wb = _mm_xor_ps(sign, wb);
  out[0] = _mm_add_ps(_mm_mul_ps(a[0], _mm_shuffle_ps(wa, wa, 0x00)),
                      _mm_mul_ps(b[0], _mm_shuffle_ps(wb, wb, 0x00)));
  out[1] = _mm_add_ps(_mm_mul_ps(a[1], _mm_shuffle_ps(wa, wa, 0x55)),
                      _mm_mul_ps(b[1], _mm_shuffle_ps(wb, wb, 0x55)));
  out[2] = _mm_add_ps(_mm_mul_ps(a[2], _mm_shuffle_ps(wa, wa, 0xAA)),
                      _mm_mul_ps(b[2], _mm_shuffle_ps(wb, wb, 0xAA)));
  out[3] = _mm_add_ps(_mm_mul_ps(a[3], _mm_shuffle_ps(wa, wa, 0xFF)),
                      _mm_mul_ps(b[3], _mm_shuffle_ps(wb, wb, 0xFF)));
}

// Four smallest-three rotations, components in separate registers; the same
// operations in the same order as quat::Unpack48, so the same values, without its
// branch on the dropped component.
[[gnu::always_inline]] inline void Smallest3x4(const uint8_t* const src[4], __m128 out[4]) {
  // Each value's 48 bits at the bottom of a 64-bit lane (the read runs two bytes
  // on, inside the block or its spare bytes), two lanes a register.
  auto value = [](const uint8_t* b) { return _mm_cvtsi64_si128(int64_t(BE64(b) >> 16)); };
  const __m128i x01 = _mm_unpacklo_epi64(value(src[0]), value(src[1]));
  const __m128i x23 = _mm_unpacklo_epi64(value(src[2]), value(src[3]));
  // A field of each lane into four 32-bit lanes.
  auto field = [&](int shift, int bits) {
    const __m128i mask = _mm_set1_epi64x((1ll << bits) - 1);
    const __m128i lo = _mm_and_si128(_mm_srl_epi64(x01, _mm_cvtsi32_si128(shift)), mask);
    const __m128i hi = _mm_and_si128(_mm_srl_epi64(x23, _mm_cvtsi32_si128(shift)), mask);
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
  };
  const __m128i f[3] = {field(32, 15), field(17, 15), field(2, 15)};
  const __m128 centre = _mm_set1_ps(16383.5f), step = _mm_set1_ps(4.3159689e-05f);
  __m128 v[3];
  for (int k = 0; k < 3; ++k) v[k] = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(f[k]), centre), step);
  __m128 rr = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(v[0], v[0]));
  rr = _mm_sub_ps(rr, _mm_mul_ps(v[1], v[1]));
  rr = _mm_sub_ps(rr, _mm_mul_ps(v[2], v[2]));
  const __m128 r = _mm_sqrt_ps(_mm_max_ps(rr, _mm_setzero_ps()));
  const __m128i w = field(0, 2);
  auto is = [&](int k) { return _mm_castsi128_ps(_mm_cmpeq_epi32(w, _mm_set1_epi32(k))); };
  auto pick = [](__m128 m, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
  };
  const __m128 m0 = is(0), m1 = is(1), m2 = is(2), m3 = is(3);
  out[0] = pick(m0, r, v[0]);
  out[1] = pick(m0, v[0], pick(m1, r, v[1]));
  out[2] = pick(m3, v[2], pick(m2, r, v[1]));
  out[3] = pick(m3, r, v[2]);
}

// Sine of four float angles, the operations of Trig.h's Sin lane by lane (its
// reduction and both kernels in double), so the same bits. Angles here lie in
// [0, pi]: no lane is past the fold limit or not finite.
inline __m128d SinKernel2(__m128d r) {
  const __m128d z = _mm_mul_pd(r, r), z2 = _mm_mul_pd(z, z);
  const __m128d lo = _mm_add_pd(_mm_set1_pd(-1.0 / 6), _mm_mul_pd(z, _mm_set1_pd(1.0 / 120)));
  const __m128d mid =
      _mm_add_pd(_mm_set1_pd(-1.0 / 5040), _mm_mul_pd(z, _mm_set1_pd(1.0 / 362880)));
  const __m128d hi = _mm_add_pd(mid, _mm_mul_pd(z2, _mm_set1_pd(-1.0 / 39916800)));
  const __m128d poly = _mm_add_pd(lo, _mm_mul_pd(z2, hi));
  return _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, z), poly));
}
inline __m128d CosKernel2(__m128d r) {
  const __m128d z = _mm_mul_pd(r, r), z2 = _mm_mul_pd(z, z);
  const __m128d lo = _mm_add_pd(_mm_set1_pd(-0.5), _mm_mul_pd(z, _mm_set1_pd(1.0 / 24)));
  const __m128d mid = _mm_add_pd(_mm_set1_pd(-1.0 / 720), _mm_mul_pd(z, _mm_set1_pd(1.0 / 40320)));
  const __m128d hi = _mm_add_pd(mid, _mm_mul_pd(z2, _mm_set1_pd(-1.0 / 3628800)));
  const __m128d poly = _mm_add_pd(lo, _mm_mul_pd(z2, hi));
  return _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(z, poly));
}
// Below this bound an angle's quotient by pi/2 rounds to 0: the reduction takes
// nothing off (r is x itself) and the quadrant is 0, so the sine kernel alone
// gives the reduced form's bits. Most blend angles are below it.
constexpr double kUnreduced = 0.78;
inline __m128d Sin2(__m128d x) {
  const __m128d absX = _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF)));
  const __m128d tiny = _mm_cmplt_pd(absX, _mm_set1_pd(trig_detail::kTiny));
  if (_mm_movemask_pd(_mm_cmplt_pd(absX, _mm_set1_pd(kUnreduced))) == 3)
    return _mm_or_pd(_mm_and_pd(tiny, x), _mm_andnot_pd(tiny, SinKernel2(x)));
  const __m128d shift = _mm_set1_pd(trig_detail::kRoundShift);
  const __m128d shifted = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(trig_detail::kTwoOverPi)), shift);
  const __m128d k = _mm_sub_pd(shifted, shift);
  const __m128d r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(k, _mm_set1_pd(trig_detail::kPiOver2Hi))),
                               _mm_mul_pd(k, _mm_set1_pd(trig_detail::kPiOver2Lo)));
  // The quadrant sits in the low bits of the shifted sum.
  const __m128i q = _mm_castpd_si128(shifted);
  const __m128d odd =
      _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(q, _mm_set1_epi64x(1)), _mm_set1_epi64x(1)));
  const __m128i oddBoth = _mm_shuffle_epi32(_mm_castpd_si128(odd), _MM_SHUFFLE(2, 2, 0, 0));
  // Blend angles lie in [0, pi/2], mostly below pi/4: one kernel serves both lanes.
  const int oddLanes = _mm_movemask_pd(_mm_castsi128_pd(oddBoth));
  const __m128d kernel = oddLanes == 0 ? SinKernel2(r)
                         : oddLanes == 3
                             ? CosKernel2(r)
                             : _mm_or_pd(_mm_and_pd(_mm_castsi128_pd(oddBoth), CosKernel2(r)),
                                         _mm_andnot_pd(_mm_castsi128_pd(oddBoth), SinKernel2(r)));
  const __m128i negative = _mm_slli_epi64(_mm_and_si128(q, _mm_set1_epi64x(2)), 62);
  const __m128d folded = _mm_xor_pd(kernel, _mm_castsi128_pd(negative));
  // Below the tiny bound the sine is the angle itself.
  return _mm_or_pd(_mm_and_pd(tiny, x), _mm_andnot_pd(tiny, folded));
}
inline __m128 Sin4(__m128 x) {
  const __m128d lo = Sin2(_mm_cvtps_pd(x));
  const __m128d hi = Sin2(_mm_cvtps_pd(_mm_movehl_ps(x, x)));
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// The arc cosine kernels' constants as bit patterns, shared by the four- and
// eight-lane forms so the two builds cannot drift apart.
namespace acos_bits {
constexpr uint32_t kP5 = 0x3811ef08, kP4 = 0x3a4f7f04, kP3 = 0xbd241146, kP2 = 0x3e4e0aa8,
                   kP1 = 0xbea6b090, kP0 = 0x3e2aaaab;
constexpr uint32_t kQ4 = 0x3d9dc62e, kQ3 = 0xbf303361, kQ2 = 0x4001572d, kQ1 = 0xc019d139;
constexpr uint32_t kHalfPiHi = 0x3fc90fda, kHalfPiLo = 0x33a22168, kHeadMask = 0xfffff000;
}  // namespace acos_bits

// The arc cosine of four floats in [0, 0.999), in radians: the C library's float
// arc cosine step by step (a rational kernel about 0 below 0.5, about 1 above it,
// where the square root's head and tail carry the precision), so the same bits.
// Each lane computes both forms and keeps its own.
[[gnu::always_inline]] inline __m128 Acos4(__m128 x) {
  auto bits = [](uint32_t b) { return _mm_castsi128_ps(_mm_set1_epi32(int(b))); };
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 high = _mm_cmpge_ps(x, _mm_set1_ps(0.5f));
  const __m128 zLow = _mm_mul_ps(x, x);
  const __m128 zHigh = _mm_mul_ps(_mm_sub_ps(one, x), _mm_set1_ps(0.5f));
  const __m128 z = _mm_or_ps(_mm_and_ps(high, zHigh), _mm_andnot_ps(high, zLow));
  __m128 p = _mm_add_ps(bits(acos_bits::kP4), _mm_mul_ps(z, bits(acos_bits::kP5)));
  p = _mm_add_ps(bits(acos_bits::kP3), _mm_mul_ps(z, p));
  p = _mm_add_ps(bits(acos_bits::kP2), _mm_mul_ps(z, p));
  p = _mm_add_ps(bits(acos_bits::kP1), _mm_mul_ps(z, p));
  p = _mm_mul_ps(z, _mm_add_ps(bits(acos_bits::kP0), _mm_mul_ps(z, p)));
  __m128 q = _mm_add_ps(bits(acos_bits::kQ3), _mm_mul_ps(z, bits(acos_bits::kQ4)));
  q = _mm_add_ps(bits(acos_bits::kQ2), _mm_mul_ps(z, q));
  q = _mm_add_ps(bits(acos_bits::kQ1), _mm_mul_ps(z, q));
  q = _mm_add_ps(one, _mm_mul_ps(z, q));
  const __m128 r = _mm_div_ps(p, q);
  const __m128 halfPiHi = bits(acos_bits::kHalfPiHi), halfPiLo = bits(acos_bits::kHalfPiLo);
  const __m128 low = _mm_sub_ps(halfPiHi, _mm_sub_ps(x, _mm_sub_ps(halfPiLo, _mm_mul_ps(x, r))));
  const __m128 s = _mm_sqrt_ps(zHigh);
  const __m128 head = _mm_and_ps(s, bits(acos_bits::kHeadMask));
  const __m128 tail = _mm_div_ps(_mm_sub_ps(zHigh, _mm_mul_ps(head, head)), _mm_add_ps(s, head));
  const __m128 w = _mm_add_ps(_mm_mul_ps(r, s), tail);
  const __m128 upper = _mm_mul_ps(_mm_set1_ps(2.0f), _mm_add_ps(head, w));
  return _mm_or_ps(_mm_and_ps(high, upper), _mm_andnot_ps(high, low));
}

// quat::Slerp of four channels, components in separate registers, with its
// operations lane by lane and so its bits: the shorter arc, a normalised blend
// for keys within a cosine of 0.999, else the sines' weights normalised. The arc
// cosine is Acos4's, four lanes at once.
[[gnu::always_inline]] inline void SlerpX4(const __m128 a[4], const __m128 b[4], __m128 t,
                                           __m128 out[4]) {
  __m128 d = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])),
                                   _mm_mul_ps(a[2], b[2])),
                        _mm_mul_ps(a[3], b[3]));
  const __m128 flip = _mm_and_ps(_mm_cmplt_ps(d, _mm_setzero_ps()), _mm_set1_ps(-0.0f));
  d = _mm_xor_ps(d, flip);
  const __m128 nearMask = _mm_cmpge_ps(d, _mm_set1_ps(0.999f));
  const int near = _mm_movemask_ps(nearMask);
  __m128 wa = _mm_sub_ps(_mm_set1_ps(1.0f), t), wb = t;
  if (near != 0xF) {
    // AcosDegrees of the lanes that need it; the others take 0.
    const __m128 th = _mm_andnot_ps(nearMask, _mm_mul_ps(Acos4(d), _mm_set1_ps(kRadToDeg)));
    const __m128 toRad = _mm_set1_ps(kDegToRad);
    const __m128 sa = Sin4(_mm_mul_ps(_mm_mul_ps(wa, th), toRad));
    const __m128 sb = Sin4(_mm_mul_ps(_mm_mul_ps(t, th), toRad));
    wa = _mm_or_ps(_mm_and_ps(nearMask, wa), _mm_andnot_ps(nearMask, sa));
    wb = _mm_or_ps(_mm_and_ps(nearMask, wb), _mm_andnot_ps(nearMask, sb));
  }
  __m128 v[4];
  for (int k = 0; k < 4; ++k) {
    const __m128 bk = _mm_xor_ps(b[k], flip);
    // Near: a + (b - a) t; far: wa a + wb b.
    const __m128 lerp = _mm_add_ps(a[k], _mm_mul_ps(_mm_sub_ps(bk, a[k]), t));
    const __m128 arc = _mm_add_ps(_mm_mul_ps(wa, a[k]), _mm_mul_ps(wb, bk));
    v[k] = _mm_or_ps(_mm_and_ps(nearMask, lerp), _mm_andnot_ps(nearMask, arc));
  }
  const __m128 len =
      _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v[0], v[0]), _mm_mul_ps(v[1], v[1])),
                                        _mm_mul_ps(v[2], v[2])),
                             _mm_mul_ps(v[3], v[3])));
  const __m128 tiny = _mm_cmplt_ps(len, _mm_set1_ps(kMathEpsilon));
  for (int k = 0; k < 4; ++k) {
    const __m128 fallback = k == 3 ? _mm_set1_ps(1.0f) : _mm_setzero_ps();
    v[k] = _mm_or_ps(_mm_and_ps(tiny, fallback), _mm_andnot_ps(tiny, _mm_div_ps(v[k], len)));
  }
  out[0] = v[0], out[1] = v[1], out[2] = v[2];
  out[3] = _mm_max_ps(_mm_set1_ps(-1.0f), _mm_min_ps(_mm_set1_ps(1.0f), v[3]));
}

// SlerpX4's arc between each lane's keys as a frame row keeps it: the angle in
// degrees, 0 where the keys blend linearly (a lane that does not is at least
// 2.5 degrees apart), with the sign of the flip to the shorter arc. The same
// operations, so the same bits.
inline __m128 SlerpArc4(const __m128 a[4], const __m128 b[4]) {
  __m128 d = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])),
                                   _mm_mul_ps(a[2], b[2])),
                        _mm_mul_ps(a[3], b[3]));
  const __m128 flip = _mm_and_ps(_mm_cmplt_ps(d, _mm_setzero_ps()), _mm_set1_ps(-0.0f));
  d = _mm_xor_ps(d, flip);
  const __m128 nearMask = _mm_cmpge_ps(d, _mm_set1_ps(0.999f));
  const __m128 th = _mm_andnot_ps(nearMask, _mm_mul_ps(Acos4(d), _mm_set1_ps(kRadToDeg)));
  return _mm_or_ps(th, flip);
}

// Eight-lane forms of the rotation kernels for the AVX2 build: two groups of
// four channels side by side, each lane with the four-lane kernels' operations
// in their order, so the same bits.

// kBits bits from kShift on of each value's 64-bit lane, as eight 32-bit
// lanes: x0 holds values 0, 1, 4, 5 and x1 values 2, 3, 6, 7, which the
// in-lane shuffle puts in order.
template <int kShift, int kBits>
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256i Field8(__m256i x0, __m256i x1) {
  const __m256i mask = _mm256_set1_epi64x((1ll << kBits) - 1);
  const __m256i lo = _mm256_and_si256(_mm256_srli_epi64(x0, kShift), mask);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi64(x1, kShift), mask);
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Smallest3x4 of eight rotations, their values as Field8 takes them.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void Smallest3x8(__m256i x0, __m256i x1,
                                                                __m256 out[4]) {
  const __m256i f[3] = {Field8<32, 15>(x0, x1), Field8<17, 15>(x0, x1), Field8<2, 15>(x0, x1)};
  const __m256 centre = _mm256_set1_ps(16383.5f), step = _mm256_set1_ps(4.3159689e-05f);
  __m256 v[3];
  for (int k = 0; k < 3; ++k)
    v[k] = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(f[k]), centre), step);
  __m256 rr = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(v[0], v[0]));
  rr = _mm256_sub_ps(rr, _mm256_mul_ps(v[1], v[1]));
  rr = _mm256_sub_ps(rr, _mm256_mul_ps(v[2], v[2]));
  const __m256 r = _mm256_sqrt_ps(_mm256_max_ps(rr, _mm256_setzero_ps()));
  // The largest's index w picks the blends through its two bits, each shifted
  // to the sign: the same choices as comparing w with 0 to 3, without the three
  // constants to compare with.
  const __m256i w = Field8<0, 2>(x0, x1);
  const __m256 low = _mm256_castsi256_ps(_mm256_slli_epi32(w, 31));
  const __m256 high = _mm256_castsi256_ps(_mm256_slli_epi32(w, 30));
  out[0] = _mm256_blendv_ps(r, v[0], _mm256_or_ps(low, high));
  out[1] = _mm256_blendv_ps(_mm256_blendv_ps(v[0], r, low), v[1], high);
  out[2] = _mm256_blendv_ps(v[1], _mm256_blendv_ps(r, v[2], low), high);
  out[3] = _mm256_blendv_ps(v[2], r, _mm256_and_ps(low, high));
}

// Sin2 of four doubles.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256d SinKernel4d(__m256d r) {
  const __m256d z = _mm256_mul_pd(r, r), z2 = _mm256_mul_pd(z, z);
  const __m256d lo =
      _mm256_add_pd(_mm256_set1_pd(-1.0 / 6), _mm256_mul_pd(z, _mm256_set1_pd(1.0 / 120)));
  const __m256d mid =
      _mm256_add_pd(_mm256_set1_pd(-1.0 / 5040), _mm256_mul_pd(z, _mm256_set1_pd(1.0 / 362880)));
  const __m256d hi = _mm256_add_pd(mid, _mm256_mul_pd(z2, _mm256_set1_pd(-1.0 / 39916800)));
  const __m256d poly = _mm256_add_pd(lo, _mm256_mul_pd(z2, hi));
  return _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, z), poly));
}
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256d CosKernel4d(__m256d r) {
  const __m256d z = _mm256_mul_pd(r, r), z2 = _mm256_mul_pd(z, z);
  const __m256d lo =
      _mm256_add_pd(_mm256_set1_pd(-0.5), _mm256_mul_pd(z, _mm256_set1_pd(1.0 / 24)));
  const __m256d mid =
      _mm256_add_pd(_mm256_set1_pd(-1.0 / 720), _mm256_mul_pd(z, _mm256_set1_pd(1.0 / 40320)));
  const __m256d hi = _mm256_add_pd(mid, _mm256_mul_pd(z2, _mm256_set1_pd(-1.0 / 3628800)));
  const __m256d poly = _mm256_add_pd(lo, _mm256_mul_pd(z2, hi));
  return _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(z, poly));
}
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256d Sin4d(__m256d x) {
  const __m256d absX =
      _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF)));
  const __m256d tiny = _mm256_cmp_pd(absX, _mm256_set1_pd(trig_detail::kTiny), _CMP_LT_OQ);
  if (_mm256_movemask_pd(_mm256_cmp_pd(absX, _mm256_set1_pd(kUnreduced), _CMP_LT_OQ)) == 15)
    return _mm256_blendv_pd(SinKernel4d(x), x, tiny);
  const __m256d shift = _mm256_set1_pd(trig_detail::kRoundShift);
  const __m256d shifted =
      _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(trig_detail::kTwoOverPi)), shift);
  const __m256d k = _mm256_sub_pd(shifted, shift);
  const __m256d r =
      _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(k, _mm256_set1_pd(trig_detail::kPiOver2Hi))),
                    _mm256_mul_pd(k, _mm256_set1_pd(trig_detail::kPiOver2Lo)));
  const __m256i q = _mm256_castpd_si256(shifted);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(q, one), one));
  const int oddLanes = _mm256_movemask_pd(odd);
  const __m256d kernel = oddLanes == 0    ? SinKernel4d(r)
                         : oddLanes == 15 ? CosKernel4d(r)
                                          : _mm256_blendv_pd(SinKernel4d(r), CosKernel4d(r), odd);
  const __m256i negative = _mm256_slli_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(2)), 62);
  const __m256d folded = _mm256_xor_pd(kernel, _mm256_castsi256_pd(negative));
  return _mm256_blendv_pd(folded, x, tiny);
}
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 Sin8(__m256 x) {
  const __m128 lo = _mm256_cvtpd_ps(Sin4d(_mm256_cvtps_pd(_mm256_castps256_ps128(x))));
  const __m128 hi = _mm256_cvtpd_ps(Sin4d(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1))));
  return _mm256_set_m128(hi, lo);
}

// Acos4 of eight floats.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 Bits8(uint32_t b) {
  return _mm256_castsi256_ps(_mm256_set1_epi32(int(b)));
}
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 Acos8(__m256 x) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 high = _mm256_cmp_ps(x, _mm256_set1_ps(0.5f), _CMP_GE_OS);
  const __m256 zLow = _mm256_mul_ps(x, x);
  const __m256 zHigh = _mm256_mul_ps(_mm256_sub_ps(one, x), _mm256_set1_ps(0.5f));
  const __m256 z = _mm256_blendv_ps(zLow, zHigh, high);
  __m256 p = _mm256_add_ps(Bits8(acos_bits::kP4), _mm256_mul_ps(z, Bits8(acos_bits::kP5)));
  p = _mm256_add_ps(Bits8(acos_bits::kP3), _mm256_mul_ps(z, p));
  p = _mm256_add_ps(Bits8(acos_bits::kP2), _mm256_mul_ps(z, p));
  p = _mm256_add_ps(Bits8(acos_bits::kP1), _mm256_mul_ps(z, p));
  p = _mm256_mul_ps(z, _mm256_add_ps(Bits8(acos_bits::kP0), _mm256_mul_ps(z, p)));
  __m256 q = _mm256_add_ps(Bits8(acos_bits::kQ3), _mm256_mul_ps(z, Bits8(acos_bits::kQ4)));
  q = _mm256_add_ps(Bits8(acos_bits::kQ2), _mm256_mul_ps(z, q));
  q = _mm256_add_ps(Bits8(acos_bits::kQ1), _mm256_mul_ps(z, q));
  q = _mm256_add_ps(one, _mm256_mul_ps(z, q));
  const __m256 r = _mm256_div_ps(p, q);
  const __m256 halfPiHi = Bits8(acos_bits::kHalfPiHi), halfPiLo = Bits8(acos_bits::kHalfPiLo);
  const __m256 low =
      _mm256_sub_ps(halfPiHi, _mm256_sub_ps(x, _mm256_sub_ps(halfPiLo, _mm256_mul_ps(x, r))));
  const __m256 s = _mm256_sqrt_ps(zHigh);
  const __m256 head = _mm256_and_ps(s, Bits8(acos_bits::kHeadMask));
  const __m256 tail =
      _mm256_div_ps(_mm256_sub_ps(zHigh, _mm256_mul_ps(head, head)), _mm256_add_ps(s, head));
  const __m256 w = _mm256_add_ps(_mm256_mul_ps(r, s), tail);
  const __m256 upper = _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(head, w));
  return _mm256_blendv_ps(low, upper, high);
}

// SlerpX8 from the keys' flip to the shorter arc, the lanes that blend
// linearly and the others' angle in degrees.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void BlendArcX8(const __m256 a[4], const __m256 b[4],
                                                               __m256 t, __m256 flip,
                                                               __m256 nearMask, __m256 th,
                                                               __m256 out[4]) {
  __m256 wa = _mm256_sub_ps(_mm256_set1_ps(1.0f), t), wb = t;
  if (_mm256_movemask_ps(nearMask) != 0xFF) {
    const __m256 toRad = _mm256_set1_ps(kDegToRad);
    const __m256 sa = Sin8(_mm256_mul_ps(_mm256_mul_ps(wa, th), toRad));
    const __m256 sb = Sin8(_mm256_mul_ps(_mm256_mul_ps(t, th), toRad));
    wa = _mm256_blendv_ps(sa, wa, nearMask);
    wb = _mm256_blendv_ps(sb, wb, nearMask);
  }
  __m256 v[4];
  for (int k = 0; k < 4; ++k) {
    const __m256 bk = _mm256_xor_ps(b[k], flip);
    const __m256 lerp = _mm256_add_ps(a[k], _mm256_mul_ps(_mm256_sub_ps(bk, a[k]), t));
    const __m256 arc = _mm256_add_ps(_mm256_mul_ps(wa, a[k]), _mm256_mul_ps(wb, bk));
    v[k] = _mm256_blendv_ps(arc, lerp, nearMask);
  }
  const __m256 len = _mm256_sqrt_ps(_mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v[0], v[0]), _mm256_mul_ps(v[1], v[1])),
                    _mm256_mul_ps(v[2], v[2])),
      _mm256_mul_ps(v[3], v[3])));
  const __m256 tiny = _mm256_cmp_ps(len, _mm256_set1_ps(kMathEpsilon), _CMP_LT_OS);
  for (int k = 0; k < 4; ++k) {
    const __m256 fallback = k == 3 ? _mm256_set1_ps(1.0f) : _mm256_setzero_ps();
    v[k] = _mm256_blendv_ps(_mm256_div_ps(v[k], len), fallback, tiny);
  }
  out[0] = v[0], out[1] = v[1], out[2] = v[2];
  out[3] = _mm256_max_ps(_mm256_set1_ps(-1.0f), _mm256_min_ps(_mm256_set1_ps(1.0f), v[3]));
}

// SlerpX4 of eight channels.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void SlerpX8(const __m256 a[4], const __m256 b[4],
                                                            __m256 t, __m256 out[4]) {
  __m256 d = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a[0], b[0]), _mm256_mul_ps(a[1], b[1])),
                    _mm256_mul_ps(a[2], b[2])),
      _mm256_mul_ps(a[3], b[3]));
  const __m256 flip =
      _mm256_and_ps(_mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_LT_OS), _mm256_set1_ps(-0.0f));
  d = _mm256_xor_ps(d, flip);
  const __m256 nearMask = _mm256_cmp_ps(d, _mm256_set1_ps(0.999f), _CMP_GE_OS);
  __m256 th = _mm256_setzero_ps();
  if (_mm256_movemask_ps(nearMask) != 0xFF)
    th = _mm256_andnot_ps(nearMask, _mm256_mul_ps(Acos8(d), _mm256_set1_ps(kRadToDeg)));
  BlendArcX8(a, b, t, flip, nearMask, th, out);
}

// SlerpX8 with the arcs SlerpArc4 kept.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void SlerpKeptArcX8(const __m256 a[4],
                                                                   const __m256 b[4], __m256 t,
                                                                   __m256 arcs, __m256 out[4]) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 th = _mm256_andnot_ps(sign, arcs);
  BlendArcX8(a, b, t, _mm256_and_ps(arcs, sign), _mm256_cmp_ps(th, _mm256_setzero_ps(), _CMP_EQ_OQ),
             th, out);
}

// --- constant decoders ---

float* Target(JointTransform* joints, int kind, uint16_t index) {
  JointTransform& j = joints[index];
  return kind == kRot ? &j.rotation.x : kind == kScale ? &j.scale.x : &j.translation.x;
}

void DecodeConstantJoints(const Layout& L, int kind, JointTransform* joints, uint32_t last) {
  const uint8_t enc = L.enc[kind];
  const uint32_t count = L.constCount[kind];
  const uint8_t* values = L.constValues[kind];
  const uint8_t* index = L.constIndex[kind];
  if (kind == kRot && enc == Anim::kACT_Smallest3_48) {
    for (uint32_t c = 0; c < count; ++c)
      joints[U16(index + 2 * c)].rotation = FromSmallest3_48(values + 6 * c);
    return;
  }
  const uint32_t size = ValueSize(kind, enc);
  for (uint32_t g = 0; g < count; g += 4) {
    for (uint32_t c = g; c < g + 4; ++c) {
      float* out = Target(joints, kind, U16(index + 2 * c));
      if (kind == kRot) {
        memcpy(out, values + size * c, 16);
      } else {
        ReadVec3(values + size * c, enc, out);
        out[3] = 1.0f;
      }
    }
    if (U16(index + 2 * (g + 3)) >= last) break;
  }
}

void DecodeConstantFloats(const Layout& L, float* floats, uint32_t last) {
  const uint8_t enc = L.enc[kFloatKind];
  const uint32_t size = FloatSize(enc);
  for (uint32_t c = 0; c < L.constCount[kFloatKind]; ++c) {
    const uint16_t target = U16(L.constIndex[kFloatKind] + 2 * c);
    floats[target] = ReadFloat(L.constValues[kFloatKind] + size * c, enc);
    if (target >= last) break;
  }
}

// --- animated decoders ---

// Channels whose keys are found, waiting for their values: blended four at a
// time, two fours together so that their long chains (arc cosine, sines,
// divisions) overlap. Lanes never mix, so a channel's result does not depend on
// which lane or which neighbours it gets.
struct Pending {
  const uint8_t* prev[8];
  const uint8_t* next[8];
  float t[8];
  uint16_t target[8];
  uint32_t count = 0;
};

// Four channels' values blended; r[l] holds lane l's value.
[[gnu::always_inline]] inline void BlendFour(int kind, uint8_t enc, const uint8_t* const prev[4],
                                             const uint8_t* const next[4], __m128 t, __m128 r[4]) {
  __m128 a[4], b[4];
  if (kind == kRot && enc == Anim::kACT_Smallest3_48) {
    Smallest3x4(prev, a);
    Smallest3x4(next, b);
    SlerpX4(a, b, t, r);
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    return;
  }
  if (kind == kRot) {
    for (uint32_t l = 0; l < 4; ++l) {
      a[l] = _mm_loadu_ps(reinterpret_cast<const float*>(prev[l]));
      b[l] = _mm_loadu_ps(reinterpret_cast<const float*>(next[l]));
    }
    FastSlerpRows(a, b, t, r);
    return;
  }
  if (enc == Anim::kACT_None) {
    for (uint32_t l = 0; l < 4; ++l) a[l] = LoadVec3(prev[l]), b[l] = LoadVec3(next[l]);
  } else {
    LoadHalfVec3x4(prev, a);
    LoadHalfVec3x4(next, b);
  }
  // A lerp works component by component: each value keeps its row, with its
  // channel's weight in every lane.
  r[0] = Lerp4(a[0], b[0], _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 0, 0, 0)));
  r[1] = Lerp4(a[1], b[1], _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1)));
  r[2] = Lerp4(a[2], b[2], _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 2, 2)));
  r[3] = Lerp4(a[3], b[3], _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 3, 3)));
}

void Flush(int kind, uint8_t enc, Pending& P, JointTransform* joints) {
  const uint32_t groups = (P.count + 3) / 4;
  // Spare lanes repeat their four's first channel and are not stored.
  for (uint32_t l = P.count; l < 4 * groups; ++l) {
    const uint32_t first = l & ~3u;
    P.prev[l] = P.prev[first];
    P.next[l] = P.next[first];
    P.t[l] = P.t[first];
  }
  __m128 r[8];
  if (kind == kRot && enc == Anim::kACT_Smallest3_48) {
    // Both fours unpacked first, so that their slerps' long chains overlap.
    __m128 a[2][4], b[2][4];
    Smallest3x4(P.prev, a[0]);
    Smallest3x4(P.next, b[0]);
    if (groups == 2) {
      Smallest3x4(P.prev + 4, a[1]);
      Smallest3x4(P.next + 4, b[1]);
    }
    SlerpX4(a[0], b[0], _mm_loadu_ps(P.t), r);
    if (groups == 2) SlerpX4(a[1], b[1], _mm_loadu_ps(P.t + 4), r + 4);
    for (uint32_t h = 0; h < groups; ++h)
      _MM_TRANSPOSE4_PS(r[4 * h], r[4 * h + 1], r[4 * h + 2], r[4 * h + 3]);
  } else {
    BlendFour(kind, enc, P.prev, P.next, _mm_loadu_ps(P.t), r);
    if (groups == 2) BlendFour(kind, enc, P.prev + 4, P.next + 4, _mm_loadu_ps(P.t + 4), r + 4);
  }
  // Whole lanes: a scale's or translation's fourth lane takes what it takes.
  for (uint32_t l = 0; l < P.count; ++l) _mm_storeu_ps(Target(joints, kind, P.target[l]), r[l]);
  P.count = 0;
}

// Scales or translations: four channels a group, stored whole into the
// component at `base` of each target (a lane past x, y, z takes what it takes);
// the decode ends with the group whose last target reaches `last`.
template <bool kHalf, bool kIndexed>
void DecodeAnimatedVec3(const KindSections& S, const uint8_t* index, uint32_t count, float* base,
                        uint32_t last, const Sample& s, const IndexedLanes* lanes) {
  constexpr uint32_t kStride = sizeof(JointTransform) / sizeof(float);
  const uint8_t* keys = S.keys;
  for (uint32_t g = 0; g < count; g += 4) {
    KeySearch k;
    SearchKeysFor<kHalf ? 6 : 12, kIndexed>(S.masks, S.start, S.end, keys, count, g, s, k, lanes);
    __m128 a[4], b[4], r[4];
    if constexpr (kHalf) {
      LoadHalfVec3x4(k.prev, a);
      LoadHalfVec3x4(k.next, b);
    } else {
      for (uint32_t l = 0; l < 4; ++l) a[l] = LoadVec3(k.prev[l]), b[l] = LoadVec3(k.next[l]);
    }
    r[0] = Lerp4(a[0], b[0], _mm_shuffle_ps(k.t, k.t, _MM_SHUFFLE(0, 0, 0, 0)));
    r[1] = Lerp4(a[1], b[1], _mm_shuffle_ps(k.t, k.t, _MM_SHUFFLE(1, 1, 1, 1)));
    r[2] = Lerp4(a[2], b[2], _mm_shuffle_ps(k.t, k.t, _MM_SHUFFLE(2, 2, 2, 2)));
    r[3] = Lerp4(a[3], b[3], _mm_shuffle_ps(k.t, k.t, _MM_SHUFFLE(3, 3, 3, 3)));
    uint16_t targets[4];
    memcpy(targets, index + 2 * g, 8);
    for (uint32_t l = 0; l < 4; ++l) _mm_storeu_ps(base + kStride * targets[l], r[l]);
    if (targets[3] >= last) break;
  }
}

// Float rotations, two groups a round as well; a group is stored whole and ends
// the decode when its last target reaches `last`.
template <bool kIndexed>
void DecodeFloatRotations(const KindSections& S, const uint8_t* index, uint32_t count,
                          JointTransform* joints, uint32_t last, const Sample& s,
                          const IndexedLanes* lanes) {
  const uint8_t* keys = S.keys;
  for (uint32_t g = 0; g < count; g += 8) {
    __m128 a[2][4], b[2][4], r[2][4], t[2];
    const uint32_t groups = g + 4 < count ? 2 : 1;
    for (uint32_t h = 0; h < groups; ++h) {
      KeySearch k;
      SearchKeysFor<16, kIndexed>(S.masks, S.start, S.end, keys, count, g + 4 * h, s, k, lanes);
      for (uint32_t l = 0; l < 4; ++l) {
        a[h][l] = _mm_loadu_ps(reinterpret_cast<const float*>(k.prev[l]));
        b[h][l] = _mm_loadu_ps(reinterpret_cast<const float*>(k.next[l]));
      }
      t[h] = k.t;
    }
    FastSlerpRows(a[0], b[0], t[0], r[0]);
    if (groups == 2) FastSlerpRows(a[1], b[1], t[1], r[1]);
    for (uint32_t h = 0; h < groups; ++h) {
      uint16_t targets[4];
      memcpy(targets, index + 2 * (g + 4 * h), 8);
      for (uint32_t l = 0; l < 4; ++l) _mm_storeu_ps(&joints[targets[l]].rotation.x, r[h][l]);
      if (targets[3] >= last) return;
    }
  }
}

void DecodeAnimatedJoints(const Layout& L, int kind, const KindSections& S, JointTransform* joints,
                          uint32_t last, const Sample& s, const IndexedLanes* lanes) {
  const uint8_t enc = L.enc[kind];
  const uint32_t count = L.animCount[kind];
  const uint8_t* index = L.animIndex[kind];
  const uint8_t* keys = S.keys;
  if (kind == kRot && enc == Anim::kACT_Smallest3_48) {
    // Two groups a round: their long chains (arc cosine, sines, normalising
    // divisions) are independent and overlap.
    for (uint32_t g = 0; g < count; g += 8) {
      __m128 a[2][4], b[2][4], r[2][4], t[2];
      const uint32_t groups = g + 4 < count ? 2 : 1;
      for (uint32_t h = 0; h < groups; ++h) {
        // Start and end values are not padded for this encoding: spare lanes find
        // no keys and read the group's first channel, never stored.
        const uint32_t first = g + 4 * h;
        KeySearch k;
        SearchKeysSized<6>(S.masks, S.start, S.end, keys, count, first, s, k, lanes);
        for (uint32_t l = 1; l < 4; ++l)
          if (first + l >= count) k.prev[l] = k.prev[0], k.next[l] = k.next[0];
        Smallest3x4(k.prev, a[h]);
        Smallest3x4(k.next, b[h]);
        t[h] = k.t;
      }
      SlerpX4(a[0], b[0], t[0], r[0]);
      if (groups == 2) SlerpX4(a[1], b[1], t[1], r[1]);
      for (uint32_t h = 0; h < groups; ++h) {
        _MM_TRANSPOSE4_PS(r[h][0], r[h][1], r[h][2], r[h][3]);
        const uint32_t first = g + 4 * h;
        for (uint32_t l = 0; l < 4 && first + l < count; ++l) {
          const uint16_t target = U16(index + 2 * (first + l));
          _mm_storeu_ps(&joints[target].rotation.x, r[h][l]);
          if (target >= last) return;
        }
      }
    }
    return;
  }
  if (kind == kRot) {
    if (lanes) DecodeFloatRotations<true>(S, index, count, joints, last, s, lanes);
    else DecodeFloatRotations<false>(S, index, count, joints, last, s, lanes);
    return;
  }
  float* const base = Target(joints, kind, 0);
  if (enc == Anim::kACT_None) {
    if (lanes) DecodeAnimatedVec3<false, true>(S, index, count, base, last, s, lanes);
    else DecodeAnimatedVec3<false, false>(S, index, count, base, last, s, lanes);
  } else {
    if (lanes) DecodeAnimatedVec3<true, true>(S, index, count, base, last, s, lanes);
    else DecodeAnimatedVec3<true, false>(S, index, count, base, last, s, lanes);
  }
}

// The targets of the group at entry g and how many of its lanes to read; `done`
// when the group holds the walk's stop, the first target at or past `last`.
inline uint32_t GroupTargets(const uint8_t* index, uint32_t g, uint32_t reach, uint32_t last,
                             bool smallest3, uint16_t targets[4], bool* done) {
  memcpy(targets, index + 2 * g, 8);
  const uint32_t n = reach - g < 4 ? reach - g : 4;
  if (!smallest3) {
    *done = targets[3] >= last;
    return n;
  }
  for (uint32_t l = 0; l < n; ++l)
    if (targets[l] >= last) {
      *done = true;
      return l + 1;
    }
  return n;
}

// Only the channels of the targets with a bit in `wanted`: the others' keys are
// counted (they come before the next channel's) but neither searched nor decoded,
// and the channels left are packed into whole groups.
template <uint32_t size, bool kIndexed>
void DecodeWantedJoints(const Layout& L, int kind, const KindSections& S, JointTransform* joints,
                        uint32_t last, const Sample& s, const uint64_t* wanted,
                        const IndexedLanes* lanes) {
  const uint8_t enc = L.enc[kind];
  const uint32_t count = L.animCount[kind];
  const bool smallest3 = kind == kRot && enc == Anim::kACT_Smallest3_48;
  // Smallest-three start and end values are not padded, so a group's spare lanes
  // read nothing; the other encodings run every group to its end, padding targets
  // included.
  const uint32_t reach = smallest3 ? count : RoundUpToMultiple(count, 4);
  const uint8_t* index = L.animIndex[kind];
  const uint8_t* keys = S.keys;
  Pending P;
  bool done = false;
  for (uint32_t g = 0; g < count && !done; g += 4) {
    // The lists hold whole groups of four (rotations of eight).
    uint16_t targets[4];
    const uint32_t n = GroupTargets(index, g, reach, last, smallest3, targets, &done);
    uint32_t take = 0;
    for (uint32_t l = 0; l < n; ++l)
      take |= uint32_t((wanted[targets[l] >> 6] >> (targets[l] & 63)) & 1) << l;
    if (take == 0) {
      // Nothing to decode: only step past the group's keys (the index counts them).
      if (kIndexed) continue;
      uint32_t total = 0;
      for (uint32_t c = g; c < g + 4 && c < count && s.n; ++c)
        total += PopCount64(ChannelBits(S.masks, c, s.n));
      keys += size * total;
      continue;
    }
    KeySearch k;
    SearchKeysFor<size, kIndexed>(S.masks, S.start, S.end, keys, count, g, s, k, lanes);
    if (take == 0xF) {
      memcpy(P.prev + P.count, k.prev, sizeof(k.prev));
      memcpy(P.next + P.count, k.next, sizeof(k.next));
      _mm_storeu_ps(P.t + P.count, k.t);
      memcpy(P.target + P.count, targets, sizeof(targets));
      P.count += 4;
    } else {
      alignas(16) float t[4];
      _mm_store_ps(t, k.t);
      for (uint32_t l = 0; l < n; ++l) {
        if (!((take >> l) & 1)) continue;
        const uint32_t at = P.count++;
        P.prev[at] = k.prev[l];
        P.next[at] = k.next[l];
        P.t[at] = t[l];
        P.target[at] = targets[l];
      }
    }
    if (P.count > 4) Flush(kind, enc, P, joints);
  }
  if (P.count) Flush(kind, enc, P, joints);
}

}  // namespace

// --- the key index ---

// The header read once, each time block's sections, then each time block's
// part: every kind's masks, then its first keys.
struct CompressedKeyIndex {
  Layout layout;
  uint32_t stride = 0;  // bytes a time block
  uint32_t masksAt[kKindCount] = {}, firstsAt[kKindCount] = {};
  uint32_t blocks = 0;
  // Each joint kind's targets its animated list names, padding entries included:
  // a sample that wants all of them decodes the kind whole, without packing.
  uint64_t named[kKindCount][4] = {};
  // Where the list names only distinct targets in rising order (as the writer
  // makes it), each named target's entry: the wanted channels are then found
  // from the wanted targets' bits.
  bool rising[kKindCount] = {};
  uint16_t entryOf[kKindCount][256];
  // Six-byte kinds' key pairs again, by block and sample frame (see BuildFrameRows):
  // `rowBytes` a frame, `rowsAt` by block and kind (~0u: none), in `rows`.
  uint32_t rowBytes[kKindCount] = {};
  uint32_t* rowsAt = nullptr;
  uint8_t* rows = nullptr;

  explicit CompressedKeyIndex(const uint8_t* header) : layout(header) {}
  const BlockSections* Sections() const {
    return reinterpret_cast<const BlockSections*>(reinterpret_cast<const uint8_t*>(this) + kDataAt);
  }
  BlockSections* Sections() {
    return reinterpret_cast<BlockSections*>(reinterpret_cast<uint8_t*>(this) + kDataAt);
  }
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(Sections() + blocks); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(Sections() + blocks); }
  const uint8_t* Row(int kind, uint32_t block, uint32_t i) const {
    if (!rows) return nullptr;
    const uint32_t at = rowsAt[block * kKindCount + uint32_t(kind)];
    return at == ~0u ? nullptr : rows + at + size_t(rowBytes[kind]) * i;
  }
  static const uint32_t kDataAt;
};
const uint32_t CompressedKeyIndex::kDataAt = RoundUpToMultiple(sizeof(CompressedKeyIndex), 16);

namespace {

// The wanted channels of a kind, in list order, with their targets: the groups
// DecodeWantedJoints walks, the lanes it would take, and the same stop. A count
// not a multiple of four is padded with the last four's first channel.
struct WantedChannels {
  static constexpr uint32_t kMax = 256;  // longer lists take the packing decode
  uint32_t channel[kMax + 4];
  uint16_t target[kMax + 4];
  uint32_t count = 0;
};
void ListWanted(const Layout& L, int kind, uint32_t last, const uint64_t* wanted,
                WantedChannels& W) {
  const uint32_t count = L.animCount[kind];
  const bool smallest3 = kind == kRot && L.enc[kind] == Anim::kACT_Smallest3_48;
  const uint32_t reach = smallest3 ? count : RoundUpToMultiple(count, 4);
  const uint8_t* index = L.animIndex[kind];
  uint32_t m = 0;
  bool done = false;
  for (uint32_t g = 0; g < count && !done; g += 4) {
    uint16_t targets[4];
    const uint32_t n = GroupTargets(index, g, reach, last, smallest3, targets, &done);
    for (uint32_t l = 0; l < n; ++l) {
      const uint16_t t = targets[l];
      W.channel[m] = g + l;
      W.target[m] = t;
      m += uint32_t((wanted[t >> 6] >> (t & 63)) & 1);
    }
  }
  W.count = m;
  for (uint32_t i = m; i & 3; ++i) W.channel[i] = W.channel[i & ~3u];
}

// ListWanted for a list of rising targets, from the wanted targets' bits: the
// entries it takes are those up to its stop, which rising targets make the
// targets up to the stop entry's.
void ListWantedRising(const CompressedKeyIndex& index, const Layout& L, int kind, uint32_t last,
                      const uint64_t* wanted, WantedChannels& W) {
  const uint32_t count = L.animCount[kind];
  const bool smallest3 = kind == kRot && L.enc[kind] == Anim::kACT_Smallest3_48;
  const uint32_t reach = smallest3 ? count : RoundUpToMultiple(count, 4);
  const uint64_t* named = index.named[kind];
  // The first named target at or past `last` stops the walk (with its group
  // unless smallest-three); without one the walk reads every entry.
  uint32_t end = reach;
  for (uint32_t w = last >> 6; w < 4; ++w) {
    uint64_t bits = named[w];
    if (w == last >> 6) bits &= ~0ull << (last & 63);
    if (bits) {
      const uint32_t e = index.entryOf[kind][64 * w + uint32_t(__builtin_ctzll(bits))];
      end = smallest3 ? e + 1 : RoundUpToMultiple(e + 1, 4);
      if (end > reach) end = reach;
      break;
    }
  }
  uint32_t m = 0;
  if (end != 0) {
    const uint32_t top = U16(L.animIndex[kind] + 2 * (end - 1));
    for (uint32_t w = 0; w <= top >> 6; ++w) {
      uint64_t bits = wanted[w] & named[w];
      if (w == top >> 6 && (top & 63) != 63) bits &= (2ull << (top & 63)) - 1;
      while (bits) {
        const uint32_t t = 64 * w + uint32_t(__builtin_ctzll(bits));
        bits &= bits - 1;
        W.channel[m] = index.entryOf[kind][t];
        W.target[m] = uint16_t(t);
        ++m;
      }
    }
  }
  W.count = m;
  for (uint32_t i = m; i & 3; ++i) W.channel[i] = W.channel[i & ~3u];
}

// SearchKeysIndexedSized for four channels anywhere in the kind's list.
template <uint32_t kSize, class Entry = uint32_t>
[[gnu::always_inline]] inline void SearchKeysGathered(const IndexedLanes& lanes,
                                                      const uint8_t* start, const uint8_t* end,
                                                      const uint8_t* keys, const Entry* ch,
                                                      const Sample& s, KeySearch& out,
                                                      uint64_t* frames = nullptr) {
  SearchKeysScalar<kSize>(
      lanes, start, end, keys, [ch](uint32_t l) { return uint32_t(ch[l]); }, s, out, frames);
}

// The listed channels (`count` of them, padded to fours by repeats) decoded
// through the key index, four at a time wherever they lie; each result stored
// to its target.
template <uint32_t kSize, bool kSmallest3, class Entry = uint32_t, class Slot = uint16_t>
[[gnu::always_inline]] inline void DecodeListedIndexed(const Layout& L, int kind,
                                                       const KindSections& S,
                                                       JointTransform* joints, const Sample& s,
                                                       const Entry* channel, const Slot* target,
                                                       uint32_t count, const IndexedLanes& lanes) {
  const uint8_t enc = L.enc[kind];
  float* const base = Target(joints, kind, 0);
  constexpr uint32_t kStride = sizeof(JointTransform) / sizeof(float);
  for (uint32_t i = 0; i < count; i += 8) {
    const uint32_t groups = count - i > 4 ? 2 : 1;
    __m128 r[2][4];
    if constexpr (kSmallest3) {
      __m128 a[2][4], b[2][4], t[2];
      for (uint32_t h = 0; h < groups; ++h) {
        KeySearch k;
        SearchKeysGathered<kSize>(lanes, S.start, S.end, S.keys, channel + i + 4 * h, s, k);
        Smallest3x4(k.prev, a[h]);
        Smallest3x4(k.next, b[h]);
        t[h] = k.t;
      }
      SlerpX4(a[0], b[0], t[0], r[0]);
      if (groups == 2) SlerpX4(a[1], b[1], t[1], r[1]);
      for (uint32_t h = 0; h < groups; ++h) _MM_TRANSPOSE4_PS(r[h][0], r[h][1], r[h][2], r[h][3]);
    } else {
      for (uint32_t h = 0; h < groups; ++h) {
        KeySearch k;
        SearchKeysGathered<kSize>(lanes, S.start, S.end, S.keys, channel + i + 4 * h, s, k);
        BlendFour(kind, enc, k.prev, k.next, k.t, r[h]);
      }
    }
    const uint32_t stored = count - i < 8 ? count - i : 8;
    for (uint32_t l = 0; l < stored; ++l)
      _mm_storeu_ps(base + kStride * target[i + l], r[l >> 2][l & 3]);
  }
}

// DecodeWantedJoints through the key index: the wanted channels are listed
// first and searched four at a time wherever they lie, so nothing is packed
// after the search. Each channel's result is the bits of the whole decode.
template <uint32_t kSize, bool kSmallest3>
void DecodeWantedIndexed(const CompressedKeyIndex& index, int kind, const KindSections& S,
                         JointTransform* joints, uint32_t last, const Sample& s,
                         const uint64_t* wanted, const IndexedLanes& lanes) {
  const Layout& L = index.layout;
  WantedChannels W;
  if (index.rising[kind]) ListWantedRising(index, L, kind, last, wanted, W);
  else ListWanted(L, kind, last, wanted, W);
  DecodeListedIndexed<kSize, kSmallest3>(L, kind, S, joints, s, W.channel, W.target, W.count,
                                         lanes);
}

// DecodeWantedJoints for the kind's value size, with or without the index.
void DecodeWanted(const Layout& L, int kind, const KindSections& S, JointTransform* joints,
                  uint32_t last, const Sample& s, const uint64_t* wanted, const IndexedLanes* lanes,
                  const CompressedKeyIndex* index) {
  const uint32_t size = ValueSize(kind, L.enc[kind]);
  if (lanes && index && RoundUpToMultiple(L.animCount[kind], 4) <= WantedChannels::kMax) {
    if (kind == kRot && L.enc[kind] == Anim::kACT_Smallest3_48)
      DecodeWantedIndexed<6, true>(*index, kind, S, joints, last, s, wanted, *lanes);
    else if (size == 6)
      DecodeWantedIndexed<6, false>(*index, kind, S, joints, last, s, wanted, *lanes);
    else if (size == 12)
      DecodeWantedIndexed<12, false>(*index, kind, S, joints, last, s, wanted, *lanes);
    else DecodeWantedIndexed<16, false>(*index, kind, S, joints, last, s, wanted, *lanes);
    return;
  }
  auto run = [&](auto decode) { decode(L, kind, S, joints, last, s, wanted, lanes); };
  if (size == 6) lanes ? run(DecodeWantedJoints<6, true>) : run(DecodeWantedJoints<6, false>);
  else if (size == 12)
    lanes ? run(DecodeWantedJoints<12, true>) : run(DecodeWantedJoints<12, false>);
  else lanes ? run(DecodeWantedJoints<16, true>) : run(DecodeWantedJoints<16, false>);
}

void DecodeAnimatedFloats(const Layout& L, const KindSections& S, float* floats, uint32_t last,
                          const Sample& s, const IndexedLanes* lanes) {
  const uint8_t enc = L.enc[kFloatKind];
  const uint32_t count = L.animCount[kFloatKind];
  const uint8_t* index = L.animIndex[kFloatKind];
  const uint8_t* keys = S.keys;
  const uint32_t size = FloatSize(enc);
  for (uint32_t g = 0; g < count; g += 4) {
    KeySearch grp;
    SearchKeys(S.masks, S.start, S.end, keys, count, g, size, s, grp, lanes);
    alignas(16) float a[4], b[4], r[4];
    for (uint32_t l = 0; l < 4; ++l) {
      a[l] = ReadFloat(grp.prev[l], enc);
      b[l] = ReadFloat(grp.next[l], enc);
    }
    _mm_store_ps(r, Lerp4(_mm_load_ps(a), _mm_load_ps(b), grp.t));
    for (uint32_t l = 0; l < 4; ++l) floats[U16(index + 2 * (g + l))] = r[l];
    if (U16(index + 2 * (g + 3)) >= last) break;
  }
}

// The time block holding `frame`: a binary search over the first frames.
// `Times` is a Layout or a RootTimes: whatever reads the frame table.
template <class Times>
uint32_t FindBlock(const Times& L, float frame) {
  const uint32_t f = frame > 0.0f ? uint32_t(frame) : 0u;
  uint32_t lo = 0, hi = L.entries - 1u;
  while (lo + 1 != hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (f < L.First(mid)) hi = mid;
    else lo = mid;
  }
  return lo;
}

// Time to block and frame; false when the header has no time block.
template <class Times>
bool Locate(const Times& L, float time, const uint8_t* hint, const uint8_t*& block, Sample& s) {
  float frame = time * L.fps;
  // Before the start (or not a number): frame 0. Past the end: one frame past the
  // last block, which holds its end value, and never a float too big for an int.
  if (!(frame > 0.0f)) frame = 0.0f;
  const float endFrame = float(L.First(L.entries - 1u)) + 1.0f;
  if (frame > endFrame) frame = endFrame;
  const uint32_t k = FindBlock(L, frame);
  block = hint ? hint : L.Block(k);
  s.block = k;
  const float d = frame - float(L.First(k));
  uint32_t i = uint32_t(d);
  s.frac = d - std::floor(d);
  s.n = L.Inner(k);
  if (i > s.n) {
    i = s.n;
    s.frac = 1.0f;
  }
  s.i = i;
  s.topI = TopBits(i);
  s.pastN = ~TopBits(s.n);
  return true;
}

}  // namespace

namespace {

// Bytes the rows hold past their last, for the eight-lane reads' look-ahead.
constexpr uint32_t kRowSpare = 16;
// A block's rows of a kind are left out where the keys they repeat (with a
// rotation's arc and the frame distances: RowKeyBytes a channel) would take
// more than this many times the bytes its keys and start values take: sparse
// keys, which a sample reads in few lines anyway. The decoded values take about
// twice that.
constexpr uint64_t kRowCost = 16;
constexpr uint32_t RowKeyBytes(int k) { return k == kRot ? 18 : 14; }

bool RowKind(const Layout& L, int k) {
  return k == kRot ? L.enc[k] == Anim::kACT_Smallest3_48
                   : k != kFloatKind && L.enc[k] == Anim::kACT_Half;
}

// A row's bytes a channel: its values decoded (a rotation's two, a vector's
// previous value and its step to the next), a rotation's arc, and the frames
// from the previous key to the sample and to the next.
constexpr uint32_t RowLaneBytes(int k) { return k == kRot ? 38 : 26; }

// Channel c of a vector row of `lanes` channels from its two half-float keys:
// the previous value and the next minus it, as the blends convert and subtract
// them (HalfToFloat4's bits are HalfToFloat8's), each component's lanes among
// every channel's.
void KeepVector(uint8_t* row, uint32_t lanes, uint32_t c, const uint8_t* prev,
                const uint8_t* next) {
  uint64_t p = 0, q = 0;
  memcpy(&p, prev, 6);
  memcpy(&q, next, 6);
  const __m128i x = _mm_set_epi64x(int64_t(q), int64_t(p));
  const __m128i zero = _mm_setzero_si128();
  const __m128 a = HalfToFloat4(_mm_unpacklo_epi16(zero, x));
  const __m128 d = _mm_sub_ps(HalfToFloat4(_mm_unpackhi_epi16(zero, x)), a);
  float v[8];
  _mm_storeu_ps(v, a);
  _mm_storeu_ps(v + 4, d);
  float* const values = reinterpret_cast<float*>(row);
  for (uint32_t k = 0; k < 3; ++k) {
    values[lanes * k + c] = v[k];
    values[lanes * (3 + k) + c] = v[4 + k];
  }
}

// Channels g to g + 3 of a rotation row of `lanes` channels from their two
// keys: decoded as Smallest3x4 decodes them (the eight-lane decode's bits), each
// component's lanes among every channel's, first the previous values, then the
// next, then SlerpArc4's arc of each pair. The reads run two bytes past a key,
// inside the block or its spare bytes.
void KeepRotations(uint8_t* row, uint32_t lanes, uint32_t g, const uint8_t* const prev[4],
                   const uint8_t* const next[4]) {
  float* const values = reinterpret_cast<float*>(row);
  __m128 a[4], b[4];
  Smallest3x4(prev, a);
  Smallest3x4(next, b);
  for (uint32_t k = 0; k < 4; ++k) {
    _mm_storeu_ps(values + lanes * k + g, a[k]);
    _mm_storeu_ps(values + lanes * (4 + k) + g, b[k]);
  }
  _mm_storeu_ps(values + 8 * lanes + g, SlerpArc4(a, b));
}

// Each narrow block's six-byte kinds again, by sample frame: for inner frame i
// every channel's previous and next value (a key, the start or the end) as the
// index's search finds them. The search reads one or two lines a channel, spread
// over the block's keys; a row holds the pairs of all its channels in adjacent
// lines, and the next sample's row lies after it. The values are kept decoded,
// a component of every channel at a time (the eight-lane decode reads eight
// channels' component in one load): rotations' two and each pair's arc after
// them, vectors' previous value and step to the next, all of which depend on
// the keys alone. The stored clip is unchanged.
void BuildFrameRows(CompressedKeyIndex& index) {
  const Layout& L = index.layout;
  const uint32_t blocks = index.blocks;
  const size_t table = RoundUpToMultiple(uint32_t(4 * kKindCount * blocks), 16u);
  uint64_t bytes = table;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t n = L.Inner(b);
    if (n > kNarrowFrames) continue;
    const BlockView V(L.Block(b));
    for (int k = 0; k < kKindCount; ++k) {
      if (!RowKind(L, k) || L.animCount[k] == 0) continue;
      const uint64_t lanes = uint64_t(n + 1) * RoundUpToMultiple(L.animCount[k], 4u);
      if (lanes * RowKeyBytes(k) <= kRowCost * (V.size[k] + V.size[12 + k]))
        bytes += lanes * RowLaneBytes(k);
    }
  }
  if (bytes == table || bytes + kRowSpare > ~0u) return;
  void* memory = MemoryManager::Instance().Alloc(size_t(bytes) + kRowSpare, 16, kMem_AnimData);
  if (!memory) return;
  memset(memory, 0, size_t(bytes) + kRowSpare);
  index.rowsAt = static_cast<uint32_t*>(memory);
  index.rows = static_cast<uint8_t*>(memory) + table;
  for (int k = 0; k < kKindCount; ++k)
    index.rowBytes[k] =
        RowKind(L, k) ? RowLaneBytes(k) * RoundUpToMultiple(L.animCount[k], 4u) : 0u;
  uint32_t at = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t n = L.Inner(b);
    const BlockView V(L.Block(b));
    const uint8_t* data = index.Data() + uint64_t(index.stride) * b;
    for (int k = 0; k < kKindCount; ++k) {
      uint32_t& rowsAt = index.rowsAt[b * kKindCount + uint32_t(k)];
      rowsAt = ~0u;
      if (n > kNarrowFrames || !RowKind(L, k) || L.animCount[k] == 0) continue;
      const uint64_t rows = uint64_t(n + 1) * index.rowBytes[k];
      if (rows / RowLaneBytes(k) * RowKeyBytes(k) > kRowCost * (V.size[k] + V.size[12 + k]))
        continue;
      rowsAt = at;
      const KindSections& S = index.Sections()[b].kind[k];
      const auto* masks = reinterpret_cast<const uint32_t*>(data + index.masksAt[k]);
      const auto* firsts = reinterpret_cast<const uint32_t*>(data + index.firstsAt[k]);
      const uint32_t lanes = index.rowBytes[k] / RowLaneBytes(k);
      for (uint32_t i = 0; i <= n; ++i) {
        uint8_t* row = index.rows + at + uint64_t(index.rowBytes[k]) * i;
        uint8_t* const spans = row + index.rowBytes[k] - 2 * lanes;
        const uint32_t topI = uint32_t(TopBits(i) >> 33);
        // A rotation row's keys by fours. The padding's are read from zeros,
        // as its key bytes were when rows kept keys: the lists' padding may
        // name them.
        static const uint8_t kNoKey[8] = {};
        const uint8_t* prevKeys[4] = {kNoKey, kNoKey, kNoKey, kNoKey};
        const uint8_t* nextKeys[4] = {kNoKey, kNoKey, kNoKey, kNoKey};
        for (uint32_t c = 0; c < lanes; ++c) {
          if (c >= L.animCount[k]) {
            prevKeys[c & 3] = nextKeys[c & 3] = kNoKey;
            if (k != kRot) KeepVector(row, lanes, c, kNoKey, kNoKey);
            else if ((c & 3) == 3) KeepRotations(row, lanes, c - 3, prevKeys, nextKeys);
            continue;
          }
          // Frame f at bit 31 - f; no key before: the start, frame 0; none
          // after: the end, frame n + 1.
          const uint32_t before = masks[c] & topI, after = masks[c] & ~topI;
          const uint32_t p = before ? 31 - uint32_t(__builtin_ctz(before)) : 0;
          const uint32_t q = after ? uint32_t(__builtin_clz(after)) : n + 1;
          spans[c] = uint8_t(i - p);
          spans[lanes + c] = uint8_t(q - p);
          const uint32_t nb = PopCount32(before);
          const uint8_t* key = S.keys + 6 * (firsts[c] + nb);
          const uint8_t* prev = nb ? key - 6 : S.start + 6 * c;
          const uint8_t* next = masks[c] & ~topI ? key : S.end + 6 * c;
          if (k == kRot) {
            prevKeys[c & 3] = prev;
            nextKeys[c & 3] = next;
            if ((c & 3) == 3) KeepRotations(row, lanes, c - 3, prevKeys, nextKeys);
          } else {
            KeepVector(row, lanes, c, prev, next);
          }
        }
      }
      at += uint32_t(rows);
    }
  }
}

}  // namespace

CompressedKeyIndex* BuildKeyIndex(const uint8_t* header) {
  const Layout L(header);
  uint32_t stride = 0, masksAt[kKindCount], firstsAt[kKindCount];
  for (int k = 0; k < kKindCount; ++k) {
    const uint32_t lanes = Decoded(k, L.enc[k]) ? RoundUpToMultiple(L.animCount[k], 4) : 0;
    masksAt[k] = stride;
    firstsAt[k] = stride + 4 * lanes;
    stride += 8 * lanes;
  }
  const uint32_t blocks = L.entries - 1u;
  bool narrow = false;
  for (uint32_t b = 0; b < blocks; ++b) narrow |= L.Inner(b) <= kNarrowFrames;
  if (!narrow || stride == 0) return nullptr;
  void* memory = MemoryManager::Instance().Alloc(
      CompressedKeyIndex::kDataAt + (sizeof(BlockSections) + uint64_t(stride)) * blocks, 16,
      kMem_AnimData);
  if (!memory) return nullptr;
  auto* index = new (memory) CompressedKeyIndex(header);
  index->stride = stride;
  index->blocks = blocks;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* at = L.Block(b);
    new (index->Sections() + b) BlockSections(BlockView(at), BlockView(NextBlock(at)));
  }
  memcpy(index->masksAt, masksAt, sizeof(masksAt));
  memcpy(index->firstsAt, firstsAt, sizeof(firstsAt));
  for (int k = 0; k < kFloatKind; ++k) {
    const uint32_t entries = k == kRot && L.enc[k] == Anim::kACT_Smallest3_48
                                 ? L.animCount[k]
                                 : RoundUpToMultiple(L.animCount[k], 4);
    bool rising = entries != 0;
    for (uint32_t e = 0; e < entries; ++e) {
      const uint16_t target = U16(L.animIndex[k] + 2 * e);
      index->named[k][target >> 6] |= 1ull << (target & 63);
      index->entryOf[k][target & 255] = uint16_t(e);
      if (target > 255 || (e != 0 && target <= U16(L.animIndex[k] + 2 * (e - 1)))) rising = false;
    }
    index->rising[k] = rising;
  }
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t n = L.Inner(b);
    if (n > kNarrowFrames) continue;
    const BlockView V(L.Block(b));
    uint8_t* data = index->Data() + uint64_t(stride) * b;
    for (int k = 0; k < kKindCount; ++k) {
      auto* masks = reinterpret_cast<uint32_t*>(data + masksAt[k]);
      auto* firsts = reinterpret_cast<uint32_t*>(data + firstsAt[k]);
      const uint32_t count = L.animCount[k], lanes = (firstsAt[k] - masksAt[k]) / 4;
      uint32_t keys = 0;
      for (uint32_t c = 0; c < lanes; ++c) {
        const uint32_t m = c < count && n ? uint32_t(ChannelBits(V.masks[k], c, n) >> 33) : 0u;
        masks[c] = m;
        firsts[c] = keys;
        keys += PopCount64(m);
      }
    }
  }
  BuildFrameRows(*index);
  return index;
}

namespace {

// Whether every target the kind's animated list names is wanted: then the whole
// decode writes exactly the wanted targets, without packing them into groups.
bool WantsAll(const CompressedKeyIndex& index, int kind, const uint64_t* wanted) {
  for (uint32_t w = 0; w < 4; ++w)
    if (index.named[kind][w] & ~wanted[w]) return false;
  return true;
}

// --- the key cache ---

// One listed channel's key pair as a sample last found it, decoded. Its values
// follow from the clip, the block and the two frames (kept beside it, a byte
// each), so a pair found again holds the same bits.
struct alignas(16) CachedPair {
  float a[4];  // the previous value
  float d[4];  // the next value minus the previous
};
// A half-float kind's pair as its keys came: the two keys' three halves, packed
// (12 bytes against a decoded pair's 32: fewer lines a character reads and
// writes each step), and a blend that converts them and subtracts as the
// search's decode does gets the decoded pair's bits.
constexpr size_t kHalfPairBytes = 12;
// Reads run up to this far past the last pair.
constexpr size_t kHalfPairSpare = 16;

// The pair at `p` as the search's decode takes its keys: each key's halves with
// a zero after them, the previous key below.
inline __m128i LoadHalfPair(const uint8_t* p) {
  constexpr uint64_t kKept = 0xFFFFFFFFFFFFull;
  uint64_t a, b;
  memcpy(&a, p, 8);
  memcpy(&b, p + 6, 8);
  return _mm_set_epi64x(int64_t(b & kKept), int64_t(a & kKept));
}

}  // namespace

struct CompressedKeyCache {
  const uint8_t* header;
  struct Kind {
    uint32_t entries = 0;  // channels held, padding included; 0: the kind is not cached
    // The last listing: for which wanted targets (all when `all`) and last target.
    bool listed = false, all = false;
    uint64_t wanted[4] = {0, 0, 0, 0};
    uint32_t last = 0;
    uint32_t count = 0;  // wanted channels, in list order, padded to fours by repeats
    // A byte each: a cached kind lists at most WantedChannels::kMax entries, and
    // targets end below the pose's uint8_t joint count.
    uint8_t* channel = nullptr;
    uint8_t* target = nullptr;
    // By listed entry, none for rotations: the pairs (`halves` for half floats,
    // held by the baseline build's decode only, else `pairs`), and their
    // keys' frames in `block` (~0u: none held), which every sample refreshes
    // whole. The frame bytes run on to a multiple of 16, entries past the
    // listing at 0 and 1.
    CachedPair* pairs = nullptr;
    uint8_t* halves = nullptr;
    uint8_t* from = nullptr;
    uint8_t* to = nullptr;
    uint32_t block = ~0u;
  } kinds[kTrans + 1];
};

namespace {

// Scales and translations of either encoding, and smallest-three rotations,
// whose pairs are not kept: they are keyed too densely (most steps move a
// rotation one key on, and its arc with it) for a held pair to pay for itself.
bool CachedKind(const Layout& L, int kind) {
  if (!Decoded(kind, L.enc[kind]) || L.animCount[kind] == 0) return false;
  return kind != kRot || L.enc[kind] == Anim::kACT_Smallest3_48;
}

// The kind's wanted channels, listed again only when the wanted targets or the
// last target changed since the last sample.
void ListCached(CompressedKeyCache::Kind& K, const CompressedKeyIndex& index, int kind,
                uint32_t last, const uint64_t* wanted) {
  const bool all = wanted == nullptr;
  if (K.listed && K.all == all && K.last == last &&
      (all || (K.wanted[0] == wanted[0] && K.wanted[1] == wanted[1] && K.wanted[2] == wanted[2] &&
               K.wanted[3] == wanted[3])))
    return;
  WantedChannels W;
  const uint64_t* want = all ? index.named[kind] : wanted;
  if (index.rising[kind]) ListWantedRising(index, index.layout, kind, last, want, W);
  else ListWanted(index.layout, kind, last, want, W);
  for (uint32_t i = 0; i < RoundUpToMultiple(W.count, 4); ++i) {
    K.channel[i] = uint8_t(W.channel[i]);
    K.target[i] = uint8_t(i < W.count ? W.target[i] : 0);
  }
  K.count = W.count;
  // The pairs belong to the entries of the old listing.
  K.block = ~0u;
  if (K.from)
    for (uint32_t i = 0; i < RoundUpToMultiple(K.entries, 16u); ++i) K.from[i] = 0, K.to[i] = 1;
  K.listed = true;
  K.all = all;
  K.last = last;
  for (uint32_t w = 0; w < 4; ++w) K.wanted[w] = all ? 0 : wanted[w];
}

// The listed entries whose pair the sample has left, padded to fours by
// repeats. Sixteen entries a round: the sample stays between a pair's keys when
// i - p < q - p (bytes, frames below 64, so i before p wraps past any span).
uint32_t Misses(CompressedKeyCache::Kind& K, const Sample& s, uint32_t* miss) {
  uint32_t m = 0;
  if (K.block != s.block) {
    for (uint32_t i = 0; i < K.count; ++i) miss[i] = i;
    m = K.count;
    K.block = s.block;
  } else {
    const __m128i i8 = _mm_set1_epi8(char(s.i));
    for (uint32_t g = 0; g < K.count; g += 16) {
      const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(K.from + g));
      const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(K.to + g));
      const __m128i at = _mm_sub_epi8(i8, p), span = _mm_sub_epi8(q, p);
      uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(at, span), at)));
      if (K.count - g < 16) bits &= (1u << (K.count - g)) - 1;
      for (; bits; bits &= bits - 1) miss[m++] = g + uint32_t(__builtin_ctz(bits));
    }
  }
  for (uint32_t i = m; i & 3; ++i) miss[i] = miss[i & ~3u];
  return m;
}

// The weights of four held pairs from entry g at the sample: the search's
// operations on the same frame distances.
inline __m128 PairWeights(const CompressedKeyCache::Kind& K, uint32_t g, const Sample& s) {
  uint32_t p4, q4;
  memcpy(&p4, K.from + g, 4);
  memcpy(&q4, K.to + g, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i p = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p4)), zero), zero);
  const __m128i q = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(q4)), zero), zero);
  const __m128i F = _mm_sub_epi32(_mm_set1_epi32(int(s.i)), p), FG = _mm_sub_epi32(q, p);
  const __m128 num = _mm_add_ps(_mm_cvtepi32_ps(F), _mm_set1_ps(s.frac));
  return _mm_div_ps(num, _mm_cvtepi32_ps(FG));
}

template <bool kHalf>
[[gnu::always_inline]] inline void BlendCachedPairs(const CompressedKeyCache::Kind& K, float* base,
                                                    const Sample& s, uint32_t from);

// DecodeWantedIndexed's scales or translations through the cache: pairs the
// sample left are searched and read again, then every listed channel blends
// from its pair, which holds the previous value and the step to the next: the
// lerp's own operations, so its bits.
template <uint32_t kSize>
[[gnu::always_inline]] inline void RefreshCachedPairs(CompressedKeyCache::Kind& K,
                                                      const KindSections& S,
                                                      const IndexedLanes& lanes, const Sample& s) {
  uint32_t miss[WantedChannels::kMax + 4];
  const uint32_t m = Misses(K, s, miss);
  for (uint32_t g = 0; g < m; g += 4) {
    KeySearch k;
    uint64_t frames[2];
    const uint32_t ch[4] = {K.channel[miss[g]], K.channel[miss[g + 1]], K.channel[miss[g + 2]],
                            K.channel[miss[g + 3]]};
    SearchKeysGathered<kSize>(lanes, S.start, S.end, S.keys, ch, s, k, frames);
    __m128 a[4], b[4];
    if constexpr (kSize != 6)
      for (uint32_t l = 0; l < 4; ++l) a[l] = LoadVec3(k.prev[l]), b[l] = LoadVec3(k.next[l]);
    for (uint32_t l = 0; l < 4; ++l) {
      const uint32_t at = miss[g + l];
      if constexpr (kSize == 6) {
        // Eight bytes read a key, six kept, as LoadHalfVec3x4 reads them: the
        // previous key's eight, its two extra overwritten by the next key's
        // halves in two overlapping fours.
        uint64_t p, q;
        memcpy(&p, k.prev[l], 8);
        memcpy(&q, k.next[l], 8);
        const auto head = uint32_t(q), tail = uint32_t(q >> 16);
        uint8_t* const pair = K.halves + kHalfPairBytes * at;
        memcpy(pair, &p, 8);
        memcpy(pair + 6, &head, 4);
        memcpy(pair + 8, &tail, 4);
      } else {
        CachedPair& e = K.pairs[at];
        _mm_store_ps(e.a, a[l]);
        _mm_store_ps(e.d, _mm_sub_ps(b[l], a[l]));
      }
      const uint32_t lane = uint32_t(frames[l >> 1] >> (32 * (l & 1)));
      const uint32_t F = lane & 0xFFFF, FG = lane >> 16;
      K.from[at] = uint8_t(s.i - F);
      K.to[at] = uint8_t(s.i - F + FG);
    }
  }
}
template <uint32_t kSize>
[[gnu::always_inline]] inline void DecodeCachedVectors(CompressedKeyCache::Kind& K,
                                                       const KindSections& S,
                                                       const IndexedLanes& lanes, float* base,
                                                       const Sample& s) {
  RefreshCachedPairs<kSize>(K, S, lanes, s);
  if constexpr (kSize == 6) BlendCachedPairs<true>(K, base, s, 0);
  else BlendCachedPairs<false>(K, base, s, 0);
}

// The listed channels from entry `from` on (a multiple of four) blended from
// their held pairs.
template <bool kHalf>
[[gnu::always_inline]] inline void BlendCachedPairs(const CompressedKeyCache::Kind& K, float* base,
                                                    const Sample& s, uint32_t from) {
  constexpr uint32_t kStride = sizeof(JointTransform) / sizeof(float);
  // Held in locals: the stores through `base` may alias the cache as far as
  // the compiler knows.
  const CachedPair* const pairs = K.pairs;
  const uint8_t* const halves = K.halves;
  const uint8_t* const target = K.target;
  const uint32_t count = K.count;
  for (uint32_t g = from; g < count; g += 4) {
    const __m128 t = PairWeights(K, g, s);
    auto blend = [&](uint32_t e, __m128 w) {
      if constexpr (kHalf) {
        const __m128i x = LoadHalfPair(halves + kHalfPairBytes * e);
        const __m128i zero = _mm_setzero_si128();
        const __m128 a = HalfToFloat4(_mm_unpacklo_epi16(zero, x));
        const __m128 b = HalfToFloat4(_mm_unpackhi_epi16(zero, x));
        return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), w));
      } else {
        return _mm_add_ps(_mm_load_ps(pairs[e].a), _mm_mul_ps(_mm_load_ps(pairs[e].d), w));
      }
    };
    const __m128 r[4] = {
        blend(g, _mm_shuffle_ps(t, t, 0x00)), blend(g + 1, _mm_shuffle_ps(t, t, 0x55)),
        blend(g + 2, _mm_shuffle_ps(t, t, 0xAA)), blend(g + 3, _mm_shuffle_ps(t, t, 0xFF))};
    if (count - g >= 4) {
      uint8_t at[4];
      memcpy(at, target + g, sizeof(at));
      for (uint32_t l = 0; l < 4; ++l) _mm_storeu_ps(base + kStride * at[l], r[l]);
      continue;
    }
    for (uint32_t l = 0; l < count - g; ++l) _mm_storeu_ps(base + kStride * target[g + l], r[l]);
  }
}

// The listed channels of a kind decoded through the cache, in either form.
[[gnu::always_inline]] inline void DecodeCachedKind(CompressedKeyCache::Kind& K,
                                                    const CompressedKeyIndex& index, int kind,
                                                    const KindSections& S,
                                                    const IndexedLanes& lanes,
                                                    JointTransform* joints, const Sample& s) {
  if (kind == kRot)
    DecodeListedIndexed<6, true>(index.layout, kind, S, joints, s, K.channel, K.target, K.count,
                                 lanes);
  else if (index.layout.enc[kind] == Anim::kACT_Half)
    DecodeCachedVectors<6>(K, S, lanes, Target(joints, kind, 0), s);
  else DecodeCachedVectors<12>(K, S, lanes, Target(joints, kind, 0), s);
}
// PopCount4 and BitExponent4 of eight lanes.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256i PopCount8(__m256i x) {
  x = _mm256_sub_epi32(x, _mm256_and_si256(_mm256_srli_epi32(x, 1), _mm256_set1_epi32(0x55555555)));
  const __m256i m2 = _mm256_set1_epi32(0x33333333);
  x = _mm256_add_epi32(_mm256_and_si256(x, m2), _mm256_and_si256(_mm256_srli_epi32(x, 2), m2));
  x = _mm256_and_si256(_mm256_add_epi32(x, _mm256_srli_epi32(x, 4)), _mm256_set1_epi32(0x0F0F0F0F));
  x = _mm256_add_epi32(x, _mm256_srli_epi32(x, 8));
  x = _mm256_add_epi32(x, _mm256_srli_epi32(x, 16));
  return _mm256_and_si256(x, _mm256_set1_epi32(0x3F));
}
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256i BitExponent8(__m256i x) {
  return _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(x)), 23),
                          _mm256_set1_epi32(0xFF));
}

[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256i Times6x8(__m256i x) {
  return _mm256_add_epi32(_mm256_slli_epi32(x, 2), _mm256_slli_epi32(x, 1));
}

// The eight 48-bit values at `base` plus each lane's offset, as Smallest3x8
// reads them: big-endian bytes turned into the low 48 bits of 64-bit lanes, in
// one byte shuffle a register.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void LoadSmallest3x8(const uint8_t* base,
                                                                    __m256i offsets, __m256i* x0,
                                                                    __m256i* x1) {
  alignas(32) int32_t o[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(o), offsets);
  auto pair = [&](int i, int j) {
    uint64_t u, v;
    memcpy(&u, base + o[i], 8);
    memcpy(&v, base + o[j], 8);
    return _mm_unpacklo_epi64(_mm_cvtsi64_si128(int64_t(u)), _mm_cvtsi64_si128(int64_t(v)));
  };
  const __m256i swap = _mm256_setr_epi8(5, 4, 3, 2, 1, 0, -1, -1, 13, 12, 11, 10, 9, 8, -1, -1, 5,
                                        4, 3, 2, 1, 0, -1, -1, 13, 12, 11, 10, 9, 8, -1, -1);
  *x0 = _mm256_shuffle_epi8(_mm256_set_m128i(pair(4, 5), pair(0, 1)), swap);
  *x1 = _mm256_shuffle_epi8(_mm256_set_m128i(pair(6, 7), pair(2, 3)), swap);
}

// DecodeListedIndexed's key search of eight listed channels of six-byte values
// at a time: the index's counts and key distances (CountIndexed's integers, so
// the same addresses and weights) as offsets from the key section. A lone group
// of four fills both halves: the upper one is computed, not stored.
struct ListedSearch8 {
  const int* masks;
  const int* firstKeys;
  __m256i topI, past, noNext, toStart, toEnd, fromI;
  __m256 frac;
  // Read once: the stores to the joints may alias the sample as far as the
  // compiler knows.
  [[gnu::always_inline]] POSE_KERNEL_AVX2 ListedSearch8(const KindSections& S, const Sample& s,
                                                        const IndexedLanes& lanes)
      : masks(reinterpret_cast<const int*>(lanes.masks)),
        firstKeys(reinterpret_cast<const int*>(lanes.firstKeys)),
        topI(_mm256_set1_epi32(int(uint32_t(s.topI >> 33)))),
        past(_mm256_set1_epi32(int(uint32_t(s.pastN >> 33)))),
        noNext(_mm256_set1_epi32(157 - int(s.n))),
        toStart(_mm256_set1_epi32(int32_t(S.start - S.keys))),
        toEnd(_mm256_set1_epi32(int32_t(S.end - S.keys))),
        fromI(_mm256_set1_epi32(int(s.i) - 158)),
        frac(_mm256_set1_ps(s.frac)) {}
  // The channels of entries listed[0..7] of `left` still listed (four or
  // fewer: those four in both halves), their masks and, with kFirst, their
  // first keys; true when eight run on one from another.
  template <bool kFirst>
  [[gnu::always_inline]] POSE_KERNEL_AVX2 bool Lanes(const uint8_t* listed, uint32_t left,
                                                     __m256i* ch, __m256i* m,
                                                     __m256i* first) const {
    const uint32_t h = left > 4 ? 4 : 0;
    // Eight bytes read (the list holds eight past its entries).
    uint64_t bytes;
    memcpy(&bytes, listed, 8);
    if (h == 0) bytes = uint32_t(bytes) | (bytes << 32);
    *ch = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(bytes)));
    // Eight channels in a row, as a list of every channel has them: their
    // masks and first keys lie side by side.
    const uint64_t c0 = bytes & 0xFF;
    if (left >= 8 && c0 <= 248 && bytes == 0x0706050403020100ull + 0x0101010101010101ull * c0) {
      *m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + c0));
      if constexpr (kFirst)
        *first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(firstKeys + c0));
      return true;
    }
    *m = _mm256_setr_epi32(masks[listed[0]], masks[listed[1]], masks[listed[2]], masks[listed[3]],
                           masks[listed[h]], masks[listed[h + 1]], masks[listed[h + 2]],
                           masks[listed[h + 3]]);
    if constexpr (kFirst)
      *first =
          _mm256_setr_epi32(firstKeys[listed[0]], firstKeys[listed[1]], firstKeys[listed[2]],
                            firstKeys[listed[3]], firstKeys[listed[h]], firstKeys[listed[h + 1]],
                            firstKeys[listed[h + 2]], firstKeys[listed[h + 3]]);
    return false;
  }
  // The weights from KeyDistances4's F and F + G of the masks' bits up to the
  // sample's frame and past it.
  [[gnu::always_inline]] POSE_KERNEL_AVX2 __m256 Weights(__m256i before, __m256i after) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i prevBits = _mm256_or_si256(before, _mm256_set1_epi32(int(0x80000000u)));
    const __m256i lowest = _mm256_and_si256(prevBits, _mm256_sub_epi32(zero, prevBits));
    const __m256i nextBits = _mm256_or_si256(after, past);
    const __m256i highest = _mm256_andnot_si256(_mm256_srli_epi32(nextBits, 1), nextBits);
    const __m256i ep = BitExponent8(lowest);
    const __m256i eq = _mm256_or_si256(
        BitExponent8(highest), _mm256_and_si256(_mm256_cmpeq_epi32(nextBits, zero), noNext));
    const __m256i F = _mm256_add_epi32(ep, fromI);
    const __m256i FG = _mm256_sub_epi32(ep, eq);
    return _mm256_div_ps(_mm256_add_ps(_mm256_cvtepi32_ps(F), frac), _mm256_cvtepi32_ps(FG));
  }
  // The weights of Lanes' entries alone, for keys read from a frame row whose
  // frame distances F and F + G (a byte a channel, `lanes` of each) are at
  // `spans`: eight channels in a row take theirs from there, true.
  [[gnu::always_inline]] POSE_KERNEL_AVX2 bool RowWeights(const uint8_t* listed, uint32_t left,
                                                          const uint8_t* spans, uint32_t lanes,
                                                          __m256* t) const {
    uint64_t bytes;
    memcpy(&bytes, listed, 8);
    const uint64_t c0 = bytes & 0xFF;
    if (left >= 8 && c0 <= 248 && bytes == 0x0706050403020100ull + 0x0101010101010101ull * c0) {
      const __m256i F =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(spans + c0)));
      const __m256i FG = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(spans + lanes + c0)));
      *t = _mm256_div_ps(_mm256_add_ps(_mm256_cvtepi32_ps(F), frac), _mm256_cvtepi32_ps(FG));
      return true;
    }
    __m256i ch, m;
    Lanes<false>(listed, left, &ch, &m, nullptr);
    *t = Weights(_mm256_and_si256(m, topI), _mm256_andnot_si256(topI, m));
    return false;
  }
  // The weights and the previous and next keys' offsets of Lanes' entries.
  [[gnu::always_inline]] POSE_KERNEL_AVX2 void operator()(const uint8_t* listed, uint32_t left,
                                                          __m256* t, __m256i* prev,
                                                          __m256i* next) const {
    const __m256i zero = _mm256_setzero_si256();
    __m256i ch, m, first;
    Lanes<true>(listed, left, &ch, &m, &first);
    const __m256i before = _mm256_and_si256(m, topI), after = _mm256_andnot_si256(topI, m);
    const __m256i nb = PopCount8(before);
    *t = Weights(before, after);
    // Offsets from the key section: the keys around the sample, or the
    // channel's start or end value where it has none on that side.
    const __m256i at = Times6x8(_mm256_add_epi32(first, nb));
    const __m256i own = Times6x8(ch);
    *prev = _mm256_blendv_epi8(_mm256_sub_epi32(at, _mm256_set1_epi32(6)),
                               _mm256_add_epi32(toStart, own), _mm256_cmpeq_epi32(nb, zero));
    *next = _mm256_blendv_epi8(at, _mm256_add_epi32(toEnd, own), _mm256_cmpeq_epi32(after, zero));
  }
};

// Whether the eight bytes at `p` count up by one.
inline bool RunOfEight(const uint8_t* p) {
  uint64_t bytes;
  memcpy(&bytes, p, 8);
  const uint64_t first = bytes & 0xFF;
  return first <= 248 && bytes == 0x0706050403020100ull + 0x0101010101010101ull * first;
}

// The values at `v` of the listed channels, the upper four from listed[h] on.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 ListedLanes8(const float* v,
                                                                   const uint8_t* listed,
                                                                   uint32_t h) {
  return _mm256_setr_ps(v[listed[0]], v[listed[1]], v[listed[2]], v[listed[3]], v[listed[h]],
                        v[listed[h + 1]], v[listed[h + 2]], v[listed[h + 3]]);
}

// DecodeListedIndexed's smallest-three rotations eight channels at a time, the
// key search too, the keys read through ListedSearch8's offsets. With kRows
// each channel's values come decoded from the sample's frame row instead: the
// values the offsets find, decoded as here, so the same bits.
template <bool kRows>
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void DecodeListedRotations8(
    const KindSections& S, JointTransform* joints, const Sample& s, const uint8_t* channel,
    const uint8_t* target, uint32_t count, const IndexedLanes& lanes, uint32_t rowBytes) {
  float* const base = Target(joints, kRot, 0);
  constexpr uint32_t kStride = sizeof(JointTransform) / sizeof(float);
  const ListedSearch8 search(S, s, lanes);
  const float* const values = reinterpret_cast<const float*>(lanes.row);
  const uint32_t rowLanes = rowBytes / RowLaneBytes(kRot);
  const uint8_t* const spans = lanes.row + 36 * rowLanes;
  for (uint32_t i = 0; i < count; i += 8) {
    __m256 t, arcs = _mm256_setzero_ps();
    __m256 a[4], b[4], r[4];
    bool run = false;
    if constexpr (kRows) {
      // The row's parts, each `rowLanes` floats: k the previous values'
      // component k, 4 + k the next values', 8 the arcs.
      if (search.RowWeights(channel + i, count - i, spans, rowLanes, &t)) {
        run = true;
        const float* const p = values + channel[i];
        for (uint32_t k = 0; k < 4; ++k) {
          a[k] = _mm256_loadu_ps(p + rowLanes * k);
          b[k] = _mm256_loadu_ps(p + rowLanes * (4 + k));
        }
        arcs = _mm256_loadu_ps(p + rowLanes * 8);
      } else {
        const uint32_t h = count - i > 4 ? 4 : 0;
        for (uint32_t k = 0; k < 4; ++k) {
          a[k] = ListedLanes8(values + rowLanes * k, channel + i, h);
          b[k] = ListedLanes8(values + rowLanes * (4 + k), channel + i, h);
        }
        arcs = ListedLanes8(values + rowLanes * 8, channel + i, h);
      }
    } else {
      __m256i prev, next, x0, x1, y0, y1;
      search(channel + i, count - i, &t, &prev, &next);
      LoadSmallest3x8(S.keys, prev, &x0, &x1);
      LoadSmallest3x8(S.keys, next, &y0, &y1);
      Smallest3x8(x0, x1, a);
      Smallest3x8(y0, y1, b);
    }
    if constexpr (kRows) SlerpKeptArcX8(a, b, t, arcs, r);
    else SlerpX8(a, b, t, r);
    // Four by four transposed within each half: register l holds channel l
    // below and channel l + 4 above.
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 c[4] = {_mm256_shuffle_ps(t0, t1, 0x44), _mm256_shuffle_ps(t0, t1, 0xEE),
                         _mm256_shuffle_ps(t2, t3, 0x44), _mm256_shuffle_ps(t2, t3, 0xEE)};
    if (run && RunOfEight(target + i)) {
      float* const out = base + kStride * target[i];
      for (uint32_t l = 0; l < 4; ++l)
        _mm_storeu_ps(out + kStride * l, _mm256_castps256_ps128(c[l]));
      for (uint32_t l = 0; l < 4; ++l)
        _mm_storeu_ps(out + kStride * (l + 4), _mm256_extractf128_ps(c[l], 1));
      continue;
    }
    if (count - i >= 8) {
      uint8_t at[8];
      memcpy(at, target + i, sizeof(at));
      // In list order, as the tail's loop stores.
      for (uint32_t l = 0; l < 4; ++l)
        _mm_storeu_ps(base + kStride * at[l], _mm256_castps256_ps128(c[l]));
      for (uint32_t l = 0; l < 4; ++l)
        _mm_storeu_ps(base + kStride * at[l + 4], _mm256_extractf128_ps(c[l], 1));
      continue;
    }
    for (uint32_t l = 0; l < count - i; ++l)
      _mm_storeu_ps(base + kStride * target[i + l],
                    l < 4 ? _mm256_castps256_ps128(c[l]) : _mm256_extractf128_ps(c[l - 4], 1));
  }
}

// HalfToFloat4 in both halves.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 HalfToFloat8(__m256i high) {
  const __m256i moved =
      _mm256_and_si256(_mm256_srai_epi32(high, 3), _mm256_set1_epi32(int(0x8FFFFFFFu)));
  const __m256i bias = _mm256_setr_epi32(0x38000000, 0x38000000, 0x38000000, 0, 0x38000000,
                                         0x38000000, 0x38000000, 0);
  return _mm256_castsi256_ps(_mm256_add_epi32(moved, bias));
}

// Channels l and l + 1 blended from their half-float keys at offsets p and q
// from the key section: LoadHalfVec3x4's reads and Lerp4's operations, a
// channel's two keys a half.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 LerpHalfPairs(const uint8_t* keys,
                                                                    const int32_t* p,
                                                                    const int32_t* q, uint32_t l,
                                                                    __m256 t) {
  const __m128i lo =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(keys + p[l])),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(keys + q[l])));
  const __m128i hi =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(keys + p[l + 1])),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(keys + q[l + 1])));
  const __m256i x = _mm256_and_si256(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1),
                                     _mm256_set1_epi64x(0xFFFFFFFFFFFFll));
  const __m256i zero = _mm256_setzero_si256();
  const __m256 a = HalfToFloat8(_mm256_unpacklo_epi16(zero, x));
  const __m256 b = HalfToFloat8(_mm256_unpackhi_epi16(zero, x));
  const __m256 w =
      _mm256_permutevar8x32_ps(t, _mm256_setr_epi32(int(l), int(l), int(l), int(l), int(l + 1),
                                                    int(l + 1), int(l + 1), int(l + 1)));
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
}

// DecodeListedIndexed's half-float vectors eight channels at a time, without
// the pairs a cache holds: most steps of a densely keyed clip leave most pairs,
// and the wide search costs about what a held pair's blend does. Each key read
// as LoadHalfVec3x4 reads it, a channel's two keys a register, so the same bits.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void DecodeListedHalves8(
    int kind, const KindSections& S, JointTransform* joints, const Sample& s,
    const uint8_t* channel, const uint8_t* target, uint32_t count, const IndexedLanes& lanes) {
  float* const base = Target(joints, kind, 0);
  constexpr uint32_t kStride = sizeof(JointTransform) / sizeof(float);
  const ListedSearch8 search(S, s, lanes);
  const uint8_t* const keys = S.keys;
  for (uint32_t i = 0; i < count; i += 8) {
    __m256 t;
    __m256i prev, next;
    search(channel + i, count - i, &t, &prev, &next);
    alignas(32) int32_t p[8], q[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), prev);
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), next);
    if (count - i >= 8) {
      uint8_t at[8];
      memcpy(at, target + i, sizeof(at));
      for (uint32_t l = 0; l < 8; l += 2) {
        const __m256 r = LerpHalfPairs(keys, p, q, l, t);
        _mm_storeu_ps(base + kStride * at[l], _mm256_castps256_ps128(r));
        _mm_storeu_ps(base + kStride * at[l + 1], _mm256_extractf128_ps(r, 1));
      }
      continue;
    }
    for (uint32_t l = 0; l < count - i; l += 2) {
      const __m256 r = LerpHalfPairs(keys, p, q, l, t);
      _mm_storeu_ps(base + kStride * target[i + l], _mm256_castps256_ps128(r));
      if (l + 1 < count - i)
        _mm_storeu_ps(base + kStride * target[i + l + 1], _mm256_extractf128_ps(r, 1));
    }
  }
}

// DecodeListedHalves8 with each channel's values decoded in the sample's frame
// row: the keys the search's offsets find, converted and subtracted as there,
// and blended with the same operations, so the same bits (the fourth lane
// 0 + 0 t as well).
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void DecodeRowHalves8(
    int kind, const KindSections& S, JointTransform* joints, const Sample& s,
    const uint8_t* channel, const uint8_t* target, uint32_t count, const IndexedLanes& lanes,
    uint32_t rowBytes) {
  float* const base = Target(joints, kind, 0);
  constexpr uint32_t kStride = sizeof(JointTransform) / sizeof(float);
  const ListedSearch8 search(S, s, lanes);
  const float* const values = reinterpret_cast<const float*>(lanes.row);
  const uint32_t rowLanes = rowBytes / RowLaneBytes(kind);
  const uint8_t* const spans = lanes.row + 24 * rowLanes;
  const __m256 zero = _mm256_setzero_ps();
  for (uint32_t i = 0; i < count; i += 8) {
    __m256 t, r[4];
    const uint8_t* const listed = channel + i;
    // The row's parts, each `rowLanes` floats: k the previous values'
    // component k, 3 + k the steps'.
    const bool run = search.RowWeights(listed, count - i, spans, rowLanes, &t);
    if (run) {
      const float* const p = values + listed[0];
      for (uint32_t k = 0; k < 3; ++k)
        r[k] = _mm256_add_ps(_mm256_loadu_ps(p + rowLanes * k),
                             _mm256_mul_ps(_mm256_loadu_ps(p + rowLanes * (3 + k)), t));
    } else {
      const uint32_t h = count - i > 4 ? 4 : 0;
      for (uint32_t k = 0; k < 3; ++k)
        r[k] =
            _mm256_add_ps(ListedLanes8(values + rowLanes * k, listed, h),
                          _mm256_mul_ps(ListedLanes8(values + rowLanes * (3 + k), listed, h), t));
    }
    r[3] = _mm256_add_ps(zero, _mm256_mul_ps(zero, t));
    // Register l holds channel l below and channel l + 4 above.
    pose_kernels::Transpose4x2(r[0], r[1], r[2], r[3]);
    // Eight channels and targets in a row, as a whole pose's list has them:
    // stored at fixed steps.
    if (run && RunOfEight(target + i)) {
      float* const out = base + kStride * target[i];
      for (uint32_t l = 0; l < 4; ++l) {
        _mm_storeu_ps(out + kStride * l, _mm256_castps256_ps128(r[l]));
        _mm_storeu_ps(out + kStride * (l + 4), _mm256_extractf128_ps(r[l], 1));
      }
      continue;
    }
    if (count - i >= 8) {
      uint8_t at[8];
      memcpy(at, target + i, sizeof(at));
      for (uint32_t l = 0; l < 4; ++l) {
        _mm_storeu_ps(base + kStride * at[l], _mm256_castps256_ps128(r[l]));
        _mm_storeu_ps(base + kStride * at[l + 4], _mm256_extractf128_ps(r[l], 1));
      }
      continue;
    }
    for (uint32_t l = 0; l < count - i; ++l)
      _mm_storeu_ps(base + kStride * target[i + l],
                    l < 4 ? _mm256_castps256_ps128(r[l]) : _mm256_extractf128_ps(r[l - 4], 1));
  }
}

// BlendCachedPairs of eight entries a round while eight are listed, two a
// register, each half with the four-lane blend's operations: the weights'
// division once for eight, the same bits. Answers where it stopped.
template <bool kHalf>
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline uint32_t BlendCachedPairs8(
    const CompressedKeyCache::Kind& K, float* base, const Sample& s) {
  constexpr uint32_t kStride = sizeof(JointTransform) / sizeof(float);
  const CachedPair* const pairs = K.pairs;
  const uint8_t* const halves = K.halves;
  const uint8_t* const target = K.target;
  const uint32_t count = K.count;
  const __m256i i8 = _mm256_set1_epi32(int(s.i));
  const __m256 frac = _mm256_set1_ps(s.frac);
  uint32_t g = 0;
  for (; g + 8 <= count; g += 8) {
    const __m256i p =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(K.from + g)));
    const __m256i q =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(K.to + g)));
    const __m256 num = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(i8, p)), frac);
    const __m256 t = _mm256_div_ps(num, _mm256_cvtepi32_ps(_mm256_sub_epi32(q, p)));
    uint8_t at[8];
    memcpy(at, target + g, sizeof(at));
    for (uint32_t l = 0; l < 8; l += 2) {
      __m256 a, d;
      if constexpr (kHalf) {
        // Each key's halves into the top of three lanes, the fourth cleared.
        // Formed here only: the pairs of a kind without halves are null.
        const uint8_t* const pair = halves + kHalfPairBytes * (g + l);
        const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair));
        const __m128i upper =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair + kHalfPairBytes));
        const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(lower), upper, 1);
        const __m256i prev =
            _mm256_setr_epi8(-1, -1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, 0, 1,
                             -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, -1, -1);
        const __m256i next =
            _mm256_setr_epi8(-1, -1, 6, 7, -1, -1, 8, 9, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, 6,
                             7, -1, -1, 8, 9, -1, -1, 10, 11, -1, -1, -1, -1);
        a = HalfToFloat8(_mm256_shuffle_epi8(x, prev));
        d = _mm256_sub_ps(HalfToFloat8(_mm256_shuffle_epi8(x, next)), a);
      } else {
        const __m256 e0 = _mm256_loadu_ps(pairs[g + l].a), e1 = _mm256_loadu_ps(pairs[g + l + 1].a);
        a = _mm256_permute2f128_ps(e0, e1, 0x20);
        d = _mm256_permute2f128_ps(e0, e1, 0x31);
      }
      const __m256 w =
          _mm256_permutevar8x32_ps(t, _mm256_setr_epi32(int(l), int(l), int(l), int(l), int(l + 1),
                                                        int(l + 1), int(l + 1), int(l + 1)));
      const __m256 r = _mm256_add_ps(a, _mm256_mul_ps(d, w));
      _mm_storeu_ps(base + kStride * at[l], _mm256_castps256_ps128(r));
      _mm_storeu_ps(base + kStride * at[l + 1], _mm256_extractf128_ps(r, 1));
    }
  }
  return g;
}

void DecodeCachedKindBaseline(CompressedKeyCache::Kind& K, const CompressedKeyIndex& index,
                              int kind, const KindSections& S, const IndexedLanes& lanes,
                              JointTransform* joints, const Sample& s) {
  DecodeCachedKind(K, index, kind, S, lanes, joints, s);
}
POSE_KERNEL_AVX2 void DecodeCachedKindAvx2(CompressedKeyCache::Kind& K,
                                           const CompressedKeyIndex& index, int kind,
                                           const KindSections& S, const IndexedLanes& lanes,
                                           JointTransform* joints, const Sample& s) {
  // The eight-lane rotations read the boundary values at 32-bit offsets from
  // the keys, which fit whenever they share the clip's block.
  auto near = [&S](const uint8_t* p) { return p - S.keys == int32_t(p - S.keys); };
  if (lanes.row && kind == kRot) {
    DecodeListedRotations8<true>(S, joints, s, K.channel, K.target, K.count, lanes,
                                 index.rowBytes[kind]);
  } else if (lanes.row) {
    DecodeRowHalves8(kind, S, joints, s, K.channel, K.target, K.count, lanes, index.rowBytes[kind]);
  } else if (kind == kRot && near(S.start) && near(S.end)) {
    DecodeListedRotations8<false>(S, joints, s, K.channel, K.target, K.count, lanes, 0);
  } else if (kind != kRot && index.layout.enc[kind] == Anim::kACT_Half && near(S.start) &&
             near(S.end)) {
    DecodeListedHalves8(kind, S, joints, s, K.channel, K.target, K.count, lanes);
  } else if (kind != kRot) {
    float* const base = Target(joints, kind, 0);
    if (index.layout.enc[kind] == Anim::kACT_Half) {
      RefreshCachedPairs<6>(K, S, lanes, s);
      BlendCachedPairs<true>(K, base, s, BlendCachedPairs8<true>(K, base, s));
    } else {
      RefreshCachedPairs<12>(K, S, lanes, s);
      BlendCachedPairs<false>(K, base, s, BlendCachedPairs8<false>(K, base, s));
    }
  } else {
    DecodeCachedKind(K, index, kind, S, lanes, joints, s);
  }
}

// The kind's wanted channels decoded through the cache; false when the cache
// does not hold the kind.
bool DecodeCached(CompressedKeyCache& cache, const CompressedKeyIndex& index, int kind,
                  const KindSections& S, const IndexedLanes& lanes, JointTransform* joints,
                  uint32_t last, const Sample& s, const uint64_t* wanted) {
  CompressedKeyCache::Kind& K = cache.kinds[kind];
  if (K.entries == 0) return false;
  ListCached(K, index, kind, last, wanted);
  if (pose_kernels::UseAvx2()) DecodeCachedKindAvx2(K, index, kind, S, lanes, joints, s);
  else DecodeCachedKindBaseline(K, index, kind, S, lanes, joints, s);
  return true;
}

}  // namespace

void FreeKeyIndex(CompressedKeyIndex* index) {
  if (!index) return;
  if (index->rowsAt) MemoryManager::Instance().Free(index->rowsAt);
  index->~CompressedKeyIndex();
  MemoryManager::Instance().Free(index);
}

CompressedKeyCache* CreateKeyCache(const CompressedSkeletalAnimation& clip) {
  const CompressedKeyIndex* index = clip.KeyIndex();
  if (!index) return nullptr;
  const Layout& L = index->layout;
  uint32_t entries[kTrans + 1] = {};
  size_t bytes = RoundUpToMultiple(uint32_t(sizeof(CompressedKeyCache)), 16u);
  for (int k = kRot; k <= kTrans; ++k) {
    const uint32_t n = CachedKind(L, k) ? RoundUpToMultiple(uint32_t(L.animCount[k]), 4u) : 0u;
    // Longer lists than a listing holds take the decode without the cache.
    if (n == 0 || n > WantedChannels::kMax) continue;
    entries[k] = n;
    const size_t pairs = L.enc[k] == Anim::kACT_Half
                             ? RoundUpToMultiple(uint32_t(kHalfPairBytes * n + kHalfPairSpare), 16u)
                             : sizeof(CachedPair) * n;
    bytes += (k == kRot ? 0 : pairs + 2 * RoundUpToMultiple(n, 16u)) +
             RoundUpToMultiple(2 * (n + 8), 16u);
  }
  void* memory = MemoryManager::Instance().Alloc(bytes, 16, kMem_AnimRuntime);
  if (!memory) return nullptr;
  auto* cache = new (memory) CompressedKeyCache;
  cache->header = clip.Header();
  uint8_t* at =
      static_cast<uint8_t*>(memory) + RoundUpToMultiple(uint32_t(sizeof(CompressedKeyCache)), 16u);
  for (int k = kRot; k <= kTrans; ++k) {
    CompressedKeyCache::Kind& K = cache->kinds[k];
    K.entries = entries[k];
    if (!K.entries) continue;
    if (k != kRot) {
      if (L.enc[k] == Anim::kACT_Half) {
        const uint32_t pairs =
            RoundUpToMultiple(uint32_t(kHalfPairBytes * K.entries + kHalfPairSpare), 16u);
        K.halves = at;
        memset(at, 0, pairs);
        at += pairs;
      } else {
        K.pairs = new (at) CachedPair[K.entries]();
        at += sizeof(CachedPair) * K.entries;
      }
      K.from = at;
      K.to = at + RoundUpToMultiple(K.entries, 16u);
      at += 2 * RoundUpToMultiple(K.entries, 16u);
    }
    K.channel = at;
    K.target = at + K.entries + 8;
    at += RoundUpToMultiple(2 * (K.entries + 8), 16u);
  }
  return cache;
}

void FreeKeyCache(CompressedKeyCache* cache) {
  if (!cache) return;
  cache->~CompressedKeyCache();
  MemoryManager::Instance().Free(cache);
}

// --- public helpers ---

float FastHalfToFloat(uint16_t h) {
  const uint32_t bits = (uint32_t(h & 0x8000) << 16) | ((uint32_t(h & 0x7C00) + 0x1C000) << 13) |
                        (uint32_t(h & 0x03FF) << 13);
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

quat FromSmallest3_48(const uint8_t* b) {
  const uint64_t x = uint64_t(b[0]) << 40 | uint64_t(b[1]) << 32 | uint64_t(b[2]) << 24 |
                     uint64_t(b[3]) << 16 | uint64_t(b[4]) << 8 | uint64_t(b[5]);
  quat q;
  quat::Unpack48(x, q);
  return q;
}

quat FastSlerp(const quat& a, const quat& b, float t) {
  __m128 va[4], vb[4], r[4];
  const float fa[4] = {a.x, a.y, a.z, a.w}, fb[4] = {b.x, b.y, b.z, b.w};
  for (int k = 0; k < 4; ++k) va[k] = _mm_set1_ps(fa[k]), vb[k] = _mm_set1_ps(fb[k]);
  FastSlerp4(va, vb, _mm_set1_ps(t), r);
  return {_mm_cvtss_f32(r[0]), _mm_cvtss_f32(r[1]), _mm_cvtss_f32(r[2]), _mm_cvtss_f32(r[3])};
}

uint32_t FindBlockForFrame(const uint8_t* header, float frame) {
  return FindBlock(Layout(header), frame);
}

void SampleCompressed(JointTransform* joints, float* floats, uint8_t jointCount, uint8_t floatCount,
                      float time, const uint8_t* hint, const uint8_t* header,
                      const uint64_t* wanted, const CompressedKeyIndex* index,
                      CompressedKeyCache* cache) {
  if (!joints || !jointCount) joints = nullptr;
  if (!floats || !floatCount) floats = nullptr;
  if (!joints && !floats) return;
  // An index built from this header holds the header already read.
  if (index && index->layout.base != header) index = nullptr;
  std::optional<Layout> read;
  const Layout& L = index ? index->layout : read.emplace(header);
  const uint8_t* blockAddr;
  Sample s;
  Locate(L, time, hint, blockAddr, s);
  // The index serves the block it was built from, when the sample reads that block.
  const bool indexedBlock = index && blockAddr == L.Block(s.block);
  std::optional<BlockSections> readSections;
  const BlockSections& S =
      indexedBlock ? index->Sections()[s.block]
                   : readSections.emplace(BlockView(blockAddr), BlockView(NextBlock(blockAddr)));
  IndexedLanes indexed[kKindCount];
  const bool useIndex = indexedBlock && s.n <= kNarrowFrames;
  if (useIndex) {
    const uint8_t* data = index->Data() + uint64_t(index->stride) * s.block;
    for (int k = 0; k < kKindCount; ++k)
      indexed[k] = {reinterpret_cast<const uint32_t*>(data + index->masksAt[k]),
                    reinterpret_cast<const uint32_t*>(data + index->firstsAt[k]),
                    index->Row(k, s.block, s.i)};
  }
  if (joints) {
    const uint32_t last = jointCount - 1u;
    for (int kind : {kRot, kScale, kTrans}) {
      if (!Decoded(kind, L.enc[kind]) || L.constCount[kind] + L.animCount[kind] == 0) continue;
      const IndexedLanes* lanes = useIndex ? &indexed[kind] : nullptr;
      DecodeConstantJoints(L, kind, joints, last);
      if (cache && lanes && cache->header == header &&
          DecodeCached(*cache, *index, kind, S.kind[kind], *lanes, joints, last, s, wanted))
        continue;
      if (wanted && !(index && WantsAll(*index, kind, wanted)))
        DecodeWanted(L, kind, S.kind[kind], joints, last, s, wanted, lanes, index);
      else DecodeAnimatedJoints(L, kind, S.kind[kind], joints, last, s, lanes);
    }
  }
  if (floats && Decoded(kFloatKind, L.enc[kFloatKind]) &&
      L.constCount[kFloatKind] + L.animCount[kFloatKind]) {
    const uint32_t last = floatCount - 1u;
    DecodeConstantFloats(L, floats, last);
    DecodeAnimatedFloats(L, S.kind[kFloatKind], floats, last, s,
                         useIndex ? &indexed[kFloatKind] : nullptr);
  }
}

namespace {

// What a root sample reads of the header: the frame and block tables, without
// the channel lists a Layout also reads.
struct RootTimes {
  const uint8_t* base;
  float fps;
  uint16_t entries;
  const uint8_t* blockTable;
  const uint8_t* frameTable;
  explicit RootTimes(const uint8_t* h)
      : base(h),
        fps(F32(h + kFps)),
        entries(U16(h + kFrameEntries)),
        blockTable(h + kBlockTable + 4 + U32(h + kBlockTable)),
        frameTable(h + kFrameTable + U32(h + kFrameTable)) {}
  uint16_t First(uint32_t k) const { return U16(frameTable + 4 * k); }
  uint16_t Inner(uint32_t k) const { return U16(frameTable + 4 * k + 2); }
  const uint8_t* Block(uint32_t k) const { return base + U32(blockTable + 8 * k); }
};

// A time block's root sections, at the offsets BlockView finds them.
struct RootSections {
  const uint8_t *rotStart, *transStart, *rotMask, *transMask, *rotKeys, *transKeys;
  explicit RootSections(const uint8_t* b) {
    const uint8_t* p = b + U16(b + 34);
    rotStart = p + U16(b) + U16(b + 2) + U16(b + 4) + U16(b + 6);
    transStart = rotStart + b[8];
    rotMask = transStart + b[9] + U16(b + 10) + U16(b + 12) + U16(b + 14) + U16(b + 16);
    transMask = rotMask + b[18];
    rotKeys = transMask + b[19] + U16(b + 20) + U16(b + 22) + U16(b + 24) + U16(b + 26);
    transKeys = rotKeys + U16(b + 28);
  }
};

}  // namespace

void SampleCompressedRoot(JointTransform& out, float time, const uint8_t* hint,
                          const uint8_t* header) {
  out = JointTransform::kIdentity;
  const uint16_t flags = U16(header + kFlags);
  const bool rot = (flags & kFlagRootRotation) && header[kRootEncodings] == 0;
  const bool trans = (flags & kFlagRootTranslation) && header[kRootEncodings + 1] == 0;
  if (!rot && !trans) return;
  const RootTimes L(header);
  const uint8_t* blockAddr;
  Sample s;
  Locate(L, time, hint, blockAddr, s);
  const RootSections B(blockAddr);
  const RootSections E(NextBlock(blockAddr));
  if (rot) {
    const KeyPair k = FindKeys(ChannelMask(B.rotMask, 0, s.n), s.i, s.frac, s.n);
    quat a, b;
    memcpy(&a, k.before ? B.rotKeys + 16 * (k.before - 1) : B.rotStart, 16);
    memcpy(&b, k.before < k.total ? B.rotKeys + 16 * k.before : E.rotStart, 16);
    quat::Slerp(out.rotation, a, b, k.T());
  }
  if (trans) {
    const KeyPair k = FindKeys(ChannelMask(B.transMask, 0, s.n), s.i, s.frac, s.n);
    float a[3], b[3];
    memcpy(a, k.before ? B.transKeys + 12 * (k.before - 1) : B.transStart, 12);
    memcpy(b, k.before < k.total ? B.transKeys + 12 * k.before : E.transStart, 12);
    for (int c = 0; c < 3; ++c) out.translation[c] = a[c] + (b[c] - a[c]) * k.T();
  }
}

// --- the check at load ---

namespace {

struct Checker {
  const uint8_t* base;
  uint64_t size;
  const char* file;

  bool Refuse(const char* section, const char* what, uint64_t value) const {
    LOG_ERROR(kLogCh_Anim, "Compressed clip \"%s\": %s: %s %llu", file, section, what,
              (unsigned long long)value);
    return false;
  }
  // [p, p + n) inside the buffer.
  bool Inside(const uint8_t* p, uint64_t n) const {
    return p >= base && uint64_t(p - base) <= size && n <= size - uint64_t(p - base);
  }
  // A mask section of `bits` bits at p: the word holding its last bit and the two
  // after it lie inside the buffer and its spare bytes.
  bool MaskFits(const uint8_t* p, uint64_t bits) const {
    if (bits == 0) return true;
    const uintptr_t s = reinterpret_cast<uintptr_t>(p);
    const uint8_t* wordBase = p - (s & 7);
    const uint64_t lastBit = (s & 7) * 8 + bits - 1;
    const uint8_t* lastWord = wordBase + lastBit / 64 * 8;
    return lastWord >= base && uint64_t(lastWord - base) + 24 <= size + kSpareBytes;
  }
  uint64_t SetBits(const uint8_t* p, uint64_t bits) const {
    uint64_t n = 0;
    for (uint64_t b = 0; b < bits; ++b) n += (p[b / 8] >> (7 - b % 8)) & 1;
    return n;
  }
};

}  // namespace

bool CompressedSkeletalAnimation::Check(const uint8_t* block, uint32_t size, const char* file) {
  Checker C{block, size, file ? file : "clip"};
  if (size <= kIndexLists) return C.Refuse("header", "size too small:", size);
  const uint16_t fixed = U16(block + kFixedSize);
  if (size < fixed) return C.Refuse("header", "buffer shorter than the fixed size", fixed);
  const float duration = F32(block + kDuration), fps = F32(block + kFps);
  if (!std::isfinite(duration) || duration <= 0.0f)
    return C.Refuse("header", "duration is not a positive time, bits", U32(block + kDuration));
  if (!std::isfinite(fps) || fps <= 0.0f)
    return C.Refuse("header", "frames per second not positive, bits", U32(block + kFps));
  const Layout L(block);
  if (L.jointCount > 255) return C.Refuse("header", "joint count", L.jointCount);
  if (L.floatCount > 255) return C.Refuse("header", "float channel count", L.floatCount);
  if (L.entries < 2) return C.Refuse("frame table", "entry count", L.entries);
  // Channel lists, padding entries included, name only real or scratch targets.
  if (!C.Inside(block + kIndexLists, uint64_t(L.indexEnd - block) - kIndexLists))
    return C.Refuse("index lists", "run past the buffer at", uint64_t(L.indexEnd - block));
  // A target of 256 would lie past the callers' bitsets of wanted joints.
  const uint32_t jointLimit = std::min(RoundUpToMultiple(L.jointCount, 8) + 1, 256u),
                 floatLimit = std::min(RoundUpToMultiple(L.floatCount, 4) + 1, 256u);
  static const char* const kKindNames[] = {"rotations", "scales", "translations", "floats"};
  for (int k = 0; k < kKindCount; ++k) {
    const uint32_t limit = k == kFloatKind ? floatLimit : jointLimit;
    for (int animated = 0; animated < 2; ++animated) {
      const uint8_t* list = animated ? L.animIndex[k] : L.constIndex[k];
      const uint32_t n = RoundUpToMultiple(animated ? L.animCount[k] : L.constCount[k],
                                           kListPad[animated * 4 + k]);
      for (uint32_t e = 0; e < n; ++e)
        if (U16(list + 2 * e) >= limit)
          return C.Refuse(kKindNames[k], "index entry", U16(list + 2 * e));
    }
    if (!Decoded(k, L.enc[k])) continue;
    const uint32_t constValues =
        k == kFloatKind || (k == kRot && L.enc[k] == Anim::kACT_Smallest3_48)
            ? L.constCount[k]
            : RoundUpToMultiple(L.constCount[k], 4);
    if (!C.Inside(L.constValues[k], uint64_t(constValues) * ValueSize(k, L.enc[k])))
      return C.Refuse(kKindNames[k], "constant values past the buffer at offset",
                      uint64_t(L.constValues[k] - block));
  }
  if (!C.Inside(L.blockTable, 8ull * L.entries))
    return C.Refuse("block table", "past the buffer at offset", uint64_t(L.blockTable - block));
  if (!C.Inside(L.frameTable, 4ull * L.entries))
    return C.Refuse("frame table", "past the buffer at offset", uint64_t(L.frameTable - block));
  if (L.First(0) != 0) return C.Refuse("frame table", "first frame of block 0 is", L.First(0));
  for (uint32_t k = 0; k < L.entries; ++k) {
    if (L.Inner(k) > kMaxInnerFrames)
      return C.Refuse("frame table", "inner frame count above 63:", L.Inner(k));
    if (k + 1 < L.entries && uint32_t(L.First(k + 1)) != uint32_t(L.First(k)) + L.Inner(k) + 1)
      return C.Refuse("frame table", "first frame does not follow, block", k + 1);
  }
  const bool rootRot = (L.flags & kFlagRootRotation) && L.rootRotEnc == 0;
  const bool rootTrans = (L.flags & kFlagRootTranslation) && L.rootTransEnc == 0;
  for (uint32_t k = 0; k < L.entries; ++k) {
    const uint32_t offset = U32(L.blockTable + 8 * k);
    if (offset > size || !C.Inside(block + offset, kBlockHeaderSize))
      return C.Refuse("block table", "block offset past the buffer:", offset);
  }
  for (uint32_t k = 0; k < L.entries; ++k) {
    const uint32_t offset = U32(L.blockTable + 8 * k);
    const uint8_t* b = block + offset;
    if (U16(b + 34) < kBlockHeaderSize)
      return C.Refuse("block", "data offset inside the block header:", U16(b + 34));
    const BlockView V(b);
    if (!C.Inside(V.start[0], uint64_t(V.end - V.start[0])))
      return C.Refuse("block", "sections past the buffer, block", k);
    // Every block, the end block too, holds start values for every channel.
    for (int kind = 0; kind < kKindCount; ++kind) {
      if (!Decoded(kind, L.enc[kind])) continue;
      const uint32_t n = kind == kRot && L.enc[kind] == Anim::kACT_Smallest3_48
                             ? L.animCount[kind]
                             : RoundUpToMultiple(L.animCount[kind], 4);
      if (V.size[kind] < uint64_t(n) * ValueSize(kind, L.enc[kind]))
        return C.Refuse(kKindNames[kind], "start values shorter than their channels need, block",
                        k);
    }
    if ((rootRot && V.size[4] < 16) || (rootTrans && V.size[5] < 12))
      return C.Refuse("root", "start value missing, block", k);
    if (k + 1 == L.entries) break;
    if (offset + U16(b + 32) != U32(L.blockTable + 8 * (k + 1)))
      return C.Refuse("block", "next-block offset does not name the next block, block", k);
    const uint32_t n = L.Inner(k);
    for (int kind = 0; kind < kKindCount; ++kind) {
      if (!Decoded(kind, L.enc[kind])) continue;
      const uint64_t bits = uint64_t(L.animCount[kind]) * n;
      if (V.size[6 + kind] * 8ull < bits || !C.MaskFits(V.masks[kind], bits))
        return C.Refuse(kKindNames[kind], "masks shorter than their channels need, block", k);
      const uint64_t keys = C.SetBits(V.masks[kind], bits);
      if (V.size[12 + kind] < keys * ValueSize(kind, L.enc[kind]))
        return C.Refuse(kKindNames[kind], "keys shorter than the mask bits need, block", k);
    }
    const bool roots[2] = {rootRot, rootTrans};
    for (int r = 0; r < 2; ++r) {
      if (!roots[r]) continue;
      if (V.size[10 + r] * 8ull < n || !C.MaskFits(r ? V.rootTransMask : V.rootRotMask, n))
        return C.Refuse("root", "mask shorter than the block's frames, block", k);
      const uint64_t keys = C.SetBits(r ? V.rootTransMask : V.rootRotMask, n);
      if (V.size[16 + r] < keys * (r ? 12 : 16))
        return C.Refuse("root", "keys shorter than the mask bits need, block", k);
    }
  }
  return true;
}

// --- the clip ---

CompressedSkeletalAnimation::CompressedSkeletalAnimation(uint8_t* block, uint32_t size)
    : SkeletalAnimation(kAnimKind_Compressed),
      m_block(block),
      m_size(size),
      m_keyIndex(BuildKeyIndex(block)) {
  // The decoders stop at the first target past the last asked for, so only
  // lists of rising targets are sure to write every target up to it.
  const Layout L(block);
  m_noScales = L.constCount[kScale] == 0 && L.animCount[kScale] == 0;
  uint64_t kinds[2][4] = {};
  for (int k : {kRot, kTrans}) {
    if (!Decoded(k, L.enc[k])) return;
    uint64_t* bits = kinds[k == kRot ? 0 : 1];
    for (int animated = 0; animated < 2; ++animated) {
      const uint8_t* list = animated ? L.animIndex[k] : L.constIndex[k];
      const uint32_t n = animated ? L.animCount[k] : L.constCount[k];
      for (uint32_t e = 0; e < n; ++e) {
        const uint16_t target = U16(list + 2 * e);
        if (e != 0 && target <= U16(list + 2 * (e - 1))) return;
        if (target < L.jointCount) bits[target >> 6] |= 1ull << (target & 63);
      }
    }
  }
  for (uint32_t w = 0; w < 4; ++w) m_rotTrans[w] = kinds[0][w] & kinds[1][w];
}

CompressedSkeletalAnimation::~CompressedSkeletalAnimation() {
  FreeKeyIndex(m_keyIndex);
  if (m_ownsBlock) anim_buffer::Free(m_block);
}

CompressedSkeletalAnimation* CompressedSkeletalAnimation::Load(const uint8_t* bytes, uint32_t size,
                                                               const char* file) {
  uint8_t* block = anim_buffer::Alloc(size, kSpareBytes, kMem_AnimData);
  if (!block) return nullptr;
  if (size) memcpy(block, bytes, size);
  if (!Check(block, size, file)) {
    anim_buffer::Free(block);
    return nullptr;
  }
  anim_buffer::Adopt(block);
  return new (kMem_AnimData) CompressedSkeletalAnimation(block, size);
}

CompressedSkeletalAnimation* ReadCompressedAnimation(MemFile& data, const char* file) {
  // The clip decodes the read buffer in place: it must be the buffer's start.
  if (data.Tell() != 0) {
    LOG_ERROR(kLogCh_Anim, "Compressed clip \"%s\": data part does not start its buffer", file);
    return nullptr;
  }
  const uint32_t size = uint32_t(data.GetSize());
  if (!CompressedSkeletalAnimation::Check(data.Data(), size, file)) return nullptr;
  data.Seek(size, 0);
  return new (kMem_AnimData) CompressedSkeletalAnimation(data.Data(), size);
}

bool CompressedSkeletalAnimation::HasRootMotion() const {
  return (U16(m_block + kFlags) & (kFlagRootRotation | kFlagRootTranslation)) != 0;
}
uint32_t CompressedSkeletalAnimation::GetJointCount() const { return U16(m_block + kJointCount); }
uint32_t CompressedSkeletalAnimation::GetFloatChannelCount() const {
  return U16(m_block + kFloatCount);
}
float CompressedSkeletalAnimation::GetDuration() const { return F32(m_block + kDuration); }

void CompressedSkeletalAnimation::SamplePose(JointTransform* out, float time,
                                             uint32_t count) const {
  const uint32_t joints = GetJointCount();
  if (count > joints) count = joints;
  if (!count) return;
  // The lists' padding may name targets past the caller's pose.
  JointTransform scratch[kMaxSampleTargets];
  memcpy(static_cast<void*>(scratch), out, sizeof(JointTransform) * count);
  const uint32_t targets = std::min(RoundUpToMultiple(joints, 8) + 1, kMaxSampleTargets);
  for (uint32_t i = count; i < targets; ++i) scratch[i] = JointTransform::kIdentity;
  SampleCompressed(scratch, nullptr, uint8_t(count), 0, time, nullptr, m_block, nullptr,
                   m_keyIndex);
  memcpy(static_cast<void*>(out), scratch, sizeof(JointTransform) * count);
}

void CompressedSkeletalAnimation::SampleFloatChannels(float* out, float time,
                                                      uint32_t count) const {
  const uint32_t channels = GetFloatChannelCount();
  if (count > channels) count = channels;
  if (!count) return;
  float scratch[kMaxSampleTargets] = {};
  memcpy(scratch, out, sizeof(float) * count);
  SampleCompressed(nullptr, scratch, 0, uint8_t(count), time, nullptr, m_block, nullptr,
                   m_keyIndex);
  memcpy(out, scratch, sizeof(float) * count);
}

bool CompressedSkeletalAnimation::SampleRoot(JointTransform& out, float time) const {
  SampleCompressedRoot(out, time, nullptr, m_block);
  return true;
}

bool CompressedSkeletalAnimation::GetSampleMemory(SampleMemoryRange& out, uint32_t) const {
  out = SampleMemoryRange::For(m_block, U16(m_block + kFixedSize));
  return true;
}

bool CompressedSkeletalAnimation::Write(BinaryStreamWriter& header,
                                        BinaryStreamWriter& data) const {
  return SkeletalAnimation::Write(header, data) &&
         data.GetFile()->Write(m_block, m_size) == int32_t(m_size);
}
