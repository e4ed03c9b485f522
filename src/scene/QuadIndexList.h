#pragma once
// Triangle-list indices of square terrain grids: a block of quads in Morton order,
// with the edges that meet a coarser neighbour stitched (every odd edge vertex left
// out), and the skirt strips hung below a macro tile's rim. The lists depend only on
// the grid size and the stitch mask, so each is built once and shared.
#include <cstdint>

namespace QuadIndexList {
// Stitch mask bits: the neighbour beyond that edge is one detail coarser.
constexpr uint32_t kStitchLowZ = 1;
constexpr uint32_t kStitchHighZ = 2;
constexpr uint32_t kStitchHighX = 4;
constexpr uint32_t kStitchLowX = 8;

// The `quads` × `quads` block whose first quad is at (row, column), quads a power of
// two; `side` vertices per row of the whole grid. Advances `cursor`.
void AppendQuadTree(uint16_t*& cursor, uint32_t row, uint32_t column, uint32_t quads, uint32_t side,
                    uint32_t mask);
// One quad under the stitching rules: none to three triangles, all wound as (f, g, o).
void AppendQuad(uint16_t*& cursor, uint32_t row, uint32_t column, uint32_t side, uint32_t mask);
// Four skirt edges of `pairs` vertex pairs each from `base`: 6 (pairs − 1) indices an edge.
void AppendSkirts(uint16_t*& cursor, uint32_t base, uint32_t pairs);

// The index count of a full n × n grid under `mask`.
constexpr uint32_t CountFor(uint32_t quads, uint32_t mask) {
  const uint32_t bits = (mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1) + ((mask >> 3) & 1);
  return 6 * quads * quads - (3 * quads / 2) * bits;
}

// The shared macro-tile list: a 65 × 65 grid, mask 0, then its skirts.
constexpr uint32_t kMacroGridIndices = 24576;
constexpr uint32_t kMacroSkirtIndices = 1536;
constexpr uint32_t kMacroIndices = kMacroGridIndices + kMacroSkirtIndices;
constexpr uint32_t kMacroGridVertices = 65 * 65;
// Fills `out` (room for kMacroIndices); returns the count written.
uint32_t BuildMacroTileList(uint16_t* out);
}  // namespace QuadIndexList
