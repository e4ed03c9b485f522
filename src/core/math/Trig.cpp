#include "core/math/Trig.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr double kTwoOverPi = 0.63661977236758134308;
// pi/2 split so that k·kPiOver2Hi is exact for |k| < 2^20.
constexpr double kPiOver2Hi = 1.57079632673412561417;
constexpr double kPiOver2Lo = 6.07710050650619224932e-11;
constexpr double kTwoPi = 6.28318530717958647693;
// Beyond this, fold by whole turns first so that k stays small.
constexpr double kFoldLimit = 65536.0;
// Adding and subtracting this rounds a double of modest size to an integer
// (round to nearest, the only mode the engine runs in).
constexpr double kRoundShift = 6755399441055744.0;  // 1.5 · 2^52

// Taylor series on [-pi/4, pi/4]; the first omitted terms are below 1e-11,
// far under half a float ulp.
double SinKernel(double r) {
  double z = r * r;
  return r + r * z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040 + z * (1.0 / 362880 +
                      z * (-1.0 / 39916800 + z * (1.0 / 6227020800.0))))));
}

double CosKernel(double r) {
  double z = r * r;
  return 1.0 + z * (-0.5 + z * (1.0 / 24 + z * (-1.0 / 720 + z * (1.0 / 40320 +
                    z * (-1.0 / 3628800 + z * (1.0 / 479001600.0))))));
}

// x = r + q·pi/2 with r in about [-pi/4, pi/4]; false for NaN and infinities.
bool Reduce(float radians, double& r, int& quadrant) {
  double x = radians;
  if (!std::isfinite(x)) return false;
  if (std::fabs(x) > kFoldLimit) x = std::fmod(x, kTwoPi);  // fmod is exact
  double k = (x * kTwoOverPi + kRoundShift) - kRoundShift;
  r = (x - k * kPiOver2Hi) - k * kPiOver2Lo;
  quadrant = static_cast<int>(static_cast<int64_t>(k) & 3);
  return true;
}

// Below this, sin x rounds to x in float (which also keeps the sign of zero).
constexpr double kTiny = 0x1p-12;

double SinD(float radians) {
  if (std::fabs(radians) < kTiny) return radians;
  double r;
  int q;
  if (!Reduce(radians, r, q)) return std::nan("");
  double v = (q & 1) ? CosKernel(r) : SinKernel(r);
  return (q & 2) ? -v : v;
}

double CosD(float radians) {
  if (std::fabs(radians) < kTiny) return 1.0 - 0.5 * double(radians) * radians;
  double r;
  int q;
  if (!Reduce(radians, r, q)) return std::nan("");
  double v = (q & 1) ? SinKernel(r) : CosKernel(r);
  return ((q + 1) & 2) ? -v : v;
}

}  // namespace

float Sin(float radians) { return static_cast<float>(SinD(radians)); }
float Cos(float radians) { return static_cast<float>(CosD(radians)); }

void SinCos(float radians, float& s, float& c) {
  s = Sin(radians);
  c = Cos(radians);
}

float Tan(float radians) { return static_cast<float>(SinD(radians) / CosD(radians)); }
