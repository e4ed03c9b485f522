/*
 * Turns a square vertex grid into 16-bit triangle indices. AppendQuadTree splits the block in
 * Morton order down to single quads, and AppendQuad applies the stitch mask to them; for the macro
 * tile AppendSkirts then adds the rim strips. They write through the caller's cursor without a
 * bounds check, so the buffer must be sized beforehand.
 */
#include "scene/QuadIndexList.h"

namespace {
inline void AppendIndexTriangle(uint16_t*& cursor, uint32_t a, uint32_t b, uint32_t c) {
  cursor[0] = uint16_t(a);
  cursor[1] = uint16_t(b);
  cursor[2] = uint16_t(c);
  cursor += 3;
}
}  // namespace

void QuadIndexList::AppendQuadTree(uint16_t*& cursor, uint32_t row, uint32_t column, uint32_t quads,
                                   uint32_t side, uint32_t mask) {
  // Three quadrants recurse and the loop itself goes on into the fourth, at high row and high
  // column. A 2 × 2 block at (0, 0) gives (0,0), (0,1), (1,0), (1,1).
  while (quads > 1) {
    quads /= 2;
    AppendQuadTree(cursor, row, column, quads, side, mask);
    AppendQuadTree(cursor, row, column + quads, quads, side, mask);
    AppendQuadTree(cursor, row + quads, column, quads, side, mask);
    row += quads;
    column += quads;
  }
  AppendQuad(cursor, row, column, side, mask);
}

void QuadIndexList::AppendQuad(uint16_t*& cursor, uint32_t r, uint32_t k, uint32_t s,
                               uint32_t mask) {
  const uint32_t f = r * s + k, o = f + 1, m = f + 2;
  const uint32_t g = f + s, h = g + 1, l = g + 2;
  const uint32_t t = g + s, u = t + 1;
  const bool lowZ = (mask & kStitchLowZ) != 0, highZ = (mask & kStitchHighZ) != 0;
  const bool highX = (mask & kStitchHighX) != 0, lowX = (mask & kStitchLowX) != 0;
  const bool a = r == 0 && lowZ;
  const bool b = r + 2 == s && highZ, b2 = r + 3 == s && highZ;
  const bool c = k == 0 && lowX;
  const bool d = k + 2 == s && highX, d2 = k + 3 == s && highX;
  const bool evenK = (k & 1) == 0, evenR = (r & 1) == 0;
  // Here the even quad also covers its odd neighbour, with three triangles in place of four and
  // vertex o left out; the odd quad emits nothing. At a corner, c and d2 drop the triangle that
  // the adjoining stitched edge covers.
  if (a && evenK) {
    if (!c) AppendIndexTriangle(cursor, f, g, h);
    AppendIndexTriangle(cursor, h, m, f);
    if (!d2) AppendIndexTriangle(cursor, m, h, l);
  }
  if (b && evenK) {
    if (!c) AppendIndexTriangle(cursor, f, g, o);
    AppendIndexTriangle(cursor, g, l, o);
    if (!d2) AppendIndexTriangle(cursor, l, m, o);
  }
  if (c && evenR) {
    if (!a) AppendIndexTriangle(cursor, f, h, o);
    AppendIndexTriangle(cursor, f, t, h);
    if (!b2) AppendIndexTriangle(cursor, t, u, h);
  }
  if (d && evenR) {
    if (!a) AppendIndexTriangle(cursor, f, g, o);
    AppendIndexTriangle(cursor, o, g, u);
    if (!b2) AppendIndexTriangle(cursor, g, t, u);
  }
  if (!a && !b && !c && !d) {
    AppendIndexTriangle(cursor, f, g, o);
    AppendIndexTriangle(cursor, o, g, h);
  }
}

void QuadIndexList::AppendSkirts(uint16_t*& cursor, uint32_t base, uint32_t pairs) {
  uint32_t j = 0;
  for (int twice = 0; twice < 2; ++twice) {
    for (uint32_t q = 0; q + 1 < pairs; ++q, j += 2) {
      AppendIndexTriangle(cursor, base + j, base + j + 1, base + j + 2);
      AppendIndexTriangle(cursor, base + j + 2, base + j + 1, base + j + 3);
    }
    // Steps over the edge's last pair, as no triangle joins two edges: with 65 pairs the first
    // edge ends at base + 128 and the second starts at base + 130. The next edge winds the
    // opposite way.
    j += 2;
    for (uint32_t q = 0; q + 1 < pairs; ++q, j += 2) {
      AppendIndexTriangle(cursor, base + j, base + j + 2, base + j + 1);
      AppendIndexTriangle(cursor, base + j + 1, base + j + 2, base + j + 3);
    }
    j += 2;
  }
}

uint32_t QuadIndexList::BuildMacroTileList(uint16_t* out) {
  uint16_t* cursor = out;
  AppendQuadTree(cursor, 0, 0, 64, 65, 0);
  AppendSkirts(cursor, kMacroGridVertices, 65);
  return uint32_t(cursor - out);
}
