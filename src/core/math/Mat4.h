#pragma once
// 4×4 float matrix, stored row after row, for row vectors: p × M applies M, and
// A × B applies A first. Rows 0-2 of a transform are its x, y, z axes, row 3 its
// translation. Plain value: any thread.
#include <xmmintrin.h>

#include "core/math/Euler.h"
#include "core/math/Vec.h"

struct quat;

struct mat4 {
  float m[4][4];

  static const mat4 kIdentity, kZero;

  vec4 Row(int r) const { return {m[r][0], m[r][1], m[r][2], m[r][3]}; }
  void SetRow(int r, vec4 v) {
    m[r][0] = v.x;
    m[r][1] = v.y;
    m[r][2] = v.z;
    m[r][3] = v.w;
  }
  vec3 Row3(int r) const { return {m[r][0], m[r][1], m[r][2]}; }
  void SetRow3(int r, vec3 v) {
    m[r][0] = v.x;
    m[r][1] = v.y;
    m[r][2] = v.z;
  }

  // out = p × M with w = 1, no division.
  static void TransformPoint(vec3& out, vec3 p, const mat4& M);
  // out = v × M over the upper 3×3 (no translation).
  static void TransformDirection(vec3& out, vec3 v, const mat4& M);
  // out = v × M with all four components.
  static void Transform(vec4& out, vec4 v, const mat4& M);

  static void MakeScale(mat4& out, float sx, float sy, float sz);
  static void MakeRotationX(mat4& out, float degrees);
  static void MakeRotationY(mat4& out, float degrees);
  static void MakeRotationZ(mat4& out, float degrees);
  // RotationX × RotationY × RotationZ: x applied first.
  static void FromEuler(mat4& out, const Euler& e);
  // Rotation matrix of a unit quaternion; the rest identity.
  static void FromQuat(const quat& q, mat4& out);
  // View matrix: looks from eye at target, view space looks down -z.
  static void MakeLookAt(vec3 eye, vec3 target, vec3 up, mat4& out);
  // Object frame whose +z is forward and whose +y leans towards up.
  static void MakeOrientation(vec3 up, vec3 forward, mat4& out);
  // Projection mapping view depth -near to clip depth 0 and -far to 1.
  static void MakePerspective(mat4& out, float fovYDegrees, float aspect, float nearZ, float farZ);
  // Inverse of MakePerspective with the same arguments.
  static void MakeInversePerspective(mat4& out, float fovYDegrees, float aspect, float nearZ,
                                     float farZ);
  // General inverse. False (nothing written) when the determinant is exactly 0;
  // determinant may be null; out may alias M.
  static bool Inverse(const mat4& M, float* determinant, mat4& out);
  // Inverse, or the identity when M is singular.
  static void InverseOrIdentity(const mat4& M, mat4& out);
  // Inverse of rotation plus translation only; out must not alias M.
  static void InverseRigid(mat4& out, const mat4& M);
  static float Determinant(const mat4& M);
  // Rows 0 and 2 made orthonormal around row 1 (kept as the up axis), in place.
  // A zero up row becomes +y; an x row parallel to up is rebuilt from z.
  static void OrthonormalizeKeepUp(mat4& M);
};

namespace matrix {
// out = a × b (a applied first); out may alias a or b.
inline void Multiply(mat4& out, const mat4& a, const mat4& b) {
  // Row i of the product is sum_k a[i][k]·row_k(b), summed in k order like the
  // scalar formula, so the vector form rounds identically.
  __m128 b0 = _mm_loadu_ps(b.m[0]), b1 = _mm_loadu_ps(b.m[1]);
  __m128 b2 = _mm_loadu_ps(b.m[2]), b3 = _mm_loadu_ps(b.m[3]);
  __m128 r[4];
  for (int i = 0; i < 4; ++i) {
    __m128 ai = _mm_loadu_ps(a.m[i]);
    __m128 t = _mm_mul_ps(_mm_shuffle_ps(ai, ai, 0x00), b0);
    t = _mm_add_ps(t, _mm_mul_ps(_mm_shuffle_ps(ai, ai, 0x55), b1));
    t = _mm_add_ps(t, _mm_mul_ps(_mm_shuffle_ps(ai, ai, 0xAA), b2));
    r[i] = _mm_add_ps(t, _mm_mul_ps(_mm_shuffle_ps(ai, ai, 0xFF), b3));
  }
  for (int i = 0; i < 4; ++i) _mm_storeu_ps(out.m[i], r[i]);
}
}  // namespace matrix

inline mat4 operator*(const mat4& a, const mat4& b) {
  mat4 r;
  matrix::Multiply(r, a, b);
  return r;
}

// (p, 1) × M with x, y, z divided by w (times 1e9 when |w| is below float epsilon).
void ProjectPoint(vec3 p, vec3& out, const mat4& M);
