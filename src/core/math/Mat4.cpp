#include "core/math/Mat4.h"

#include <cmath>
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "core/math/Euler.h"
#include "core/math/Trig.h"

const mat4 mat4::kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
const mat4 mat4::kZero = {};

void mat4::TransformPoint(vec3& out, vec3 p, const mat4& M) {
  out = {p.x * M.m[0][0] + p.y * M.m[1][0] + p.z * M.m[2][0] + M.m[3][0],
         p.x * M.m[0][1] + p.y * M.m[1][1] + p.z * M.m[2][1] + M.m[3][1],
         p.x * M.m[0][2] + p.y * M.m[1][2] + p.z * M.m[2][2] + M.m[3][2]};
}

void mat4::TransformDirection(vec3& out, vec3 v, const mat4& M) {
  out = {v.x * M.m[0][0] + v.y * M.m[1][0] + v.z * M.m[2][0],
         v.x * M.m[0][1] + v.y * M.m[1][1] + v.z * M.m[2][1],
         v.x * M.m[0][2] + v.y * M.m[1][2] + v.z * M.m[2][2]};
}

void mat4::Transform(vec4& out, vec4 v, const mat4& M) {
  vec4 r;
  for (int c = 0; c < 4; ++c)
    r[c] = v.x * M.m[0][c] + v.y * M.m[1][c] + v.z * M.m[2][c] + v.w * M.m[3][c];
  out = r;
}

void ProjectPoint(vec3 p, vec3& out, const mat4& M) {
  vec4 h;
  mat4::Transform(h, {p.x, p.y, p.z, 1.0f}, M);
  if (std::fabs(h.w) < kFloatEpsilon)
    out = {h.x * kHugeReciprocal, h.y * kHugeReciprocal, h.z * kHugeReciprocal};
  else out = {h.x / h.w, h.y / h.w, h.z / h.w};
}

void mat4::MakeScale(mat4& out, float sx, float sy, float sz) {
  out = kIdentity;
  out.m[0][0] = sx;
  out.m[1][1] = sy;
  out.m[2][2] = sz;
}

namespace {

// Sine and cosine of an angle in degrees; an exact 0 skips the library call so
// that a zero rotation is the identity bit for bit.
bool SinCosDegrees(float degrees, float& s, float& c) {
  if (degrees == 0.0f) return false;
  SinCos(degrees * kDegToRad, s, c);
  return true;
}

}  // namespace

void mat4::MakeRotationX(mat4& out, float degrees) {
  out = kIdentity;
  float s, c;
  if (!SinCosDegrees(degrees, s, c)) return;
  out.m[1][1] = c;
  out.m[1][2] = s;
  out.m[2][1] = -s;
  out.m[2][2] = c;
}

void mat4::MakeRotationY(mat4& out, float degrees) {
  out = kIdentity;
  float s, c;
  if (!SinCosDegrees(degrees, s, c)) return;
  out.m[0][0] = c;
  out.m[0][2] = -s;
  out.m[2][0] = s;
  out.m[2][2] = c;
}

void mat4::MakeRotationZ(mat4& out, float degrees) {
  out = kIdentity;
  float s, c;
  if (!SinCosDegrees(degrees, s, c)) return;
  out.m[0][0] = c;
  out.m[0][1] = s;
  out.m[1][0] = -s;
  out.m[1][1] = c;
}

void mat4::FromEuler(mat4& out, const Euler& e) {
  float rx = e.x * kDegToRad, ry = e.y * kDegToRad, rz = e.z * kDegToRad;
  float sx, cx, sy, cy, sz, cz;
  SinCos(rx, sx, cx);
  SinCos(ry, sy, cy);
  SinCos(rz, sz, cz);
  out = {{{cy * cz, cy * sz, -sy, 0},
          {sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy, 0},
          {cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy, 0},
          {0, 0, 0, 1}}};
}

void mat4::MakeLookAt(vec3 eye, vec3 target, vec3 up, mat4& out) {
  vec3 z, u, y;
  vec3::GetNormalizedSafe(eye - target, z);
  vec3::GetNormalizedSafe(up, u);
  vec3::OrthogonalizeSafe(y, z, u);
  vec3 x = vec3::Cross(y, z);
  out = {{{x.x, y.x, z.x, 0},
          {x.y, y.y, z.y, 0},
          {x.z, y.z, z.z, 0},
          {-vec3::Dot(x, eye), -vec3::Dot(y, eye), -vec3::Dot(z, eye), 1}}};
}

void mat4::MakeOrientation(vec3 up, vec3 forward, mat4& out) {
  vec3 right = vec3::Cross(up, forward);
  if (vec3::LengthSq(right) < 0.0000199999f) {
    vec3 h = std::fabs(forward.x) < 0.5f ? vec3::kAxisX : vec3::kAxisY;
    right = vec3::Cross(h, forward);
  }
  vec3::Normalize(right);
  vec3 newUp = vec3::Cross(forward, right);
  out = {{{right.x, right.y, right.z, 0},
          {newUp.x, newUp.y, newUp.z, 0},
          {forward.x, forward.y, forward.z, 0},
          {0, 0, 0, 1}}};
}

namespace {

struct PerspectiveTerms {
  float f, aspect, q;
};

PerspectiveTerms Perspective(float fovYDegrees, float aspect, float nearZ, float farZ) {
  PerspectiveTerms t;
  t.f = 1.0f / Tan(fovYDegrees * 0.5f * kDegToRad);
  t.aspect = std::max(aspect, kMathEpsilon);
  t.q = farZ / std::min(nearZ - farZ, -kMathEpsilon);
  return t;
}

}  // namespace

void mat4::MakePerspective(mat4& out, float fovYDegrees, float aspect, float nearZ, float farZ) {
  PerspectiveTerms t = Perspective(fovYDegrees, aspect, nearZ, farZ);
  out = kZero;
  out.m[0][0] = t.f / t.aspect;
  out.m[1][1] = t.f;
  out.m[2][2] = t.q;
  out.m[2][3] = -1.0f;
  out.m[3][2] = nearZ * t.q;
}

void mat4::MakeInversePerspective(mat4& out, float fovYDegrees, float aspect, float nearZ,
                                  float farZ) {
  PerspectiveTerms t = Perspective(fovYDegrees, aspect, nearZ, farZ);
  out = kZero;
  out.m[0][0] = t.aspect / t.f;
  out.m[1][1] = 1.0f / t.f;
  out.m[2][3] = 1.0f / (nearZ * t.q);
  out.m[3][2] = -1.0f;
  out.m[3][3] = 1.0f / nearZ;
}

float mat4::Determinant(const mat4& M) {
  vec4 c0 = {M.m[0][0], M.m[1][0], M.m[2][0], M.m[3][0]};
  vec4 c1 = {M.m[0][1], M.m[1][1], M.m[2][1], M.m[3][1]};
  vec4 c2 = {M.m[0][2], M.m[1][2], M.m[2][2], M.m[3][2]};
  vec4 k = vec4::Cross3(c0, c1, c2);
  return -(M.m[0][3] * k.x + M.m[1][3] * k.y + M.m[2][3] * k.z + M.m[3][3] * k.w);
}

namespace {

// mat4::Determinant on the transposed rows (the columns) held in registers:
// the same operations as vec4::Cross3 and the scalar sum, in the same order.
float DeterminantFromColumns(__m128 c0, __m128 c1, __m128 c2, __m128 col3) {
  // The six 2×2 minors of columns 1 and 2.
  __m128 pA = _mm_sub_ps(  // p01 p02 p03 p12
      _mm_mul_ps(_mm_shuffle_ps(c1, c1, _MM_SHUFFLE(1, 0, 0, 0)),
                 _mm_shuffle_ps(c2, c2, _MM_SHUFFLE(2, 3, 2, 1))),
      _mm_mul_ps(_mm_shuffle_ps(c1, c1, _MM_SHUFFLE(2, 3, 2, 1)),
                 _mm_shuffle_ps(c2, c2, _MM_SHUFFLE(1, 0, 0, 0))));
  __m128 pB = _mm_sub_ps(  // p13 p23 p13 p23
      _mm_mul_ps(_mm_shuffle_ps(c1, c1, _MM_SHUFFLE(2, 1, 2, 1)),
                 _mm_shuffle_ps(c2, c2, _MM_SHUFFLE(3, 3, 3, 3))),
      _mm_mul_ps(_mm_shuffle_ps(c1, c1, _MM_SHUFFLE(3, 3, 3, 3)),
                 _mm_shuffle_ps(c2, c2, _MM_SHUFFLE(2, 1, 2, 1))));
  __m128 m = _mm_shuffle_ps(pA, pB, _MM_SHUFFLE(0, 0, 3, 3));   // p12 p12 p13 p13
  __m128 q1 = _mm_shuffle_ps(pB, m, _MM_SHUFFLE(0, 2, 1, 1));   // p23 p23 p13 p12
  __m128 n = _mm_shuffle_ps(pB, pA, _MM_SHUFFLE(2, 2, 0, 0));   // p13 p13 p03 p03
  __m128 q2 = _mm_shuffle_ps(n, pA, _MM_SHUFFLE(1, 2, 2, 0));   // p13 p03 p03 p02
  __m128 q3 = _mm_shuffle_ps(pA, pA, _MM_SHUFFLE(0, 0, 1, 3));  // p12 p02 p01 p01
  __m128 a1 = _mm_shuffle_ps(c0, c0, _MM_SHUFFLE(0, 0, 0, 1));  // ay ax ax ax
  __m128 a2 = _mm_shuffle_ps(c0, c0, _MM_SHUFFLE(1, 1, 2, 2));  // az az ay ay
  __m128 a3 = _mm_shuffle_ps(c0, c0, _MM_SHUFFLE(2, 3, 3, 3));  // aw aw aw az
  __m128 k = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(a1, q1), _mm_mul_ps(a2, q2)), _mm_mul_ps(a3, q3));
  // Cross3 negates its y and w components.
  k = _mm_xor_ps(k, _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN)));
  alignas(16) float t[4];
  _mm_store_ps(t, _mm_mul_ps(col3, k));
  return -(((t[0] + t[1]) + t[2]) + t[3]);
}

}  // namespace

bool mat4::Inverse(const mat4& M, float* determinant, mat4& out) {
  __m128 t0 = _mm_loadu_ps(M.m[0]), t1 = _mm_loadu_ps(M.m[1]);
  __m128 t2 = _mm_loadu_ps(M.m[2]), t3 = _mm_loadu_ps(M.m[3]);
  _MM_TRANSPOSE4_PS(t0, t1, t2, t3);  // t_c = column c: (m0c, m1c, m2c, m3c)
  float det = DeterminantFromColumns(t0, t1, t2, t3);
  if (det == 0.0f) return false;
  if (determinant) *determinant = det;
  // Column i of the inverse is (-1)^i · Cross3 of the rows other than i, over
  // det. Lane i of each register works on the triple for column i, doing the
  // scalar Cross3's operations in the same order, so the result is bit-exact
  // with vec4::Cross3. Row r of the inverse is then component r of the lanes.
  // Rows taken per lane: a = (1, 0, 0, 0), b = (2, 2, 1, 1), c = (3, 3, 3, 2).
  constexpr int kA = _MM_SHUFFLE(0, 0, 0, 1), kB = _MM_SHUFFLE(1, 1, 2, 2),
                kC = _MM_SHUFFLE(2, 3, 3, 3);
  __m128 ax = _mm_shuffle_ps(t0, t0, kA), ay = _mm_shuffle_ps(t1, t1, kA);
  __m128 az = _mm_shuffle_ps(t2, t2, kA), aw = _mm_shuffle_ps(t3, t3, kA);
  __m128 bx = _mm_shuffle_ps(t0, t0, kB), by = _mm_shuffle_ps(t1, t1, kB);
  __m128 bz = _mm_shuffle_ps(t2, t2, kB), bw = _mm_shuffle_ps(t3, t3, kB);
  __m128 cx = _mm_shuffle_ps(t0, t0, kC), cy = _mm_shuffle_ps(t1, t1, kC);
  __m128 cz = _mm_shuffle_ps(t2, t2, kC), cw = _mm_shuffle_ps(t3, t3, kC);
  auto minor = [](__m128 p, __m128 q, __m128 r, __m128 s) {
    return _mm_sub_ps(_mm_mul_ps(p, q), _mm_mul_ps(r, s));
  };
  __m128 p01 = minor(bx, cy, by, cx), p02 = minor(bx, cz, bz, cx), p03 = minor(bx, cw, bw, cx);
  __m128 p12 = minor(by, cz, bz, cy), p13 = minor(by, cw, bw, cy), p23 = minor(bz, cw, bw, cz);
  auto term = [](__m128 a1, __m128 q1, __m128 a2, __m128 q2, __m128 a3, __m128 q3) {
    return _mm_add_ps(_mm_sub_ps(_mm_mul_ps(a1, q1), _mm_mul_ps(a2, q2)), _mm_mul_ps(a3, q3));
  };
  __m128 kx = term(ay, p23, az, p13, aw, p12);
  __m128 ky = term(ax, p23, az, p03, aw, p02);  // negated below
  __m128 kz = term(ax, p13, ay, p03, aw, p01);
  __m128 kw = term(ax, p12, ay, p02, az, p01);  // negated below
  // Lane signs: (-1)^i, times -1 for the negated components.
  const __m128 alternate = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN));
  const __m128 flipped = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, INT32_MIN, 0));
  __m128 d = _mm_set1_ps(det);
  _mm_storeu_ps(out.m[0], _mm_div_ps(_mm_xor_ps(kx, alternate), d));
  _mm_storeu_ps(out.m[1], _mm_div_ps(_mm_xor_ps(ky, flipped), d));
  _mm_storeu_ps(out.m[2], _mm_div_ps(_mm_xor_ps(kz, alternate), d));
  _mm_storeu_ps(out.m[3], _mm_div_ps(_mm_xor_ps(kw, flipped), d));
  return true;
}

void mat4::InverseOrIdentity(const mat4& M, mat4& out) {
  if (!Inverse(M, nullptr, out)) out = kIdentity;
}

void mat4::InverseRigid(mat4& out, const mat4& M) {
  vec3 t = M.Row3(3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[r][c] = M.m[c][r];
    out.m[r][3] = 0.0f;
  }
  out.m[3][0] = -vec3::Dot(t, M.Row3(0));
  out.m[3][1] = -vec3::Dot(t, M.Row3(1));
  out.m[3][2] = -vec3::Dot(t, M.Row3(2));
  out.m[3][3] = M.m[3][3];
}

void mat4::OrthonormalizeKeepUp(mat4& M) {
  vec3 y = M.Row3(1);
  for (int i = 0; i < 3; ++i)
    if (std::fabs(y[i]) < kMathEpsilon) y[i] = 0.0f;
  // A collapsed up row has no direction left to keep: fall back to world up.
  if (vec3::Normalize(y) < kMathEpsilon) y = vec3::kUp;
  vec3 x = M.Row3(0);
  x -= y * vec3::Dot(x, y);
  if (vec3::Normalize(x) < kMathEpsilon) {
    // x was zero or parallel to up: rebuild it from the forward row (x = y × z),
    // or from a fallback axis when that too is degenerate.
    if (!OrthogonalizeTo(y, vec3::Cross(y, M.Row3(2)), x) || vec3::LengthSq(x) < 0.5f)
      vec3::OrthogonalizeSafe(x, y, std::fabs(y.x) < 0.5f ? vec3::kAxisX : vec3::kAxisY);
  }
  vec3 z = vec3::Cross(x, y);
  M.SetRow3(0, x);
  M.SetRow3(1, y);
  M.SetRow3(2, z);
}
