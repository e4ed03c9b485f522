#include "scene/QuadChunkBuilder.h"

#include <bit>
#include <cstring>

#include "core/math/Vec.h"

uint32_t QuadEdgeStripOffset(int strip, uint32_t m) {
  static constexpr uint32_t kTimesM[kStripCount] = {0, 1, 3, 5, 6, 6, 6, 6};
  static constexpr uint32_t kPlus[kStripCount] = {0, 0, 0, 0, 0, 1, 5, 3};
  if (strip < 0 || strip >= kStripCount) return 0;
  return kTimesM[strip] * m + kPlus[strip];
}

uint16_t QuadEdgeSample(uint32_t w, const uint16_t* samples, const uint16_t* const* strips,
                        int32_t x, int32_t z) {
  const int32_t W = int32_t(w);
  if (z < 0) {
    if (x < 0) return strips[kStrip_CornerLowLow][0];
    if (x >= W) return strips[kStrip_CornersHighLow][x - W];
    return strips[kStrip_RowAbove][x];
  }
  if (z >= W) {
    if (x < 0) return strips[kStrip_CornersLowHigh][z - W];
    if (x >= W) return strips[kStrip_CornersHighHigh][(z - W) * 2 + (x - W)];
    return strips[kStrip_RowsBelow][(z - W) * W + x];
  }
  if (x < 0) return strips[kStrip_ColumnLeft][z];
  if (x >= W) return strips[kStrip_ColumnsRight][z * 2 + (x & 1)];
  return samples[size_t(z) * w + size_t(x)];
}

namespace {

// One full-resolution sample row of a chunk's window, columns x0 − 1 .. x0 + 65, as
// slot r holding column x0 + r − 1: the tile's (or a strip's) own row for slots 1
// to 64, and the three slots at the window's ends apart, since on a tile side
// they come from the strips.
struct ChunkRow {
  const uint16_t* at;  // at[r] for 1 ≤ r ≤ 64
  uint16_t first;      // r = 0
  uint16_t last[2];    // r = 65, 66
};

inline int32_t ChunkRowSample(const ChunkRow& row, uint32_t r) {
  return r == 0 ? row.first : r >= 65 ? row.last[r - 65] : row.at[r];
}

// The normal's pre-normalised components and squared length of one vertex whose
// centre slot is r, by the sums of the sample rows around it.
struct ChunkNormalSums {
  float nx, nz, d;
};

template <class P, class C, class Q>
inline ChunkNormalSums ChunkSums(P p, C c, Q q, uint32_t x, float k) {
  const int32_t gx = 2 * (c(x + 1) - c(x - 1)) + (p(x + 1) - p(x - 1)) + (q(x + 1) - q(x - 1));
  const int32_t gz = 2 * (q(x) - p(x)) + (q(x - 1) - p(x - 1)) + (q(x + 1) - p(x + 1));
  const float nx = -k * float(gx), nz = -k * float(gz);
  return {nx, nz, nx * nx + 1.0f * 1.0f + nz * nz};
}

// One output row's normals and vertices, in passes over the row that the compiler
// turns into vector code; the vertices at the window's ends, which read the end
// slots, go apart. The sums and the normalisation are vec3::FastNormalize's,
// operation for operation.
template <uint32_t s>
void BuildChunkRow(const ChunkRow& p, const ChunkRow& c, const ChunkRow& q, float k, uint32_t j,
                   QuadTerrainVertex* v, uint16_t& low, uint16_t& high) {
  constexpr uint32_t n = 64 / s, count = n + 1;
  // Vertex i reads slots i·s .. i·s + 2: the first vertex reads slot 0, the last
  // ones slots 65 and 66.
  constexpr uint32_t inner = s == 1 ? n - 2 : n - 1;
  float nx[count], nz[count], d[count], y[count];
  uint32_t bits[count];
  uint16_t at[count];
  {
    const uint16_t *pa = p.at, *ca = c.at, *qa = q.at;
    for (uint32_t i = 1; i <= inner; ++i) {
      const uint32_t x = 1 + i * s;
      const ChunkNormalSums sums = ChunkSums([pa](uint32_t r) { return int32_t(pa[r]); },
                                             [ca](uint32_t r) { return int32_t(ca[r]); },
                                             [qa](uint32_t r) { return int32_t(qa[r]); }, x, k);
      nx[i] = sums.nx;
      nz[i] = sums.nz;
      d[i] = sums.d;
      at[i] = ca[x];
    }
  }
  auto ends = [&](uint32_t i) {
    const uint32_t x = 1 + i * s;
    const ChunkNormalSums sums = ChunkSums([&p](uint32_t r) { return ChunkRowSample(p, r); },
                                           [&c](uint32_t r) { return ChunkRowSample(c, r); },
                                           [&q](uint32_t r) { return ChunkRowSample(q, r); }, x, k);
    nx[i] = sums.nx;
    nz[i] = sums.nz;
    d[i] = sums.d;
    at[i] = uint16_t(ChunkRowSample(c, x));
  };
  ends(0);
  for (uint32_t i = inner + 1; i < count; ++i) ends(i);
  std::memcpy(bits, d, sizeof bits);
  for (uint32_t i = 0; i < count; ++i) bits[i] = 0x5F375A86u - (bits[i] >> 1);
  std::memcpy(y, bits, sizeof y);
  for (uint32_t i = 0; i < count; ++i) {
    float r = y[i];
    r = r * (1.5f - 0.5f * d[i] * r * r);
    r = r * (1.5f - 0.5f * d[i] * r * r);
    y[i] = r;
  }
  uint16_t lo = low, hi = high;
  for (uint32_t i = 0; i < count; ++i) {
    lo = at[i] < lo ? at[i] : lo;
    hi = at[i] > hi ? at[i] : hi;
  }
  low = lo;
  high = hi;
  for (uint32_t i = 0; i < count; ++i) {
    // Column, row, high byte, low byte: one little-endian word.
    static_assert(std::endian::native == std::endian::little);
    const uint32_t head = i | j << 8 | uint32_t(at[i] >> 8) << 16 | uint32_t(at[i] & 0xFF) << 24;
    const float words[4] = {__builtin_bit_cast(float, head), nx[i] * y[i], 1.0f * y[i],
                            nz[i] * y[i]};
    std::memcpy(&v[i], words, sizeof words);
  }
}

// Which sides of the tile a chunk's window reads from the strips; fixed per form so
// each form's rows carry no per-sample side tests.
template <bool kTop, bool kBottom, bool kLeft, bool kRight>
struct ChunkSides {
  static ChunkRow Row(uint32_t w, uint32_t x0, int32_t z, const uint16_t* samples,
                      const uint16_t* const* strips) {
    const int32_t W = int32_t(w);
    // The window's interior columns x0 .. x0 + 63 are inside the tile on every form.
    const uint16_t* source;
    if (kTop && z < 0) source = strips[kStrip_RowAbove] + x0;
    else if (kBottom && z >= W) source = strips[kStrip_RowsBelow] + size_t(z - W) * w + x0;
    else source = samples + size_t(z) * w + x0;
    ChunkRow row;
    row.at = source - 1;
    if (kLeft) {
      if (kTop && z < 0) row.first = strips[kStrip_CornerLowLow][0];
      else if (kBottom && z >= W) row.first = strips[kStrip_CornersLowHigh][z - W];
      else row.first = strips[kStrip_ColumnLeft][z];
    } else {
      row.first = source[-1];
    }
    if (kRight) {
      const uint16_t* pair;
      if (kTop && z < 0) pair = strips[kStrip_CornersHighLow];
      else if (kBottom && z >= W) pair = strips[kStrip_CornersHighHigh] + (z - W) * 2;
      else pair = strips[kStrip_ColumnsRight] + z * 2;
      row.last[0] = pair[0];
      row.last[1] = pair[1];
    } else {
      row.last[0] = source[64];
      row.last[1] = source[65];
    }
    return row;
  }

  template <uint32_t kDetail>
  static void Build(uint32_t w, uint32_t x0, uint32_t z0, const uint16_t* samples,
                    const uint16_t* const* strips, float heightRange, QuadTerrainVertex* out,
                    uint16_t& lowest, uint16_t& highest) {
    constexpr uint32_t s = 1u << kDetail, n = 64 / s;
    const float k = heightRange / 524280.0f;
    // With a spacing of 1 two rows carry over to the next vertex row, with 2 one.
    ChunkRow p = Row(w, x0, int32_t(z0) - 1, samples, strips);
    ChunkRow c = Row(w, x0, int32_t(z0), samples, strips);
    ChunkRow q = Row(w, x0, int32_t(z0) + 1, samples, strips);
    for (uint32_t j = 0; j <= n; ++j) {
      if (j > 0) {
        const int32_t z = int32_t(z0 + j * s);
        if constexpr (s == 1) {
          p = c;
          c = q;
        } else if constexpr (s == 2) {
          p = q;
          c = Row(w, x0, z, samples, strips);
        } else {
          p = Row(w, x0, z - 1, samples, strips);
          c = Row(w, x0, z, samples, strips);
        }
        q = Row(w, x0, z + 1, samples, strips);
      }
      BuildChunkRow<s>(p, c, q, k, j, out + j * (n + 1), lowest, highest);
    }
  }
};

using ChunkBuildForm = void (*)(uint32_t, uint32_t, uint32_t, const uint16_t*,
                                const uint16_t* const*, float, QuadTerrainVertex*, uint16_t&,
                                uint16_t&);

template <class Sides>
constexpr ChunkBuildForm kChunkBuildDetails[6] = {
    &Sides::template Build<0>, &Sides::template Build<1>, &Sides::template Build<2>,
    &Sides::template Build<3>, &Sides::template Build<4>, &Sides::template Build<5>};

// By form 1..10 (top, bottom, left, right), then by detail.
constexpr const ChunkBuildForm* kChunkBuildForms[10] = {
    kChunkBuildDetails<ChunkSides<true, true, true, true>>,
    kChunkBuildDetails<ChunkSides<true, false, true, false>>,
    kChunkBuildDetails<ChunkSides<true, false, false, true>>,
    kChunkBuildDetails<ChunkSides<false, true, true, false>>,
    kChunkBuildDetails<ChunkSides<false, true, false, true>>,
    kChunkBuildDetails<ChunkSides<true, false, false, false>>,
    kChunkBuildDetails<ChunkSides<false, true, false, false>>,
    kChunkBuildDetails<ChunkSides<false, false, false, true>>,
    kChunkBuildDetails<ChunkSides<false, false, false, false>>,
    kChunkBuildDetails<ChunkSides<false, false, true, false>>,
};

}  // namespace

int QuadChunkBuilder::VariantOf(uint32_t w, uint32_t detail, uint32_t x0, uint32_t z0) {
  const uint32_t reach = (1u << detail) * (QuadsAt(detail) + 1);
  const bool farX = w < x0 + reach, farZ = w < z0 + reach;
  if (x0 == 0 && z0 == 0 && farX && farZ) return 1;
  if (x0 == 0 && z0 == 0) return 2;
  if (z0 == 0 && farX) return 3;
  if (farZ && x0 == 0) return 4;
  if (farZ && farX) return 5;
  if (z0 == 0) return 6;
  if (farZ) return 7;
  if (farX) return 8;
  if (x0 != 0) return 9;
  return 10;
}

void QuadChunkBuilder::Build(uint32_t w, uint32_t detail, uint32_t x0, uint32_t z0,
                             const uint16_t* samples, const uint16_t* const* strips,
                             float heightRange, uint32_t quads, QuadTerrainVertex* out,
                             uint16_t& lowest, uint16_t& highest) {
  if (detail > 5 || quads != QuadsAt(detail) || w < 64 || w % 64 || x0 % 64 || z0 % 64 || x0 >= w ||
      z0 >= w)
    return;
  kChunkBuildForms[VariantOf(w, detail, x0, z0) - 1][detail](w, x0, z0, samples, strips,
                                                             heightRange, out, lowest, highest);
}
