// navdemo fur --size N --steps S [--vorticity V]: a square fur grid of N cells a
// side with a swirl of forces and a spot of density, stepped S times at 1/30 s
// (20 diffusion and 20 projection sweeps); prints the total density and the
// kinetic energy (half the sum of the squared velocities) as exact float text.
// navdemo furcases: one line a case of the grid's stages and edge cases, and its
// agreement with the plain transcription of the method.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MoveVerbs.h"
#include "ToolCli.h"
#include "clothsim/FurVelocityGrid.h"
#include "support/FurGridTranscription.h"

namespace {

// Runs the fur velocity grid from the command line in two ways. FurVerb parses its options, seeds
// one grid through FurSwirl, steps it, then sums over the inner cells. FurCasesVerb builds a fresh
// grid for each case and either steps it whole or calls a single stage on hand-filled arrays,
// printing one line of text a case. Its exit status stays 0 whatever those lines say, so the text
// is what has to be compared.
constexpr float kFurDt = 1.0f / 30.0f;

// The stride and row count are n + 2 because the arrays carry a border one cell wide on each side:
// n = 16 gives 18, with the inner cells at 1 to 16. The viscosity and diffusion set here are
// repeated by hand for the transcription in the last case, so change both together.
FurGridSetup FurSquare(uint32_t n, float vorticity) {
  FurGridSetup s;
  s.columns = s.rows = n;
  s.rowStride = s.rowsPerArray = int32_t(n) + 2;
  s.viscosity = 0.0001f;
  s.densityDiffusion = 0.0002f;
  s.vorticityStrength = vorticity;
  return s;
}

// The same swirl and spot into the grid and, when given, the transcription.
void FurSwirl(FurVelocityGrid& g, FurGridTranscription* plain) {
  // The source arrays have no border: they are packed n by n and counted from 0, with the two
  // force components interleaved. For n = 32, i = 1, j = 2 gives k = 34 and forces at 68 and 69.
  // The simulated arrays go through Cell(i, j) instead.
  const int n = int(g.m_columns);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float dx = float(j) - 0.5f * float(n), dy = float(i) - 0.5f * float(n);
      const int k = i * n + j;
      // The force is the offset from the centre turned a quarter, so it circulates and grows with
      // distance. For n = 32, the cell i = 0, j = 16 has dx = 0 and dy = -16 and gets the force
      // (0.8, 0).
      g.m_forceSources[2 * k] = -dy * 0.05f;
      g.m_forceSources[2 * k + 1] = dx * 0.05f;
      // The comparison is strict: an offset of (4, 0) gives 16 and stays empty, while (3, 2) gives
      // 13 and gets 5.
      g.m_densitySources[k] = dx * dx + dy * dy < 16.f ? 5.f : 0.f;
      if (plain) {
        // Copied rather than computed again, so both simulations start from the same bits and a
        // later difference comes from the stepping.
        plain->forceSources[2 * k] = g.m_forceSources[2 * k];
        plain->forceSources[2 * k + 1] = g.m_forceSources[2 * k + 1];
        plain->densitySources[k] = g.m_densitySources[k];
      }
    }
}

float FurLargest(const float* a, int cells) {
  float m = 0.f;
  for (int c = 0; c < cells; ++c) m = std::fmax(m, std::fabs(a[c]));
  return m;
}

}  // namespace

int FurVerb(int argc, char** argv) {
  // -1 marks an option not given. 0 is a valid size and a valid step count, so it can't serve for
  // that.
  long size = -1, steps = -1;
  float vorticity = 0.5f;
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      size = strtol(argv[++i], &end, 10);
      if (*end || size < 0 || size > long(FurVelocityGrid::kMaxCells))
        return tool::BadUsage("--size takes 0 to 1024");
    } else if (strcmp(argv[i], "--steps") == 0 && i + 1 < argc) {
      steps = strtol(argv[++i], &end, 10);
      if (*end || steps < 0 || steps > 100000) return tool::BadUsage("--steps takes a count");
    } else if (strcmp(argv[i], "--vorticity") == 0 && i + 1 < argc) {
      vorticity = strtof(argv[++i], &end);
      // strtof also accepts "nan" and "inf", so the finite check is needed besides the one for
      // trailing text.
      if (*end || !std::isfinite(vorticity)) return tool::BadUsage("--vorticity takes a number");
    } else {
      return tool::BadUsage();
    }
  }
  if (size < 0 || steps < 0) return tool::BadUsage("fur takes --size N --steps S");
  FurVelocityGrid grid;
  if (!grid.Init(FurSquare(uint32_t(size), vorticity))) return 1;
  FurSwirl(grid, nullptr);
  for (long s = 0; s < steps; ++s) grid.Step(kFurDt);
  // Summed in double so that small cells aren't lost against a large running total. The totals are
  // cut to float only for printing, where nine significant digits identify a float exactly.
  double density = 0.0, energy = 0.0;
  // Counts 1 to size, leaving the border out of both totals. Size 0 skips the loops and prints
  // zeros.
  for (int i = 1; i <= int(size); ++i)
    for (int j = 1; j <= int(size); ++j) {
      const int c = grid.Cell(i, j);
      density += grid.m_density[c];
      energy += 0.5 * (double(grid.m_velocityX[c]) * grid.m_velocityX[c] +
                       double(grid.m_velocityY[c]) * grid.m_velocityY[c]);
    }
  printf("fur %ld x %ld steps %ld density %.9g energy %.9g\n", size, size, steps, float(density),
         float(energy));
  return 0;
}

int FurCasesVerb(int argc, char** argv) {
  (void)argv;
  if (argc != 2) return tool::BadUsage("furcases takes nothing");
  {
    FurGridSetup s = FurSquare(16, 0.5f);
    // With no sources, no viscosity and no diffusion nothing can enter the grid, so the case asks
    // for exact zeros, in the work, pressure and scratch arrays too.
    s.viscosity = s.densityDiffusion = 0.f;
    FurVelocityGrid g;
    g.Init(s);
    for (int i = 0; i < 10; ++i) g.Step(kFurDt);
    float m = 0.f;
    for (const float* a : {g.m_velocityX, g.m_velocityY, g.m_workVelocityX, g.m_workVelocityY,
                           g.m_density, g.m_workDensity, g.m_pressure, g.m_scratch})
      m = std::fmax(m, FurLargest(a, g.ArrayCells()));
    printf(m == 0.f ? "zero grid: zero after 10 steps\n" : "zero grid: %g left after 10 steps\n",
           double(m));
  }
  {
    float pushed[2] = {0.f, 0.f};
    // One strength is exactly 0.01 and the other just above it, which shows on which side of the
    // cut-off 0.01 itself falls.
    const float strengths[2] = {0.01f, 0.0101f};
    for (int k = 0; k < 2; ++k) {
      FurVelocityGrid g;
      g.Init(FurSquare(12, strengths[k]));
      for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) {
          // The x velocity varies with the row and the y velocity with the column, both
          // quadratically, so the curl differs from cell to cell. A uniform curl would have no
          // gradient to push along.
          g.m_workVelocityX[g.Cell(i, j)] = -float((i - 6) * (i - 6));
          g.m_workVelocityY[g.Cell(i, j)] = 0.1f * float(j * j);
        }
      g.ConfineVorticity();
      pushed[k] = std::fmax(FurLargest(g.m_velocityX, g.ArrayCells()),
                            FurLargest(g.m_velocityY, g.ArrayCells()));
    }
    printf("vorticity 0.01 %s, 0.0101 %s\n", pushed[0] > 0.f ? "applied" : "none",
           pushed[1] > 0.f ? "applied" : "none");
  }
  {
    FurGridSetup s = FurSquare(0, 0.5f);
    FurVelocityGrid g;
    const bool built = g.Init(s);
    g.m_densitySources[0] = 1.f;
    g.Step(kFurDt);
    // A refused Init must not pass for a no-op, so the case needs built as well as an unchanged
    // density.
    printf(built && FurLargest(g.m_density, g.ArrayCells()) == 0.f ? "size 0: no-op\n"
                                                                   : "size 0: changed\n");
  }
  {
    FurVelocityGrid g;
    g.Init(FurSquare(10, 0.f));
    std::vector<float> source(size_t(g.ArrayCells())), plain(source.size(), 0.f);
    // Values from -3 to 3 in a cycle of 7. The stride is 12, so the pattern shifts from row to row
    // and neighbours differ.
    for (size_t c = 0; c < source.size(); ++c) source[c] = float(c % 7) - 3.f;
    g.Relax(g.m_density, source.data(), 2.f, 9.f, 1, 1);
    const int st = g.m_rowStride;
    for (int i = 1; i <= 10; ++i)
      for (int j = 1; j <= 10; ++j) {
        const int at = g.Cell(i, j);
        // One sweep done in place: the left and upper neighbours already hold new values, the
        // right and lower ones old. The divisor 9 is 1 + 4 * 2. The loop order and the
        // multiplication by 1/9 matter, because the results are compared with == and a plain
        // division could round differently.
        plain[size_t(at)] =
            (source[size_t(at)] + 2.f * (plain[size_t(at - 1)] + plain[size_t(at + 1)] +
                                         plain[size_t(at - st)] + plain[size_t(at + st)])) *
            (1.f / 9.f);
      }
    bool same = true;
    for (size_t c = 0; c < plain.size(); ++c) same = same && plain[c] == g.m_density[c];
    printf(same ? "iterations 1: one sweep\n" : "iterations 1: not one sweep\n");
  }
  {
    FurVelocityGrid g;
    g.Init(FurSquare(8, 0.f));
    // Only column 0 of the border holds density. The huge x velocity traces cell (4, 1) far out to
    // the left. Clamped to 0.5, the trace lands halfway between column 0 with 1 and column 1 with
    // 0, so it samples 0.5.
    for (int i = 0; i < 10; ++i) g.m_workDensity[g.Cell(i, 0)] = 1.f;
    for (int i = 1; i <= 8; ++i)
      for (int j = 1; j <= 8; ++j) g.m_workVelocityX[g.Cell(i, j)] = 1.0e6f;
    g.Advect(1.f);
    const float sample = g.m_density[g.Cell(4, 1)];
    if (sample == 0.5f) printf("trace outside: clamped 0.5 inside\n");
    else printf("trace outside: sampled %g\n", double(sample));
  }
  {
    FurVelocityGrid g;
    g.Init(FurSquare(32, 0.5f));
    FurGridTranscription plain(32, 32);
    plain.viscosity = 0.0001f;
    plain.densityDiffusion = 0.0002f;
    plain.vorticity = 0.5f;
    FurSwirl(g, &plain);
    for (int s = 0; s < 100; ++s) {
      g.Step(kFurDt);
      plain.Step(kFurDt);
    }
    float worst = 0.f;
    // 34 is 32 plus the border, which is compared too. The two sides may lay out their arrays
    // differently, so each index comes from its own side's function.
    for (int i = 0; i < 34; ++i)
      for (int j = 0; j < 34; ++j) {
        const int c = g.Cell(i, j), p = plain.At(i, j);
        worst = std::fmax(worst, std::fabs(g.m_velocityX[c] - plain.u[size_t(p)]));
        worst = std::fmax(worst, std::fabs(g.m_velocityY[c] - plain.v[size_t(p)]));
        worst = std::fmax(worst, std::fabs(g.m_density[c] - plain.density[size_t(p)]));
      }
    if (worst <= 1e-5f) printf("plain transcription: within 1e-5 after 100 steps\n");
    else printf("plain transcription: %g apart after 100 steps\n", double(worst));
  }
  return 0;
}
