#pragma once
// The vertices of one 64-sample terrain chunk at a detail: every 2^L-th height
// sample of the tile, each with a normal from the full-resolution samples around
// it; samples just outside the tile come from the render data's edge strips.
// Pure: runs on the render thread into a locked vertex buffer.
#include <cstdint>

// The 16-byte terrain vertex: grid column and row, the sample's high and low byte,
// the unit normal. The shader makes the world position.
struct QuadTerrainVertex {
  uint8_t column;
  uint8_t row;
  uint8_t high;
  uint8_t low;
  float normal[3];
};
static_assert(sizeof(QuadTerrainVertex) == 16);

// The samples just outside a W × W tile, as the render data lays them out.
enum QuadEdgeStrip : int {
  kStrip_RowAbove = 0,         // z = −1, W values
  kStrip_RowsBelow = 1,        // z = W and W + 1, 2W values
  kStrip_ColumnsRight = 2,     // x = W and W + 1, interleaved per row, 2W values
  kStrip_ColumnLeft = 3,       // x = −1, W values
  kStrip_CornerLowLow = 4,     // (−1, −1)
  kStrip_CornersHighLow = 5,   // (W, −1), (W + 1, −1)
  kStrip_CornersHighHigh = 6,  // (W .. W + 1, W .. W + 1), 2 × 2
  kStrip_CornersLowHigh = 7,   // (−1, W), (−1, W + 1)
  kStripCount = 8
};

// The edge strips' offsets into the block of 6W + 9 samples.
uint32_t QuadEdgeStripOffset(int strip, uint32_t width);
// The sample at (x, z), −1 ≤ x, z ≤ W + 1, from the tile or the strips.
uint16_t QuadEdgeSample(uint32_t width, const uint16_t* samples, const uint16_t* const* strips,
                        int32_t x, int32_t z);

namespace QuadChunkBuilder {
// Quads per side at a detail: 64 >> detail.
constexpr uint32_t QuadsAt(uint32_t detail) { return 64u >> detail; }
// Writes (quads + 1)² vertices for the chunk whose first sample is (x0, z0) and folds
// each vertex's sample into `lowest` and `highest`. W a multiple of 64, x0 and z0
// multiples of 64 below W, detail 0..5 with quads = 64 >> detail.
void Build(uint32_t width, uint32_t detail, uint32_t x0, uint32_t z0, const uint16_t* samples,
           const uint16_t* const* strips, float heightRange, uint32_t quads, QuadTerrainVertex* out,
           uint16_t& lowest, uint16_t& highest);
// Which of the ten specialised forms a chunk takes (1..10), by the tile sides its
// sample window crosses.
int VariantOf(uint32_t width, uint32_t detail, uint32_t x0, uint32_t z0);
}  // namespace QuadChunkBuilder
