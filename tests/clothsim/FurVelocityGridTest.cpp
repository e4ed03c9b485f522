// The fur grid against its plain transcription, the stages' edge cases, the
// borders it must never write and the set-ups it refuses.
#include "clothsim/FurVelocityGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/FurGridTranscription.h"
#include "support/LogCapture.h"

namespace {

FurGridSetup Square(uint32_t n, float vorticity = 0.5f) {
  FurGridSetup s;
  s.columns = s.rows = n;
  s.rowStride = int32_t(n) + 2;
  s.rowsPerArray = int32_t(n) + 2;
  s.viscosity = 0.0001f;
  s.densityDiffusion = 0.0002f;
  s.vorticityStrength = vorticity;
  return s;
}

// A swirl of forces and a spot of density, the same in both.
void FillSources(FurVelocityGrid& g, FurGridTranscription* t) {
  // k counts interior cells only, packed n to a row with no border, so it can't index the padded
  // arrays that Cell() addresses.
  const int n = int(g.m_columns), m = int(g.m_rows);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      // For n = m = 24, the cell at i = 0, j = 12 has dx = 0 and dy = -12, so its force is (9.6,
      // 0): at right angles to its offset from the centre and stronger further out. Forces are
      // stored as x, y pairs.
      const float dx = float(j) - 0.5f * float(n), dy = float(i) - 0.5f * float(m);
      const int k = i * n + j;
      g.m_forceSources[2 * k] = -dy * 0.8f;
      g.m_forceSources[2 * k + 1] = dx * 0.8f;
      // The bound is strict: a cell three columns from the centre has 9 < 9 and gets no density.
      g.m_densitySources[k] = (dx * dx + dy * dy < 9.f) ? 5.f : 0.f;
      if (t) {
        // The stored floats are copied rather than worked out again, so both solvers start from
        // identical bits.
        t->forceSources[2 * k] = g.m_forceSources[2 * k];
        t->forceSources[2 * k + 1] = g.m_forceSources[2 * k + 1];
        t->densitySources[k] = g.m_densitySources[k];
      }
    }
}

float MaxAbs(const float* a, int cells) {
  float worst = 0.f;
  for (int c = 0; c < cells; ++c) worst = std::fmax(worst, std::fabs(a[c]));
  return worst;
}

TEST(FurVelocityGridTest, FollowsThePlainTranscriptionOverAHundredSteps) {
  // A strength of 0 leaves confinement out and 0.5 brings it in, so a mismatch in the second pass
  // alone points at that stage.
  for (float vorticity : {0.f, 0.5f}) {
    SCOPED_TRACE(vorticity);
    FurVelocityGrid grid;
    ASSERT_TRUE(grid.Init(Square(24, vorticity)));
    FurGridTranscription plain(24, 24);
    // The transcription has no FurGridSetup, so these must repeat the values Square() sets.
    // Changing one side alone makes the runs drift apart.
    plain.viscosity = 0.0001f;
    plain.densityDiffusion = 0.0002f;
    plain.vorticity = vorticity;
    FillSources(grid, &plain);
    for (int step = 0; step < 100; ++step) {
      grid.Step(1.f / 30.f);
      plain.Step(1.f / 30.f);
    }
    float worst = 0.f;
    // 26 is 24 plus a border cell on each side, so the borders are compared too. Each side is
    // indexed through its own mapping.
    for (int i = 0; i < 26; ++i)
      for (int j = 0; j < 26; ++j) {
        const int c = grid.Cell(i, j);
        worst = std::fmax(worst, std::fabs(grid.m_velocityX[c] - plain.u[plain.At(i, j)]));
        worst = std::fmax(worst, std::fabs(grid.m_velocityY[c] - plain.v[plain.At(i, j)]));
        // Density error is relative above 1 and absolute below it: 0.0002 off a density of 50
        // counts as 0.000004. Velocity errors are absolute.
        worst = std::fmax(worst, std::fabs(grid.m_density[c] - plain.density[plain.At(i, j)]) /
                                     std::fmax(1.f, std::fabs(plain.density[plain.At(i, j)])));
      }
    EXPECT_LT(worst, 1e-5f);
    // Two fields of zeros would agree perfectly, so this makes sure that density really built up.
    EXPECT_GT(MaxAbs(grid.m_density, grid.ArrayCells()), 1.f);
  }
}

TEST(FurVelocityGridTest, StacksTheVelocityPairsAndTheDensityPair) {
  FurGridSetup s = Square(5);
  // Five cells need only 7 by 7, so the padding makes offsets derived from the setup (9 * 11 = 99)
  // differ from offsets derived from the cell count (49).
  s.rowStride = 9;
  s.rowsPerArray = 11;
  FurVelocityGrid grid;
  ASSERT_TRUE(grid.Init(s));
  const int cells = 9 * 11;
  EXPECT_EQ(grid.ArrayCells(), cells);
  EXPECT_EQ(grid.m_velocityY, grid.m_velocityX + cells);
  EXPECT_EQ(grid.m_workVelocityX, grid.m_velocityX + 2 * cells);
  EXPECT_EQ(grid.m_workVelocityY, grid.m_workVelocityX + cells);
  EXPECT_EQ(grid.m_workDensity, grid.m_density + cells);
  EXPECT_EQ(grid.Cell(2, 3), 2 * 9 + 3);
}

TEST(FurVelocityGridTest, AZeroGridStaysZero) {
  FurVelocityGrid grid;
  // Square() leaves the vorticity strength at 0.5, well above the confinement threshold, so that
  // stage too must add nothing to a still field.
  FurGridSetup s = Square(16);
  s.viscosity = s.densityDiffusion = 0.f;
  ASSERT_TRUE(grid.Init(s));
  for (int step = 0; step < 10; ++step) grid.Step(0.05f);
  for (const float* a :
       {grid.m_velocityX, grid.m_velocityY, grid.m_workVelocityX, grid.m_workVelocityY,
        grid.m_density, grid.m_workDensity, grid.m_pressure, grid.m_scratch})
    EXPECT_EQ(MaxAbs(a, grid.ArrayCells()), 0.f);
}

// The work velocity carries a curl; confinement pushes the state velocity only
// above the threshold, and never while the work velocity is still.
TEST(FurVelocityGridTest, ConfinementStartsJustAboveItsThreshold) {
  const struct {
    float strength;
    bool curl;
    bool pushes;
  } cases[] = {{0.01f, true, false}, {0.0101f, true, true}, {0.5f, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strength);
    FurVelocityGrid grid;
    ASSERT_TRUE(grid.Init(Square(12, c.strength)));
    if (c.curl)
      for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) {
          // Each component is quadratic across the other's axis, so the curl changes from cell to
          // cell. A linear field would have the same curl everywhere, and confinement, which
          // follows the gradient of the curl's size, would have no direction to push in.
          grid.m_workVelocityX[grid.Cell(i, j)] = -float((i - 6) * (i - 6));
          grid.m_workVelocityY[grid.Cell(i, j)] = float(j * j) * 0.1f;
        }
    grid.ConfineVorticity();
    // Only the work velocity was filled, so anything nonzero in the state velocity is the push
    // itself.
    const float moved = std::fmax(MaxAbs(grid.m_velocityX, grid.ArrayCells()),
                                  MaxAbs(grid.m_velocityY, grid.ArrayCells()));
    EXPECT_EQ(moved > 0.f, c.pushes);
  }
}

TEST(FurVelocityGridTest, OneIterationIsOneSweep) {
  FurGridSetup s = Square(10);
  s.diffusionIterations = 1;
  s.viscosity = 0.01f;
  FurVelocityGrid grid;
  ASSERT_TRUE(grid.Init(s));
  std::vector<float> source(size_t(grid.ArrayCells()));
  // The source repeats -3 to 3 over the whole array, borders included. The stride of 12 is no
  // multiple of 7, so neighbouring rows differ and a row mix-up shows.
  for (size_t c = 0; c < source.size(); ++c) source[c] = float(c % 7) - 3.f;
  // cdiv is 1 + 4a, the diagonal of an implicit diffusion step with four neighbours.
  const float a = 2.f, cdiv = 9.f;
  grid.Relax(grid.m_density, source.data(), a, cdiv, 1, 1);
  // One plain in-place sweep of the same.
  std::vector<float> x(source.size(), 0.f);
  // The order matters, because the left and upper neighbours already hold new values. Cell (1,1)
  // has source 3 and becomes 3/9 = 0.333; cell (1,2) has source -3 and becomes (-3 + 2 * 0.333)/9
  // = -0.259.
  for (int i = 1; i <= 10; ++i)
    for (int j = 1; j <= 10; ++j) {
      const int at = grid.Cell(i, j), st = grid.m_rowStride;
      x[at] = (source[at] + a * (x[at - 1] + x[at + 1] + x[at - st] + x[at + st])) * (1.f / cdiv);
    }
  for (size_t c = 0; c < x.size(); ++c) EXPECT_NEAR(grid.m_density[c], x[c], 1e-5f) << c;
}

// A trace pushed far out of the grid samples half a cell inside the border: a
// blend of the border (held at 1 here) and the interior (0).
TEST(FurVelocityGridTest, ATraceOutsideIsClampedHalfACellInside) {
  FurVelocityGrid grid;
  ASSERT_TRUE(grid.Init(Square(8)));
  for (int i = 0; i < 10; ++i) grid.m_workDensity[grid.Cell(i, 0)] = 1.f;
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= 8; ++j) grid.m_workVelocityX[grid.Cell(i, j)] = 1.0e6f;
  grid.Advect(1.f);
  // Traces run backwards, so the huge positive x velocity lands them at x = 0.5: half of column 0
  // (1) and half of column 1 (0) give 0.5. Column 2 ends at the same spot and gets the same value.
  for (int i = 2; i <= 7; ++i) EXPECT_FLOAT_EQ(grid.m_density[grid.Cell(i, 1)], 0.5f) << i;
  EXPECT_EQ(grid.m_density[grid.Cell(4, 2)], 0.5f);
}

TEST(FurVelocityGridTest, NeverWritesABorder) {
  FurVelocityGrid grid;
  ASSERT_TRUE(grid.Init(Square(9)));
  FillSources(grid, nullptr);
  const int rows = grid.m_rowsPerArray, stride = grid.m_rowStride;
  float* arrays[] = {grid.m_velocityX,     grid.m_velocityY, grid.m_workVelocityX,
                     grid.m_workVelocityY, grid.m_density,   grid.m_workDensity,
                     grid.m_scratch};
  // The border is the outer ring of the whole array. That equals the ring around the cells only
  // because Square() adds no padding beyond n + 2.
  auto border = [&](int i, int j) { return i == 0 || j == 0 || i == rows - 1 || j == stride - 1; };
  // The marker is nonzero, so a stage that clears a border is caught as well, and 0.25 is exact in
  // a float, so plain equality works.
  for (float* a : arrays)
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < stride; ++j)
        if (border(i, j)) a[grid.Cell(i, j)] = 0.25f;
  for (int step = 0; step < 5; ++step) grid.Step(0.05f);
  for (float* a : arrays)
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < stride; ++j) {
        if (!border(i, j)) continue;
        ASSERT_EQ(a[grid.Cell(i, j)], 0.25f) << i << "," << j;
      }
}

TEST(FurVelocityGridTest, AnEmptyGridStepsAsANoOp) {
  for (uint32_t n : {0u, 3u}) {
    FurGridSetup s = Square(n);
    // With no rows there is no cell at all, whether there are 0 or 3 columns. Two rows per array
    // are the borders alone.
    s.rows = 0;
    s.rowsPerArray = 2;
    FurVelocityGrid grid;
    ASSERT_TRUE(grid.Init(s));
    grid.m_densitySources[0] = 1.f;
    grid.Step(0.1f);
    EXPECT_EQ(MaxAbs(grid.m_density, grid.ArrayCells()), 0.f);
  }
}

TEST(FurVelocityGridTest, RefusesSetUpsOutOfRangeNamingTheValue) {
  // Each case spoils one field of a valid 10 by 10 setup, so the logged name can only come from
  // that field. Eleven rows per array is one short of 10 + 2. The lambdas capture nothing, which
  // lets them convert to plain function pointers.
  const struct {
    const char* line;
    void (*change)(FurGridSetup&);
  } cases[] = {
      {"column count 1025", [](FurGridSetup& s) { s.columns = 1025; }},
      {"row count 2000", [](FurGridSetup& s) { s.rows = 2000; }},
      {"row stride 9", [](FurGridSetup& s) { s.rowStride = 9; }},
      {"rows per array 11", [](FurGridSetup& s) { s.rowsPerArray = 11; }},
      {"diffusion iterations 0", [](FurGridSetup& s) { s.diffusionIterations = 0; }},
      {"projection iterations 201", [](FurGridSetup& s) { s.projectionIterations = 201; }},
      {"advect scale y nan", [](FurGridSetup& s) { s.advectScaleY = NAN; }},
      {"gradient scale x inf", [](FurGridSetup& s) { s.gradientScaleX = INFINITY; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FurGridSetup s = Square(10);
    c.change(s);
    LogCapture log;
    FurVelocityGrid grid;
    EXPECT_FALSE(grid.Init(s));
    EXPECT_FALSE(grid.IsBuilt());
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Contains(std::string("fur grid: ") + c.line + " refused"));
    // A refused grid must survive a step. The log was counted before this call, so what Step logs
    // here doesn't matter.
    grid.Step(0.1f);
  }
}

TEST(FurVelocityGridTest, SkipsAStepWithABadTimeOrCount) {
  const struct {
    const char* line;
    float dt;
    int32_t diffusion;
    float viscosity;
  } cases[] = {
      {"time step nan, step skipped", NAN, 20, 0.f},
      {"time step inf, step skipped", INFINITY, 20, 0.f},
      {"iterations 0 and 20, step skipped", 0.1f, 0, 0.f},
      {"iterations 500 and 20, step skipped", 0.1f, 500, 0.f},
      {"viscosity inf, step skipped", 0.1f, 20, INFINITY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FurVelocityGrid grid;
    ASSERT_TRUE(grid.Init(Square(6)));
    FillSources(grid, nullptr);
    // These are set after Init, past its range checks, so Step has to check them itself. Only the
    // diffusion count changes, which is why the second number in the message stays 20.
    grid.m_diffusionIterations = c.diffusion;
    grid.m_viscosity = c.viscosity;
    LogCapture log;
    grid.Step(c.dt);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Contains(c.line));
    // The sources are filled, so density still at zero shows that the step was dropped before it
    // added them.
    EXPECT_EQ(MaxAbs(grid.m_density, grid.ArrayCells()), 0.f);
  }
}

TEST(FurVelocityGridTest, TheInverseSquareRootIsCloseToExact) {
  // The product is ideally 1 for every input, which makes the tolerance a relative one from 0.0001
  // up to a million.
  for (float s : {0.0001f, 0.01f, 1.f, 2.f, 123.f, 1.0e6f})
    EXPECT_NEAR(FurInverseSqrt(s) * std::sqrt(s), 1.f, 1e-5f) << s;
}

}  // namespace
