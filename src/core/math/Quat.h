#pragma once
// Unit quaternions (Hamilton): v is rotated as q v q*, and q and -q are the same
// rotation. Multiply(out, a, b) is a followed by b. Angles in degrees. Plain
// value: any thread.
#include <xmmintrin.h>

#include <cstdint>

#include "core/math/Vec.h"

struct Euler;
struct mat4;

struct quat {
  float x, y, z, w;

  static const quat kIdentity;

  friend bool operator==(const quat& a, const quat& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
  }
  static float Dot(const quat& a, const quat& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  }

  // The rotation a followed by b (the Hamilton product b ⊗ a); out may alias.
  static void Multiply(quat& out, const quat& a, const quat& b) {
    // x, y, z as ((a.w b + a.xyz b.w) + a.zxy b.yzx) - a.yzx b.zxy, lane by
    // lane the order of the scalar formula; w by itself.
    __m128 va = _mm_loadu_ps(&a.x), vb = _mm_loadu_ps(&b.x);
    constexpr int kZXY = _MM_SHUFFLE(3, 1, 0, 2), kYZX = _MM_SHUFFLE(3, 0, 2, 1);
    __m128 t = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(va, va, 0xFF), vb),
                          _mm_mul_ps(va, _mm_shuffle_ps(vb, vb, 0xFF)));
    t = _mm_add_ps(t, _mm_mul_ps(_mm_shuffle_ps(va, va, kZXY), _mm_shuffle_ps(vb, vb, kYZX)));
    t = _mm_sub_ps(t, _mm_mul_ps(_mm_shuffle_ps(va, va, kYZX), _mm_shuffle_ps(vb, vb, kZXY)));
    float w = a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z);
    _mm_storeu_ps(&out.x, t);
    out.w = w;
  }
  // The rotated +z axis (for a unit q).
  static vec3 GetZAxis(const quat& q) {
    return {2.0f * (q.y * q.w + q.x * q.z), 2.0f * (q.y * q.z - q.x * q.w),
            q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
  }
  // q v q*; q must be unit. Inline: hot in per-point tests.
  static void Rotate(vec3& out, vec3 v, const quat& q) {
    // t = q ⊗ (v, 0)
    float tx = q.w * v.x + q.y * v.z - q.z * v.y;
    float ty = q.w * v.y + q.z * v.x - q.x * v.z;
    float tz = q.w * v.z + q.x * v.y - q.y * v.x;
    float tw = -(q.x * v.x + q.y * v.y + q.z * v.z);
    // t ⊗ q*
    out = {tw * -q.x + tx * q.w + ty * -q.z - tz * -q.y,
           tw * -q.y + ty * q.w + tz * -q.x - tx * -q.z,
           tw * -q.z + tz * q.w + tx * -q.y - ty * -q.x};
  }
  // Rotation by the conjugate of unit q.
  static void InverseRotate(vec3& out, vec3 v, const quat& q);
  // Conjugate divided by the squared norm.
  static void Inverse(quat& out, const quat& q);
  // Returns the old length; below kMathEpsilon q becomes the identity. w ends in [-1, 1].
  static float SafeNormalize(quat& q);
  // Two Newton steps of 1/sqrt from 1, then w clamped to [-1, 1]: only for
  // quaternions already near unit length, as products of unit ones are.
  static void Normalize(quat& q);
  // Per-component blend, then SafeNormalize.
  static void Lerp(const quat& a, const quat& b, quat& out, float t);
  // Spherical blend along the shorter arc: a at t = 0, b or -b at t = 1.
  static void Slerp(quat& out, const quat& a, const quat& b, float t);
  // The fraction t of the rotation q.
  static void SlerpFromIdentity(const quat& q, quat& out, float t);
  // axisAngle: axis in x, y, z (used as given), angle in degrees in w.
  static void FromAxisAngle(quat& out, vec4 axisAngle);
  // Axis in x, y, z and angle in degrees in w; (1, 0, 0, 0) for no rotation.
  static void ToAxisAngle(const quat& q, vec4& out);
  static void FromEuler(const Euler& e, quat& out);
  static void ToEuler(const quat& q, Euler& out);
  // From the 3×3 rotation part of M.
  static void FromMatrix(const mat4& M, quat& out);
  // Shortest arc taking unit from onto unit to; opposite vectors turn half a
  // turn about fallback made perpendicular to from.
  static void FromTo(vec3 from, vec3 to, quat& out, vec3 fallback);
  // Rotation taking +z onto the unit direction d.
  static void FromDirection(quat& out, vec3 d);
  // Rotation taking +y onto the unit direction d.
  static void FromUpDirection(quat& out, vec3 d);
  // Rotation whose +z is forward and whose +y leans towards up.
  static void MakeLookRotation(vec3 forward, quat& out, vec3 up);
  // 48-bit code (low bits of packed): dropped-component index in bits 0-1, three
  // 15-bit kept components at bits 32, 17 and 2.
  static void Unpack48(uint64_t packed, quat& out);
  // Encoder for Unpack48: drops the largest component, made positive.
  static uint64_t Pack48(const quat& q);
};

// A rigid transform: rotation then translation.
struct Transform {
  vec3 position;
  quat rotation;

  // b placed in a's frame: position a.p + a.q b.p, rotation a.q ⊗ b.q near-normalised.
  static void Multiply(const Transform& a, Transform& out, const Transform& b);
  // t expressed in the frame of reference.
  static void InverseMultiply(const Transform& reference, Transform& out, const Transform& t);
  // p brought into t's local frame.
  static void InverseTransformPoint(const Transform& t, vec3 p, vec3& out);
};
