/*
 * Advances a two-dimensional field of velocity and density by one time step, in the manner of a
 * stable-fluids solver. Init checks the setup and allocates zeroed arrays; Step then adds the
 * sources, strengthens swirls, diffuses, projects, advects and projects again. Diffusion writes
 * its result to the work arrays and advection samples these back into the main ones, so the two
 * sets swap roles within a step. Every field array has a border around its interior cells, which
 * the passes read but do not write, so it keeps the zeros it was allocated with. The scratch array
 * is shared by the projection and the vorticity pass, and neither may expect its contents to
 * survive the other.
 */
#include "clothsim/FurVelocityGrid.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"

// Takes a first guess from the bits of the float and refines it with two Newton steps, each moving
// y closer to 1/sqrt(s). An input of 4 gives about 0.5. The argument must not be negative; zero
// gives a very large but finite number.
float FurInverseSqrt(float s) {
  uint32_t bits;
  memcpy(&bits, &s, sizeof bits);
  bits = 0x5F375A86u - (bits >> 1);
  float y;
  memcpy(&y, &bits, sizeof y);
  y = y * (1.5f - 0.5f * s * y * y);
  y = y * (1.5f - 0.5f * s * y * y);
  return y;
}

namespace {

// The zero fill is more than a default: the border cells get their value here. Returns null when
// the heap has no room.
float* AllocCells(size_t cells) {
  void* block = MemoryManager::Instance().Alloc(cells * sizeof(float), 64, kMem_VerletSim);
  if (block) memset(block, 0, cells * sizeof(float));
  return static_cast<float*>(block);
}

// Returns false so that a check in Init can log and fail in one statement.
bool GridRefuses(const char* what, double value) {
  LOG_WARN(kLogCh_Sim, "fur grid: %s %g refused", what, value);
  return false;
}

bool FiniteScale(float v) { return std::isfinite(v); }

}  // namespace

FurVelocityGrid::~FurVelocityGrid() { Release(); }

// Only the six block starts are freed. The other velocity and density pointers point into those
// blocks and are just cleared.
void FurVelocityGrid::Release() {
  MemoryManager& heap = MemoryManager::Instance();
  heap.Free(m_forceSources);
  heap.Free(m_densitySources);
  heap.Free(m_velocityX);
  heap.Free(m_density);
  heap.Free(m_pressure);
  heap.Free(m_scratch);
  m_forceSources = m_densitySources = nullptr;
  m_velocityX = m_velocityY = m_workVelocityX = m_workVelocityY = nullptr;
  m_density = m_workDensity = m_pressure = m_scratch = nullptr;
}

bool FurVelocityGrid::Init(const FurGridSetup& s) {
  // Runs before the checks, so a refused setup leaves an unbuilt grid and not the previous one.
  Release();
  if (s.columns > kMaxCells) return GridRefuses("column count", s.columns);
  if (s.rows > kMaxCells) return GridRefuses("row count", s.rows);
  // A stored row needs the interior plus one border cell at each end: 30 columns need a stride of
  // at least 32. The same holds for the rows below.
  if (s.rowStride < int32_t(s.columns) + 2 || s.rowStride > kMaxStored)
    return GridRefuses("row stride", s.rowStride);
  if (s.rowsPerArray < int32_t(s.rows) + 2 || s.rowsPerArray > kMaxStored)
    return GridRefuses("rows per array", s.rowsPerArray);
  if (s.diffusionIterations < 1 || s.diffusionIterations > kMaxIterations)
    return GridRefuses("diffusion iterations", s.diffusionIterations);
  if (s.projectionIterations < 1 || s.projectionIterations > kMaxIterations)
    return GridRefuses("projection iterations", s.projectionIterations);
  const struct {
    const char* name;
    float value;
  } scales[] = {{"advect scale x", s.advectScaleX},         {"advect scale y", s.advectScaleY},
                {"gradient scale x", s.gradientScaleX},     {"gradient scale y", s.gradientScaleY},
                {"density diffusion", s.densityDiffusion},  {"viscosity", s.viscosity},
                {"vorticity strength", s.vorticityStrength}};
  // One NaN or infinity would spread to neighbouring cells with every sweep.
  for (const auto& scale : scales)
    if (!FiniteScale(scale.value)) return GridRefuses(scale.name, scale.value);

  m_columns = s.columns;
  m_rowStride = s.rowStride;
  m_rows = s.rows;
  m_rowsPerArray = s.rowsPerArray;
  m_advectScaleX = s.advectScaleX;
  m_advectScaleY = s.advectScaleY;
  m_gradientScaleX = s.gradientScaleX;
  m_gradientScaleY = s.gradientScaleY;
  m_diffusionIterations = s.diffusionIterations;
  m_projectionIterations = s.projectionIterations;
  m_densityDiffusion = s.densityDiffusion;
  m_viscosity = s.viscosity;
  m_vorticityStrength = s.vorticityStrength;

  const size_t cells = size_t(ArrayCells());
  const size_t interior = size_t(m_columns) * m_rows;
  // A zero-sized source array still gets a block, so a built grid has all six.
  m_forceSources = AllocCells(interior * 2 + 1);
  m_densitySources = AllocCells(interior + 1);
  // One block holds velocity x, velocity y, work x and work y in that order. Relax depends on
  // this, since it reaches the second array of a pair by adding the size of one array.
  m_velocityX = AllocCells(cells * 4);
  m_density = AllocCells(cells * 2);
  m_pressure = AllocCells(cells);
  m_scratch = AllocCells(cells);
  // Some of the blocks may have been allocated, so Release gives those back before failing.
  if (!m_forceSources || !m_densitySources || !m_velocityX || !m_density || !m_pressure ||
      !m_scratch) {
    Release();
    LOG_ERROR(kLogCh_Sim, "fur grid: no room for %u x %u cells", m_columns, m_rows);
    return false;
  }
  m_velocityY = m_velocityX + cells;
  m_workVelocityX = m_velocityX + 2 * cells;
  m_workVelocityY = m_workVelocityX + cells;
  m_workDensity = m_density + cells;
  return true;
}

namespace {

// One sweep over a band of up to four rows, as a wavefront: each row runs one
// column behind the row above it, so its upper neighbour already holds this
// sweep's value and its right and lower ones the last sweep's, exactly as a
// row-by-row sweep leaves them, while the rows' chains along their columns
// overlap instead of waiting on one another.
constexpr int kBandRows = 4;

void RelaxBand(float* x, const float* b, int32_t first, int rows, int32_t n, int32_t s, float a,
               float inverse) {
  float* r[kBandRows];
  const float* q[kBandRows];
  for (int k = 0; k < rows; ++k) {
    r[k] = x + (first + k) * s;
    q[k] = b + (first + k) * s;
  }
  auto cell = [&](int k, int32_t j) {
    float* p = r[k] + j;
    *p = (q[k][j] + a * (p[-1] + p[1] + p[-s] + p[s])) * inverse;
  };
  // Row k handles column t - k, so the last row finishes n at t = n + rows - 1. With four rows and
  // eight columns, t = 1 to 3 starts the rows, 4 to 8 runs all four and 9 to 11 finishes them.
  const int32_t last = n + rows - 1;
  int32_t t = 1;
  // Until every row of the band has started, and once the first ones are done.
  for (; t <= last && (t < rows || t > n); ++t)
    for (int k = 0; k < rows; ++k)
      if (t - k >= 1 && t - k <= n) cell(k, t - k);
  // Here t is at least 4 and at most n, so all four columns lie inside the row and need no range
  // check. A band of fewer rows skips this and is done by the loop below.
  if (rows == kBandRows)
    for (; t <= n; ++t) {
      cell(0, t);
      cell(1, t - 1);
      cell(2, t - 2);
      cell(3, t - 3);
    }
  for (; t <= last; ++t)
    for (int k = 0; k < rows; ++k)
      if (t - k >= 1 && t - k <= n) cell(k, t - k);
}

}  // namespace

// Gauss-Seidel, in place; the stacked arrays one after the other in each sweep.
void FurVelocityGrid::Relax(float* x, const float* x0, float a, float c, int32_t sweeps,
                            int count) {
  // Solves c * x - a * (sum of the four neighbours) = x0 for each interior cell. What x holds on
  // entry is the starting guess, so diffusion starts from the work values of the step before. With
  // a = 0 and c = 1 the interior of x0 is simply copied.
  const int32_t n = int32_t(m_columns), m = int32_t(m_rows), s = m_rowStride;
  if (n == 0 || m == 0) return;
  const int32_t cells = ArrayCells();
  const float inverse = 1.f / c;
  for (int32_t sweep = 0; sweep < sweeps; ++sweep)
    for (int k = 0; k < count; ++k)
      for (int32_t i = 1; i <= m; i += kBandRows) {
        // The last band may be short: ten rows are done as 4, 4 and 2.
        const int rows = m - i + 1 < kBandRows ? int(m - i + 1) : kBandRows;
        RelaxBand(x + k * cells, x0 + k * cells, i, rows, n, s, a, inverse);
      }
}

// Removes most of the divergence from the velocity: it writes the scaled negative divergence to
// the scratch array, solves for a pressure that matches it, and subtracts the pressure's gradient.
// More projection iterations leave less divergence behind.
void FurVelocityGrid::Project(float* u, float* v) {
  const int32_t n = int32_t(m_columns), m = int32_t(m_rows), s = m_rowStride;
  // Each solve starts from zero pressure, unlike diffusion, which continues from older values.
  memset(m_pressure, 0, size_t(ArrayCells()) * sizeof(float));
  const float hx = -0.5f * m_advectScaleX, hy = -0.5f * m_advectScaleY;
  for (int32_t i = 1; i <= m; ++i) {
    const float* ur = u + i * s;
    const float* vr = v + i * s;
    float* d = m_scratch + i * s;
    for (int32_t j = 1; j <= n; ++j)
      d[j] = hx * (ur[j + 1] - ur[j - 1]) + hy * (vr[j + s] - vr[j - s]);
  }
  Relax(m_pressure, m_scratch, 1.f, 4.f, m_projectionIterations, 1);
  const float gx = 0.5f * m_gradientScaleX, gy = 0.5f * m_gradientScaleY;
  for (int32_t i = 1; i <= m; ++i) {
    float* ur = u + i * s;
    float* vr = v + i * s;
    const float* p = m_pressure + i * s;
    for (int32_t j = 1; j <= n; ++j) {
      ur[j] -= gx * (p[j + 1] - p[j - 1]);
      vr[j] -= gy * (p[j + s] - p[j - s]);
    }
  }
}

void FurVelocityGrid::ConfineVorticity() {
  if (m_vorticityStrength <= kVorticityThreshold) return;
  const int32_t n = int32_t(m_columns), m = int32_t(m_rows), s = m_rowStride;
  for (int32_t i = 1; i <= m; ++i) {
    // The curl is taken from the work velocities, which still hold the diffused and projected
    // result of the previous step. The push can thus be added to the main velocity in place
    // without disturbing its own input. On the first step after Init they are zero and nothing is
    // added.
    const float* wx = m_workVelocityX + i * s;
    const float* wy = m_workVelocityY + i * s;
    float* w = m_scratch + i * s;
    for (int32_t j = 1; j <= n; ++j)
      w[j] = 0.5f * std::fabs((wy[j + 1] - wy[j - 1]) - (wx[j + s] - wx[j - s]));
  }
  const float fx = m_gradientScaleX * m_vorticityStrength;
  const float fy = m_gradientScaleY * m_vorticityStrength;
  for (int32_t i = 1; i <= m; ++i) {
    const float* w = m_scratch + i * s;
    float* vx = m_velocityX + i * s;
    float* vy = m_velocityY + i * s;
    for (int32_t j = 1; j <= n; ++j) {
      const float gx = 0.5f * (w[j + 1] - w[j - 1]);
      const float gy = 0.5f * (w[j + s] - w[j - s]);
      // The small constant keeps the argument above zero. Where the curl is level, gx and gy are
      // zero, so the push is zero as well.
      const float r = FurInverseSqrt(gx * gx + gy * gy + 0.0001f);
      vx[j] -= fx * (gy * r) * w[j];
      vy[j] += fy * (gx * r) * w[j];
    }
  }
}

// The sample coordinates of a row live in four stack buffers; each column's are
// read for this row and then overwritten with the next row's.
void FurVelocityGrid::Advect(float dt) {
  const int32_t n = int32_t(m_columns), m = int32_t(m_rows), s = m_rowStride;
  if (n == 0 || m == 0) return;
  // The buffers fit because Init refuses more than kMaxCells columns.
  float fracX[kMaxCells], fracY[kMaxCells];
  int32_t cellX[kMaxCells], cellY[kMaxCells];
  const float tx = m_advectScaleX * dt, ty = m_advectScaleY * dt;
  // Sample points are held between 0.5 and half a cell past the last interior cell. The left cell
  // is then 0 to n, and its right neighbour at most n + 1, which is the border; rows work alike.
  const float highX = float(n) + 0.5f, highY = float(m) + 0.5f;
  auto coordinates = [&](int32_t i, int32_t j) {
    const int32_t at = i * s + j;
    // Follows the velocity backwards to where the cell's content came from. For column 5 and a
    // shift of 1.25 that is 3.75, so the result mixes a quarter of column 3 with three quarters of
    // column 4.
    float x = float(j) - tx * m_workVelocityX[at];
    float y = float(i) - ty * m_workVelocityY[at];
    // Written so that a NaN lands on the low end too.
    x = !(x >= 0.5f) ? 0.5f : (x > highX ? highX : x);
    y = !(y >= 0.5f) ? 0.5f : (y > highY ? highY : y);
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    cellX[j - 1] = x0;
    cellY[j - 1] = y0;
    fracX[j - 1] = x - float(x0);
    fracY[j - 1] = y - float(y0);
  };
  for (int32_t j = 1; j <= n; ++j) coordinates(1, j);
  const float* sources[3] = {m_workVelocityX, m_workVelocityY, m_workDensity};
  float* targets[3] = {m_velocityX, m_velocityY, m_density};
  for (int32_t i = 1; i <= m; ++i) {
    const bool next = i < m;
    for (int32_t j = 1; j <= n; ++j) {
      const float sx = fracX[j - 1], sy = fracY[j - 1];
      const int32_t at = cellY[j - 1] * s + cellX[j - 1];
      const float tx0 = 1.f - sx, ty0 = 1.f - sy;
      for (int f = 0; f < 3; ++f) {
        const float* q = sources[f] + at;
        targets[f][i * s + j] = ty0 * (tx0 * q[0] + sx * q[1]) + sy * (tx0 * q[s] + sx * q[s + 1]);
      }
      // Must come after the three fields of column j are written, as it replaces the coordinates
      // they were sampled with.
      if (next) coordinates(i + 1, j);
    }
  }
}

void FurVelocityGrid::Step(float dt) {
  if (!IsBuilt()) return;
  const struct {
    const char* name;
    float value;
  } values[] = {{"time step", dt},
                {"viscosity", m_viscosity},
                {"density diffusion", m_densityDiffusion},
                {"vorticity strength", m_vorticityStrength},
                {"advect scale x", m_advectScaleX},
                {"advect scale y", m_advectScaleY},
                {"gradient scale x", m_gradientScaleX},
                {"gradient scale y", m_gradientScaleY}};
  // All checks come before the first write, so a skipped step leaves the fields as they were.
  for (const auto& v : values)
    if (!std::isfinite(v.value)) {
      LOG_WARN(kLogCh_Sim, "fur grid: %s %g, step skipped", v.name, double(v.value));
      return;
    }
  if (m_diffusionIterations < 1 || m_diffusionIterations > kMaxIterations ||
      m_projectionIterations < 1 || m_projectionIterations > kMaxIterations) {
    LOG_WARN(kLogCh_Sim, "fur grid: iterations %d and %d, step skipped", m_diffusionIterations,
             m_projectionIterations);
    return;
  }
  const int32_t n = int32_t(m_columns), m = int32_t(m_rows), s = m_rowStride;
  if (n == 0 || m == 0) return;

  for (int32_t i = 1; i <= m; ++i) {
    float* d = m_density + i * s;
    float* vx = m_velocityX + i * s;
    float* vy = m_velocityY + i * s;
    // The source arrays have no border and are packed row by row, while j starts at 1; the offset
    // of one makes up for that. With eight columns, row 2 and column 1 read density entry 8 and
    // force entries 16 and 17.
    const float* ds = m_densitySources + (i - 1) * n - 1;
    const float* fs = m_forceSources + 2 * ((i - 1) * n - 1);
    for (int32_t j = 1; j <= n; ++j) {
      d[j] += dt * ds[j];
      vx[j] += dt * fs[2 * j];
      vy[j] += dt * fs[2 * j + 1];
    }
  }
  // Has to run before the diffusion below overwrites the work velocities it reads.
  ConfineVorticity();
  const float cells = float(n) * float(m);
  // The rate grows with the number of cells. A viscosity of 0.0001, a step of 0.02 and 32 by 32
  // cells give av = 0.002048 and a divisor of 1.008192.
  const float av = m_viscosity * dt * cells;
  Relax(m_workVelocityX, m_velocityX, av, 1.f + 4.f * av, m_diffusionIterations, 2);
  // Advection follows this field, so its divergence is reduced first. Moving the velocity along
  // itself brings some back, hence the second projection at the end.
  Project(m_workVelocityX, m_workVelocityY);
  const float ad = m_densityDiffusion * dt * cells;
  Relax(m_workDensity, m_density, ad, 1.f + 4.f * ad, m_diffusionIterations, 1);
  Advect(dt);
  Project(m_velocityX, m_velocityY);
}
