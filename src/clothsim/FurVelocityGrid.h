#pragma once
// FurVelocityGrid: the fur simulation's two-dimensional fluid, a velocity and a
// density field on N columns by M rows, advanced by stable fluids (sources,
// Gauss-Seidel diffusion, pressure projection, semi-Lagrangian advection) with
// vorticity confinement. Every shaped array has one border cell around its
// interior; no step writes a border, so the field is held at the border's value
// along the edges. A grid belongs to one fur simulation and is stepped by one
// task at a time; it has no lock and a step allocates nothing.
#include <cstdint>

struct FurGridSetup {
  uint32_t columns = 0;      // N
  int32_t rowStride = 2;     // at least N + 2
  uint32_t rows = 0;         // M
  int32_t rowsPerArray = 2;  // at least M + 2
  float advectScaleX = 1.f, advectScaleY = 1.f;
  float gradientScaleX = 1.f, gradientScaleY = 1.f;
  int32_t diffusionIterations = 20;
  int32_t projectionIterations = 20;
  float densityDiffusion = 0.f;
  float viscosity = 0.f;
  float vorticityStrength = 0.f;
};

class FurVelocityGrid {
 public:
  static constexpr uint32_t kMaxCells = 1024;  // N and M
  // Stored cells of a row and stored rows of an array: room for a border and slack.
  static constexpr int32_t kMaxStored = 2 * (int32_t(kMaxCells) + 2);
  static constexpr int32_t kMaxIterations = 200;
  // At or below this strength no confinement force is applied.
  static constexpr float kVorticityThreshold = 0.01f;

  FurVelocityGrid() = default;
  ~FurVelocityGrid();
  FurVelocityGrid(const FurVelocityGrid&) = delete;
  FurVelocityGrid& operator=(const FurVelocityGrid&) = delete;

  // Allocates zero-filled arrays for the set-up; false, with one "Sim" line naming
  // the value, for sizes, strides, counts or scales out of range (the grid stays
  // empty and its steps do nothing).
  bool Init(const FurGridSetup& setup);
  bool IsBuilt() const { return m_velocityX != nullptr; }
  // Advances by dt seconds. A dt, rate or strength that is not finite, or an
  // iteration count outside [1, 200], skips the step with one "Sim" line.
  void Step(float dt);

  // Cell (row i, column j) of a shaped array.
  int32_t Cell(int32_t i, int32_t j) const { return i * m_rowStride + j; }
  // Cells of one shaped array.
  int32_t ArrayCells() const { return m_rowsPerArray * m_rowStride; }

  // The owner reads and writes these directly (sources before each step, the
  // rates, the counts for one step).
  uint32_t m_columns = 0;
  int32_t m_rowStride = 0;
  uint32_t m_rows = 0;
  int32_t m_rowsPerArray = 0;
  float m_advectScaleX = 1.f, m_advectScaleY = 1.f;
  float m_gradientScaleX = 1.f, m_gradientScaleY = 1.f;
  int32_t m_diffusionIterations = 1;
  int32_t m_projectionIterations = 1;
  float m_densityDiffusion = 0.f;
  float m_viscosity = 0.f;
  float m_vorticityStrength = 0.f;
  // N * M pairs (x, y) and N * M values, row-major, no border.
  float* m_forceSources = nullptr;
  float* m_densitySources = nullptr;
  // One allocation: velocity x, velocity y, work velocity x, work velocity y,
  // each one shaped array after the one before.
  float* m_velocityX = nullptr;
  float* m_workVelocityX = nullptr;
  float* m_velocityY = nullptr;
  float* m_workVelocityY = nullptr;
  // One allocation: density, then work density.
  float* m_density = nullptr;
  float* m_workDensity = nullptr;
  float* m_pressure = nullptr;
  // Divergence in a projection, curl magnitude in the confinement.
  float* m_scratch = nullptr;

  // The stages, for the owner's tests and tools.
  // Relaxes `count` stacked arrays of x towards x0, `sweeps` times.
  void Relax(float* x, const float* x0, float a, float c, int32_t sweeps, int count);
  void Project(float* u, float* v);
  void ConfineVorticity();
  void Advect(float dt);

 private:
  void Release();
};

// 1 / sqrt(s) from the bit-trick estimate refined by two Newton steps.
float FurInverseSqrt(float s);
