/*
 * Advances a 2D velocity and density field by one time step per call of Step: sources are added,
 * swirl is optionally strengthened, velocity and density are diffused, and all three fields are
 * carried along the flow. The diffusion writes u, v and density into u0, v0 and density0, and
 * advection reads those back into the first three. The velocity is projected after each of the two
 * stages to reduce its divergence. What stays in u0, v0 and density0 also matters to the next
 * step, as the swirl's input and the starting guess of the relaxation.
 */
#pragma once
// The fur grid's method written out plainly, as the reference its tests, its
// demo cases and its benchmark compare with: separate std::vector arrays, one
// array a relaxation pass, each formula as it reads (sample coordinates worked
// out in the innermost loop). Same layout as the grid: (M + 2) rows of N + 2
// cells, borders never written.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

struct FurGridTranscription {
  int n = 0, m = 0;
  float advectX = 1.f, advectY = 1.f, gradientX = 1.f, gradientY = 1.f;
  int diffusionIterations = 20, projectionIterations = 20;
  float densityDiffusion = 0.f, viscosity = 0.f, vorticity = 0.f;
  // Sources have no border, unlike the fields. With n = 4, cell (2, 3) takes density entry 6 and
  // force entries 12 and 13, while its field index is 2 * 6 + 3 = 15.
  std::vector<float> forceSources, densitySources;  // N * M pairs, N * M values
  std::vector<float> u, v, u0, v0, density, density0, pressure, scratch;

  FurGridTranscription(int columns, int rows) : n(columns), m(rows) {
    const size_t cells = size_t(n + 2) * size_t(m + 2);
    forceSources.assign(size_t(n) * m * 2, 0.f);
    densitySources.assign(size_t(n) * m, 0.f);
    for (std::vector<float>* a : {&u, &v, &u0, &v0, &density, &density0, &pressure, &scratch})
      a->assign(cells, 0.f);
  }
  int At(int i, int j) const { return i * (n + 2) + j; }

  // Estimates the result from the float's bits, then refines it with two Newton steps: s = 1 gives
  // about 0.966, then 0.998, then almost 1. s must be positive.
  static float InverseSqrt(float s) {
    uint32_t bits;
    memcpy(&bits, &s, sizeof bits);
    bits = 0x5F375A86u - (bits >> 1);
    float y;
    memcpy(&y, &bits, sizeof y);
    y = y * (1.5f - 0.5f * s * y * y);
    y = y * (1.5f - 0.5f * s * y * y);
    return y;
  }

  // Updates x in place, so the left and upper neighbours already hold this sweep's values and the
  // loop order affects the result. With a = 0 and c = 1 a sweep copies the interior of x0; with no
  // sweeps x keeps its old contents.
  void Relax(std::vector<float>& x, const std::vector<float>& x0, float a, float c, int sweeps) {
    for (int k = 0; k < sweeps; ++k)
      for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j)
          x[At(i, j)] = (x0[At(i, j)] + a * (x[At(i, j - 1)] + x[At(i, j + 1)] + x[At(i - 1, j)] +
                                             x[At(i + 1, j)])) *
                        (1.f / c);
  }

  void Project(std::vector<float>& pu, std::vector<float>& pv) {
    // Starting from zero keeps the solve independent of the previous projection.
    for (float& p : pressure) p = 0.f;
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= n; ++j)
        scratch[At(i, j)] = -0.5f * advectX * (pu[At(i, j + 1)] - pu[At(i, j - 1)]) -
                            0.5f * advectY * (pv[At(i + 1, j)] - pv[At(i - 1, j)]);
    Relax(pressure, scratch, 1.f, 4.f, projectionIterations);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= n; ++j) {
        pu[At(i, j)] -= 0.5f * gradientX * (pressure[At(i, j + 1)] - pressure[At(i, j - 1)]);
        pv[At(i, j)] -= 0.5f * gradientY * (pressure[At(i + 1, j)] - pressure[At(i - 1, j)]);
      }
  }

  void Step(float dt) {
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= n; ++j) {
        const int k = (i - 1) * n + (j - 1);
        density[At(i, j)] += dt * densitySources[k];
        u[At(i, j)] += dt * forceSources[2 * k];
        v[At(i, j)] += dt * forceSources[2 * k + 1];
      }
    if (vorticity > 0.01f) {
      for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j)
          scratch[At(i, j)] = 0.5f * std::fabs((v0[At(i, j + 1)] - v0[At(i, j - 1)]) -
                                               (u0[At(i + 1, j)] - u0[At(i - 1, j)]));
      // Needs its own pass, because the gradient reads neighbours whose magnitudes must be
      // finished. Project later overwrites scratch.
      for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j) {
          const float w = scratch[At(i, j)];
          const float gx = 0.5f * (scratch[At(i, j + 1)] - scratch[At(i, j - 1)]);
          const float gy = 0.5f * (scratch[At(i + 1, j)] - scratch[At(i - 1, j)]);
          // The added 0.0001 keeps the argument positive where the gradient is zero, and limits r
          // to about 100.
          const float r = InverseSqrt(gx * gx + gy * gy + 0.0001f);
          u[At(i, j)] -= gradientX * vorticity * (gy * r) * w;
          v[At(i, j)] += gradientY * vorticity * (gx * r) * w;
        }
    }
    const float av = viscosity * dt * float(n * m);
    Relax(u0, u, av, 1.f + 4.f * av, diffusionIterations);
    Relax(v0, v, av, 1.f + 4.f * av, diffusionIterations);
    Project(u0, v0);
    const float ad = densityDiffusion * dt * float(n * m);
    Relax(density0, density, ad, 1.f + 4.f * ad, diffusionIterations);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= n; ++j) {
        float x = float(j) - advectX * dt * u0[At(i, j)];
        float y = float(i) - advectY * dt * v0[At(i, j)];
        // The clamp keeps all four samples inside the padded arrays: with n = 4, x is at most 4.5,
        // so x0 is 4 and x0 + 1 is 5, the border column.
        x = x < 0.5f ? 0.5f : (x > float(n) + 0.5f ? float(n) + 0.5f : x);
        y = y < 0.5f ? 0.5f : (y > float(m) + 0.5f ? float(m) + 0.5f : y);
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float sx = x - float(x0), sy = y - float(y0);
        const std::vector<float>* from[3] = {&u0, &v0, &density0};
        std::vector<float>* to[3] = {&u, &v, &density};
        for (int f = 0; f < 3; ++f) {
          const std::vector<float>& q = *from[f];
          (*to[f])[At(i, j)] = (1.f - sy) * ((1.f - sx) * q[At(y0, x0)] + sx * q[At(y0, x0 + 1)]) +
                               sy * ((1.f - sx) * q[At(y0 + 1, x0)] + sx * q[At(y0 + 1, x0 + 1)]);
        }
      }
    Project(u, v);
  }
};
