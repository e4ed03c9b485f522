#include "scene/QuadChunkBuilder.h"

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

// One full-resolution sample row over the window's columns x0 − 1 .. x0 + 65.
constexpr uint32_t kChunkRowSpan = 67;

// Which sides of the tile a chunk's window reads from the strips; fixed per form so
// each form's row fill carries no per-sample side tests.
template <bool kTop, bool kBottom, bool kLeft, bool kRight>
struct ChunkSides {
  static void FillRow(uint16_t* row, uint32_t w, uint32_t x0, int32_t z, const uint16_t* samples,
                      const uint16_t* const* strips) {
    const int32_t W = int32_t(w);
    // The window's interior columns x0 .. x0 + 63 are inside the tile on every form.
    const uint16_t* source;
    if (kTop && z < 0) source = strips[kStrip_RowAbove] + x0;
    else if (kBottom && z >= W) source = strips[kStrip_RowsBelow] + size_t(z - W) * w + x0;
    else source = samples + size_t(z) * w + x0;
    std::memcpy(row + 1, source, 64 * sizeof(uint16_t));
    if (kLeft) {
      if (kTop && z < 0) row[0] = strips[kStrip_CornerLowLow][0];
      else if (kBottom && z >= W) row[0] = strips[kStrip_CornersLowHigh][z - W];
      else row[0] = strips[kStrip_ColumnLeft][z];
    } else {
      row[0] = source[-1];
    }
    if (kRight) {
      const uint16_t* pair;
      if (kTop && z < 0) pair = strips[kStrip_CornersHighLow];
      else if (kBottom && z >= W) pair = strips[kStrip_CornersHighHigh] + (z - W) * 2;
      else pair = strips[kStrip_ColumnsRight] + z * 2;
      row[65] = pair[0];
      row[66] = pair[1];
    } else {
      row[65] = source[64];
      row[66] = source[65];
    }
  }

  static void Build(uint32_t w, uint32_t detail, uint32_t x0, uint32_t z0, const uint16_t* samples,
                    const uint16_t* const* strips, float heightRange, uint32_t n,
                    QuadTerrainVertex* out, uint16_t& lowest, uint16_t& highest) {
    const uint32_t s = 1u << detail;
    uint16_t rows[3][kChunkRowSpan];
    uint16_t* p = rows[0];
    uint16_t* c = rows[1];
    uint16_t* q = rows[2];
    const float k = heightRange / 524280.0f;
    uint16_t low = lowest, high = highest;
    for (uint32_t j = 0; j <= n; ++j) {
      const int32_t z = int32_t(z0 + j * s);
      if (j == 0 || s > 2) {
        FillRow(p, w, x0, z - 1, samples, strips);
        FillRow(c, w, x0, z, samples, strips);
        FillRow(q, w, x0, z + 1, samples, strips);
      } else if (s == 1) {
        uint16_t* spare = p;
        p = c;
        c = q;
        q = spare;
        FillRow(q, w, x0, z + 1, samples, strips);
      } else {
        uint16_t* spare = p;
        p = q;
        q = spare;
        FillRow(c, w, x0, z, samples, strips);
        FillRow(q, w, x0, z + 1, samples, strips);
      }
      QuadTerrainVertex* v = out + j * (n + 1);
      for (uint32_t i = 0; i <= n; ++i) {
        const uint32_t x = 1 + i * s;
        const int32_t gx = 2 * (int32_t(c[x + 1]) - int32_t(c[x - 1])) +
                           (int32_t(p[x + 1]) - int32_t(p[x - 1])) +
                           (int32_t(q[x + 1]) - int32_t(q[x - 1]));
        const int32_t gz = 2 * (int32_t(q[x]) - int32_t(p[x])) +
                           (int32_t(q[x - 1]) - int32_t(p[x - 1])) +
                           (int32_t(q[x + 1]) - int32_t(p[x + 1]));
        vec3 normal{-k * float(gx), 1.0f, -k * float(gz)};
        vec3::FastNormalize(normal);
        const uint16_t sample = c[x];
        v[i].column = uint8_t(i);
        v[i].row = uint8_t(j);
        v[i].high = uint8_t(sample >> 8);
        v[i].low = uint8_t(sample & 0xFF);
        v[i].normal[0] = normal.x;
        v[i].normal[1] = normal.y;
        v[i].normal[2] = normal.z;
        low = sample < low ? sample : low;
        high = sample > high ? sample : high;
      }
    }
    lowest = low;
    highest = high;
  }
};

using ChunkBuildForm = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, const uint16_t*,
                                const uint16_t* const*, float, uint32_t, QuadTerrainVertex*,
                                uint16_t&, uint16_t&);
// By form 1..10: top, bottom, left, right.
constexpr ChunkBuildForm kChunkBuildForms[10] = {
    &ChunkSides<true, true, true, true>::Build,     &ChunkSides<true, false, true, false>::Build,
    &ChunkSides<true, false, false, true>::Build,   &ChunkSides<false, true, true, false>::Build,
    &ChunkSides<false, true, false, true>::Build,   &ChunkSides<true, false, false, false>::Build,
    &ChunkSides<false, true, false, false>::Build,  &ChunkSides<false, false, false, true>::Build,
    &ChunkSides<false, false, false, false>::Build, &ChunkSides<false, false, true, false>::Build,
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
  kChunkBuildForms[VariantOf(w, detail, x0, z0) - 1](w, detail, x0, z0, samples, strips,
                                                     heightRange, quads, out, lowest, highest);
}
