// The fur velocity grid built from fuzzed sizes, strides, scales, iteration counts
// and rates, filled with fuzzed sources and border values and stepped a few times,
// the counts changed between steps as its owner may. Refused set-ups must leave
// the grid empty; a built grid's steps must stay inside its arrays (AddressSanitizer
// watches every border read) and never write a border cell.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clothsim/FurVelocityGrid.h"
#include "core/Log.h"
#include "core/Thread.h"

namespace {

class FurReader {
 public:
  FurReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  float Float() {
    // Mostly small plain values; now and then raw bits (NaN, infinities, huge).
    const uint8_t kind = Byte();
    if (kind % 8 == 0) {
      uint32_t bits = 0;
      for (int i = 0; i < 4; ++i) bits = bits << 8 | Byte();
      float f;
      memcpy(&f, &bits, sizeof f);
      return f;
    }
    return (float(int8_t(Byte())) / 16.f) * (kind % 8 == 1 ? 100.f : 1.f);
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// Every border cell of the arrays a step must leave alone.
void SnapshotBorders(const FurVelocityGrid& g, std::vector<float>* out) {
  out->clear();
  const float* arrays[] = {g.m_velocityX, g.m_velocityY,   g.m_workVelocityX, g.m_workVelocityY,
                           g.m_density,   g.m_workDensity, g.m_scratch};
  for (const float* a : arrays)
    for (int32_t i = 0; i < g.m_rowsPerArray; ++i)
      for (int32_t j = 0; j < g.m_rowStride; ++j) {
        const bool border = i == 0 || j == 0 || i > int32_t(g.m_rows) || j > int32_t(g.m_columns);
        if (border) out->push_back(a[g.Cell(i, j)]);
      }
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    InitMainThread();
    Log::Init();
    Log::Get().SetThreshold(kLogCh_Sim, -1);
    return true;
  }();
  (void)started;
  FurReader in(data, size);
  FurGridSetup s;
  const uint8_t shape = in.Byte();
  // Now and then a size past the limit; otherwise small enough to step quickly.
  s.columns = shape & 0x80 ? 1000u + in.Byte() : in.Byte() % 40u;
  s.rows = shape & 0x40 ? 1000u + in.Byte() : in.Byte() % 40u;
  s.rowStride = int32_t(s.columns) + 2 + int8_t(in.Byte()) % 4;
  s.rowsPerArray = int32_t(s.rows) + 2 + int8_t(in.Byte()) % 4;
  s.advectScaleX = in.Float();
  s.advectScaleY = in.Float();
  s.gradientScaleX = in.Float();
  s.gradientScaleY = in.Float();
  s.diffusionIterations = int8_t(in.Byte()) % 24;
  s.projectionIterations = int8_t(in.Byte()) % 24;
  s.densityDiffusion = in.Float();
  s.viscosity = in.Float();
  s.vorticityStrength = in.Float();
  FurVelocityGrid grid;
  const bool built = grid.Init(s);
  if (!built) {
    if (grid.IsBuilt()) __builtin_trap();
    grid.Step(0.1f);
    return 0;
  }
  const bool small = uint64_t(grid.m_columns) * grid.m_rows <= 1600;
  if (!small) return 0;
  // Border values the field is held at, and sources.
  const int32_t cells = grid.ArrayCells();
  float* arrays[] = {grid.m_velocityX,     grid.m_velocityY, grid.m_workVelocityX,
                     grid.m_workVelocityY, grid.m_density,   grid.m_workDensity};
  for (float* a : arrays)
    for (int32_t c = 0, n = in.Byte() % 8; c < n; ++c)
      a[(in.Byte() * 131 + c) % cells] = in.Float();
  const uint32_t interior = grid.m_columns * grid.m_rows;
  for (uint32_t k = 0; k < interior; ++k) {
    grid.m_forceSources[2 * k] = in.Float();
    grid.m_forceSources[2 * k + 1] = in.Float();
    grid.m_densitySources[k] = in.Float();
  }
  std::vector<float> before, after;
  for (int step = 0, steps = 1 + in.Byte() % 4; step < steps; ++step) {
    if (in.Byte() % 4 == 0) {
      grid.m_diffusionIterations = int8_t(in.Byte()) % 24;
      grid.m_projectionIterations = int8_t(in.Byte()) % 24;
    }
    SnapshotBorders(grid, &before);
    grid.Step(in.Float());
    SnapshotBorders(grid, &after);
    if (!SameBits(before, after)) __builtin_trap();
  }
  return 0;
}
