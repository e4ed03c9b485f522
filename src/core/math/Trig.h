#pragma once
// Sine, cosine and tangent of float radians that round alike on every machine:
// reduction and polynomials in double with plain IEEE operations, where the C
// library may pick a different code path per processor. Pure: any thread.
// Inline because rotation code calls them in its inner loops.
#include <cmath>
#include <cstdint>

namespace trig_detail {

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

// Taylor series on [-pi/4, pi/4], evaluated in Estrin's form to keep the
// dependency chains short; the first omitted terms are below 2e-10, far under
// half a float ulp.
inline double SinKernel(double r) {
  double z = r * r, z2 = z * z;
  double p = (-1.0 / 6 + z * (1.0 / 120)) +
             z2 * ((-1.0 / 5040 + z * (1.0 / 362880)) + z2 * (-1.0 / 39916800));
  return r + (r * z) * p;
}

inline double CosKernel(double r) {
  double z = r * r, z2 = z * z;
  double p =
      (-0.5 + z * (1.0 / 24)) + z2 * ((-1.0 / 720 + z * (1.0 / 40320)) + z2 * (-1.0 / 3628800));
  return 1.0 + z * p;
}

// Sine (part 0) or cosine (part 1) of r + q·pi/2, without branching on q: the
// quadrant of an angle is as good as random to the branch predictor.
inline double Fold(double r, int q, int part) {
  const double kernel[2] = {SinKernel(r), CosKernel(r)};
  static constexpr double kSign[2] = {1.0, -1.0};
  int k = q + part;
  return kernel[k & 1] * kSign[(k >> 1) & 1];
}

// x = r + q·pi/2 with r in about [-pi/4, pi/4]; false for NaN and infinities.
inline bool Reduce(float radians, double& r, int& quadrant) {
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

inline double SinD(float radians) {
  if (std::fabs(radians) < kTiny) return radians;
  double r;
  int q;
  if (!Reduce(radians, r, q)) return std::nan("");
  return Fold(r, q, 0);
}

inline double CosD(float radians) {
  if (std::fabs(radians) < kTiny) return 1.0 - 0.5 * double(radians) * radians;
  double r;
  int q;
  if (!Reduce(radians, r, q)) return std::nan("");
  return Fold(r, q, 1);
}

// Both at once: one reduction and one pair of kernels, the same bits as SinD
// and CosD apart.
inline void SinCosD(float radians, double& s, double& c) {
  if (std::fabs(radians) < kTiny) {
    s = radians;
    c = 1.0 - 0.5 * double(radians) * radians;
    return;
  }
  double r;
  int q;
  if (!Reduce(radians, r, q)) {
    s = c = std::nan("");
    return;
  }
  const double kernel[2] = {SinKernel(r), CosKernel(r)};
  static constexpr double kSign[2] = {1.0, -1.0};
  s = kernel[q & 1] * kSign[(q >> 1) & 1];
  c = kernel[(q + 1) & 1] * kSign[((q + 1) >> 1) & 1];
}

}  // namespace trig_detail

inline float Sin(float radians) { return static_cast<float>(trig_detail::SinD(radians)); }
inline float Cos(float radians) { return static_cast<float>(trig_detail::CosD(radians)); }
inline void SinCos(float radians, float& s, float& c) {
  double sd, cd;
  trig_detail::SinCosD(radians, sd, cd);
  s = static_cast<float>(sd);
  c = static_cast<float>(cd);
}
inline float Tan(float radians) {
  return static_cast<float>(trig_detail::SinD(radians) / trig_detail::CosD(radians));
}
