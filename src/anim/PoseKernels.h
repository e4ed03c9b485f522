#pragma once
// SSE forms of the two per-joint products of the hierarchy walk and skinning.
// Each lane does exactly the scalar formula's operations in its order (the
// engine builds without contraction into FMA), so the results are the bits of
// JointTransform::MultiplyHierarchical and of ToMatrix then inverse bind ×
// model: a lockstep pose must not depend on which path computed it.
#include <immintrin.h>

#include "anim/JointTransform.h"
#include "core/math/Mat4.h"

// The hottest pose loops are built twice, for the baseline and for processors
// with AVX2, whose three-operand forms spare the register copies. Both forms do
// the same operations (nothing is fused: contraction stays off), so both give
// the same bits, and which one ran never shows in a pose.
#define POSE_KERNEL_AVX2 __attribute__((target("avx2")))

namespace pose_kernels {

// Whether the AVX2 forms run: the processor has them and they are allowed.
bool UseAvx2();
// Tests compare the two forms on the same input; not while poses are evaluated.
void AllowAvx2(bool allowed);

constexpr int kYZX = _MM_SHUFFLE(3, 0, 2, 1);
constexpr int kZXY = _MM_SHUFFLE(3, 1, 0, 2);

template <int kLane>
inline __m128 Splat(__m128 v) {
  return _mm_shuffle_ps(v, v, kLane * 0x55);
}

inline __m128 SignMask() { return _mm_set1_ps(-0.0f); }

// x, y, z of a and w of b.
inline __m128 XyzW(__m128 a, __m128 b) {
  const __m128 zw = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 3, 2, 2));
  return _mm_shuffle_ps(a, zw, _MM_SHUFFLE(2, 0, 1, 0));
}

// (p.x + p.y) + p.z in lane 0.
inline __m128 Sum3(__m128 p) {
  const __m128 s = _mm_add_ss(p, _mm_shuffle_ps(p, p, 0x55));
  return _mm_add_ss(s, _mm_movehl_ps(p, p));
}

// quat::Rotate of v's x, y, z by q (lane w undefined).
inline __m128 Rotate(__m128 v, __m128 q) {
  const __m128 qw = Splat<3>(q);
  const __m128 t = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(qw, v), _mm_mul_ps(_mm_shuffle_ps(q, q, kYZX),
                                                                       _mm_shuffle_ps(v, v, kZXY))),
                              _mm_mul_ps(_mm_shuffle_ps(q, q, kZXY), _mm_shuffle_ps(v, v, kYZX)));
  const __m128 tw = Splat<0>(_mm_xor_ps(Sum3(_mm_mul_ps(q, v)), SignMask()));
  const __m128 nq = _mm_xor_ps(q, SignMask());
  const __m128 a = _mm_add_ps(_mm_mul_ps(tw, nq), _mm_mul_ps(t, qw));
  const __m128 b =
      _mm_add_ps(a, _mm_mul_ps(_mm_shuffle_ps(t, t, kYZX), _mm_shuffle_ps(nq, nq, kZXY)));
  return _mm_sub_ps(b, _mm_mul_ps(_mm_shuffle_ps(t, t, kZXY), _mm_shuffle_ps(nq, nq, kYZX)));
}

// quat::Multiply(out, a, b): a followed by b.
inline __m128 Compose(__m128 a, __m128 b) {
  __m128 t = _mm_add_ps(_mm_mul_ps(Splat<3>(a), b), _mm_mul_ps(a, Splat<3>(b)));
  t = _mm_add_ps(t, _mm_mul_ps(_mm_shuffle_ps(a, a, kZXY), _mm_shuffle_ps(b, b, kYZX)));
  t = _mm_sub_ps(t, _mm_mul_ps(_mm_shuffle_ps(a, a, kYZX), _mm_shuffle_ps(b, b, kZXY)));
  const __m128 p = _mm_mul_ps(a, b);
  const __m128 w = _mm_sub_ss(_mm_shuffle_ps(p, p, 0xFF), Sum3(p));
  return XyzW(t, Splat<0>(w));
}

// JointTransform::MultiplyHierarchical(c, out, p); out may alias either.
inline void MultiplyHierarchical(const JointTransform& c, JointTransform& out,
                                 const JointTransform& p) {
  const __m128 pt = _mm_loadu_ps(&p.translation.x);
  const __m128 pq = _mm_loadu_ps(&p.rotation.x);
  const __m128 stretched = _mm_mul_ps(_mm_loadu_ps(&p.scale.x), _mm_loadu_ps(&c.translation.x));
  const __m128 turned = XyzW(Rotate(stretched, pq), stretched);
  const __m128 rotation = Compose(_mm_loadu_ps(&c.rotation.x), pq);
  const __m128 scale = _mm_loadu_ps(&c.scale.x);
  _mm_storeu_ps(&out.translation.x, _mm_add_ps(pt, turned));
  _mm_storeu_ps(&out.rotation.x, rotation);
  _mm_storeu_ps(&out.scale.x, scale);
}

// The model pass's products of joints [j, end) one at a time, every one stale.
[[gnu::always_inline]] inline void ModelRun(uint32_t j, uint32_t end, const int16_t* parents,
                                            const JointTransform* locals, JointTransform* models) {
  for (; j < end; ++j) {
    const int16_t parent = parents[j];
    if (parent == -1) models[j] = locals[j];
    else MultiplyHierarchical(locals[j], models[j], models[parent]);
  }
}

// q × v × q* of the vectors (vx, vy, vz), lane by lane, with nq = −q's vector
// part: the rotated vectors' components.
struct Rotated {
  __m128 x, y, z;
};
inline Rotated RotateLanes(__m128 qx, __m128 qy, __m128 qz, __m128 qw, __m128 nqx, __m128 nqy,
                           __m128 nqz, __m128 sign, __m128 vx, __m128 vy, __m128 vz) {
  const __m128 ax =
      _mm_sub_ps(_mm_add_ps(_mm_mul_ps(qw, vx), _mm_mul_ps(qy, vz)), _mm_mul_ps(qz, vy));
  const __m128 ay =
      _mm_sub_ps(_mm_add_ps(_mm_mul_ps(qw, vy), _mm_mul_ps(qz, vx)), _mm_mul_ps(qx, vz));
  const __m128 az =
      _mm_sub_ps(_mm_add_ps(_mm_mul_ps(qw, vz), _mm_mul_ps(qx, vy)), _mm_mul_ps(qy, vx));
  const __m128 aw = _mm_xor_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(qx, vx), _mm_mul_ps(qy, vy)), _mm_mul_ps(qz, vz)), sign);
  return {_mm_sub_ps(
              _mm_add_ps(_mm_add_ps(_mm_mul_ps(aw, nqx), _mm_mul_ps(ax, qw)), _mm_mul_ps(ay, nqz)),
              _mm_mul_ps(az, nqy)),
          _mm_sub_ps(
              _mm_add_ps(_mm_add_ps(_mm_mul_ps(aw, nqy), _mm_mul_ps(ay, qw)), _mm_mul_ps(az, nqx)),
              _mm_mul_ps(ax, nqz)),
          _mm_sub_ps(
              _mm_add_ps(_mm_add_ps(_mm_mul_ps(aw, nqz), _mm_mul_ps(az, qw)), _mm_mul_ps(ax, nqy)),
              _mm_mul_ps(ay, nqx))};
}

// The three stored columns of inverseBind × ToMatrix(model) (out: 12 floats).
inline void SkinColumns(const JointTransform& model, const mat4& inverseBind, float* out) {
  const __m128 q = _mm_loadu_ps(&model.rotation.x);
  const __m128 qx = Splat<0>(q), qy = Splat<1>(q), qz = Splat<2>(q), qw = Splat<3>(q);
  const __m128 sign = SignMask();
  const __m128 nqx = _mm_xor_ps(qx, sign), nqy = _mm_xor_ps(qy, sign), nqz = _mm_xor_ps(qz, sign);
  // Lane k rotates axis k: the lanes of the rotated components are the
  // matrix's columns.
  const __m128 vx = _mm_setr_ps(1, 0, 0, 0), vy = _mm_setr_ps(0, 1, 0, 0);
  const __m128 vz = _mm_setr_ps(0, 0, 1, 0);
  const __m128 scale = _mm_loadu_ps(&model.scale.x);
  const Rotated r = RotateLanes(qx, qy, qz, qw, nqx, nqy, nqz, sign, vx, vy, vz);
  const __m128 col[3] = {r.x, r.y, r.z};
  __m128 b0 = _mm_loadu_ps(inverseBind.m[0]), b1 = _mm_loadu_ps(inverseBind.m[1]);
  __m128 b2 = _mm_loadu_ps(inverseBind.m[2]), b3 = _mm_loadu_ps(inverseBind.m[3]);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  const __m128 t = _mm_loadu_ps(&model.translation.x);
  const __m128 ts[3] = {Splat<0>(t), Splat<1>(t), Splat<2>(t)};
  for (int c = 0; c < 3; ++c) {
    const __m128 m = _mm_mul_ps(col[c], scale);
    __m128 r = _mm_mul_ps(b0, Splat<0>(m));
    r = _mm_add_ps(r, _mm_mul_ps(b1, Splat<1>(m)));
    r = _mm_add_ps(r, _mm_mul_ps(b2, Splat<2>(m)));
    r = _mm_add_ps(r, _mm_mul_ps(b3, ts[c]));
    _mm_storeu_ps(out + 4 * c, r);
  }
}

// Inverse binds laid out for the product kernels, eight joints a block of
// kBindLaneFloats: float (4 * r + k) * 8 + lane of block b is row r, column k
// of joint 8 * b + lane's, so a lane of joints loads as one vector where the
// matrices needed a transpose each frame. A last block's spare lanes are zeros.
constexpr uint32_t kBindLaneFloats = 128;
inline uint32_t BindLaneBlocks(uint32_t count) { return (count + 7) / 8; }
inline void LayBindLanes(const mat4* inverseBind, uint32_t count, float* out) {
  for (uint32_t b = 0; b < BindLaneBlocks(count); ++b)
    for (uint32_t e = 0; e < kBindLaneFloats; ++e) {
      const uint32_t joint = 8 * b + e % 8, rk = e / 8;
      out[kBindLaneFloats * b + e] = joint < count ? inverseBind[joint].m[rk / 4][rk % 4] : 0.0f;
    }
}
// Where joint i's lane starts.
inline const float* BindLanesAt(const float* lanes, uint32_t i) {
  return lanes + kBindLaneFloats * (i / 8) + i % 8;
}

// SkinColumns of four consecutive joints, each lane one joint: no splats, and
// the axes' constants shared by the four. `lanes` is BindLanesAt the first.
inline void SkinColumns4(const JointTransform* model, const float* lanes, float* out) {
  __m128 tx = _mm_loadu_ps(&model[0].translation.x), ty = _mm_loadu_ps(&model[1].translation.x);
  __m128 tz = _mm_loadu_ps(&model[2].translation.x), tw = _mm_loadu_ps(&model[3].translation.x);
  _MM_TRANSPOSE4_PS(tx, ty, tz, tw);
  __m128 qx = _mm_loadu_ps(&model[0].rotation.x), qy = _mm_loadu_ps(&model[1].rotation.x);
  __m128 qz = _mm_loadu_ps(&model[2].rotation.x), qw = _mm_loadu_ps(&model[3].rotation.x);
  _MM_TRANSPOSE4_PS(qx, qy, qz, qw);
  __m128 sx = _mm_loadu_ps(&model[0].scale.x), sy = _mm_loadu_ps(&model[1].scale.x);
  __m128 sz = _mm_loadu_ps(&model[2].scale.x), sw = _mm_loadu_ps(&model[3].scale.x);
  _MM_TRANSPOSE4_PS(sx, sy, sz, sw);
  const __m128 sign = SignMask();
  const __m128 nqx = _mm_xor_ps(qx, sign), nqy = _mm_xor_ps(qy, sign), nqz = _mm_xor_ps(qz, sign);
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  // m[k][c]: row k of the model matrix, axis k rotated and scaled.
  __m128 m[3][3];
  const __m128 scales[3] = {sx, sy, sz};
  for (int k = 0; k < 3; ++k) {
    const __m128 vx = k == 0 ? one : zero, vy = k == 1 ? one : zero, vz = k == 2 ? one : zero;
    const Rotated r = RotateLanes(qx, qy, qz, qw, nqx, nqy, nqz, sign, vx, vy, vz);
    m[k][0] = _mm_mul_ps(r.x, scales[k]);
    m[k][1] = _mm_mul_ps(r.y, scales[k]);
    m[k][2] = _mm_mul_ps(r.z, scales[k]);
  }
  const __m128 t[3] = {tx, ty, tz};
  // A column at a time, so only its four rows are held: s[r] is row r, column
  // c of inverse bind × model, joints in lanes.
  for (int c = 0; c < 3; ++c) {
    __m128 s[4];
    for (int r = 0; r < 4; ++r) {
      const float* b = lanes + 32 * r;
      __m128 v = _mm_mul_ps(_mm_loadu_ps(b), m[0][c]);
      v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(b + 8), m[1][c]));
      v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(b + 16), m[2][c]));
      s[r] = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(b + 24), t[c]));
    }
    _MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
    for (int j = 0; j < 4; ++j) _mm_storeu_ps(out + 12 * j + 4 * c, s[j]);
  }
}

// Eight-lane forms for the AVX2 build: two groups of four joints side by side,
// each lane with the four-lane operations in their order, so the same bits.

// _MM_TRANSPOSE4_PS within each half.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void Transpose4x2(__m256& a, __m256& b, __m256& c,
                                                                 __m256& d) {
  const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
  const __m256 t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
  a = _mm256_shuffle_ps(t0, t1, 0x44);
  b = _mm256_shuffle_ps(t0, t1, 0xEE);
  c = _mm256_shuffle_ps(t2, t3, 0x44);
  d = _mm256_shuffle_ps(t2, t3, 0xEE);
}

// Four floats at `lo` below four at `hi`.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 LoadHalves(const float* lo, const float* hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

struct Rotated8 {
  __m256 x, y, z;
};
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline Rotated8 RotateLanes8(
    __m256 qx, __m256 qy, __m256 qz, __m256 qw, __m256 nqx, __m256 nqy, __m256 nqz, __m256 sign,
    __m256 vx, __m256 vy, __m256 vz) {
  const __m256 ax = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(qw, vx), _mm256_mul_ps(qy, vz)),
                                  _mm256_mul_ps(qz, vy));
  const __m256 ay = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(qw, vy), _mm256_mul_ps(qz, vx)),
                                  _mm256_mul_ps(qx, vz));
  const __m256 az = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(qw, vz), _mm256_mul_ps(qx, vy)),
                                  _mm256_mul_ps(qy, vx));
  const __m256 aw =
      _mm256_xor_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(qx, vx), _mm256_mul_ps(qy, vy)),
                                  _mm256_mul_ps(qz, vz)),
                    sign);
  return {_mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(aw, nqx), _mm256_mul_ps(ax, qw)),
                                      _mm256_mul_ps(ay, nqz)),
                        _mm256_mul_ps(az, nqy)),
          _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(aw, nqy), _mm256_mul_ps(ay, qw)),
                                      _mm256_mul_ps(az, nqx)),
                        _mm256_mul_ps(ax, nqz)),
          _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(aw, nqz), _mm256_mul_ps(az, qw)),
                                      _mm256_mul_ps(ax, nqy)),
                        _mm256_mul_ps(ay, nqx))};
}

// Whether the parents of joints j to j + 7 all lie in [0, j): then their models
// are final before any of the eight is computed.
inline bool ParentsBefore8(const int16_t* parents, uint32_t j) {
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(parents));
  const __m128i ok = _mm_and_si128(_mm_cmplt_epi16(p, _mm_set1_epi16(int16_t(j))),
                                   _mm_cmpgt_epi16(p, _mm_set1_epi16(-1)));
  return _mm_movemask_epi8(ok) == 0xFFFF;
}

// The parts of eight joints' transforms a component a register, joints 0-3 in
// the lower halves and 4-7 in the upper: [0] translations, [1] rotations, [2]
// scales.
struct Parts8 {
  __m256 v[3][4];
};

// Component i of Compose(a, b), lanes apart: j and k the next two axes.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 ComposeAxis8(const __m256* a, const __m256* b,
                                                                   int i, int j, int k) {
  return _mm256_sub_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a[3], b[i]), _mm256_mul_ps(a[i], b[3])),
                    _mm256_mul_ps(a[k], b[j])),
      _mm256_mul_ps(a[j], b[k]));
}

// MultiplyHierarchical of the eight children c[0..7] under models[parents[k]]
// into out[0..7], which none of the parents may be: a component a register,
// each lane Rotate's and Compose's operations in their order, so the same bits
// without their shuffles. With `parts`, the products are left there too.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void MultiplyHierarchical8(
    const JointTransform* c, JointTransform* out, const JointTransform* models,
    const int16_t* parents, Parts8* parts = nullptr) {
  const JointTransform* p[8];
  for (int k = 0; k < 8; ++k) p[k] = models + parents[k];
  // [0]: the children's translations, [1] their rotations; [2] and [3] the
  // parents' translations and rotations, [4] their scales.
  __m256 v[5][4];
  for (int k = 0; k < 4; ++k) {
    v[0][k] = LoadHalves(&c[k].translation.x, &c[k + 4].translation.x);
    v[1][k] = LoadHalves(&c[k].rotation.x, &c[k + 4].rotation.x);
    v[2][k] = LoadHalves(&p[k]->translation.x, &p[k + 4]->translation.x);
    v[3][k] = LoadHalves(&p[k]->rotation.x, &p[k + 4]->rotation.x);
    v[4][k] = LoadHalves(&p[k]->scale.x, &p[k + 4]->scale.x);
  }
  for (auto& part : v) Transpose4x2(part[0], part[1], part[2], part[3]);
  const __m256* ct = v[0];
  const __m256* a = v[1];
  const __m256* pt = v[2];
  const __m256* b = v[3];
  const __m256* ps = v[4];
  __m256 s[4];
  for (int k = 0; k < 4; ++k) s[k] = _mm256_mul_ps(ps[k], ct[k]);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const Rotated8 r =
      RotateLanes8(b[0], b[1], b[2], b[3], _mm256_xor_ps(b[0], sign), _mm256_xor_ps(b[1], sign),
                   _mm256_xor_ps(b[2], sign), sign, s[0], s[1], s[2]);
  __m256 t[4] = {_mm256_add_ps(pt[0], r.x), _mm256_add_ps(pt[1], r.y), _mm256_add_ps(pt[2], r.z),
                 _mm256_add_ps(pt[3], s[3])};
  __m256 q[4] = {
      ComposeAxis8(a, b, 0, 1, 2), ComposeAxis8(a, b, 1, 2, 0), ComposeAxis8(a, b, 2, 0, 1),
      _mm256_sub_ps(
          _mm256_mul_ps(a[3], b[3]),
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a[0], b[0]), _mm256_mul_ps(a[1], b[1])),
                        _mm256_mul_ps(a[2], b[2])))};
  if (parts) {
    // The product's parts as the skinning kernel reads them, and the
    // children's scales, which the product keeps.
    for (int k = 0; k < 4; ++k) {
      parts->v[0][k] = t[k];
      parts->v[1][k] = q[k];
      parts->v[2][k] = LoadHalves(&c[k].scale.x, &c[k + 4].scale.x);
    }
    Transpose4x2(parts->v[2][0], parts->v[2][1], parts->v[2][2], parts->v[2][3]);
  }
  Transpose4x2(t[0], t[1], t[2], t[3]);
  Transpose4x2(q[0], q[1], q[2], q[3]);
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_ps(&out[k].translation.x, _mm256_castps256_ps128(t[k]));
    _mm_storeu_ps(&out[k + 4].translation.x, _mm256_extractf128_ps(t[k], 1));
    _mm_storeu_ps(&out[k].rotation.x, _mm256_castps256_ps128(q[k]));
    _mm_storeu_ps(&out[k + 4].rotation.x, _mm256_extractf128_ps(q[k], 1));
  }
  for (int k = 0; k < 8; ++k) _mm_storeu_ps(&out[k].scale.x, _mm_loadu_ps(&c[k].scale.x));
}

// Min and Max below, lane by lane over eight lanes.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 Min8(__m256 acc, __m256 v, __m256 nan) {
  return _mm256_blendv_ps(_mm256_min_ps(acc, v), acc, nan);
}
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 Max8(__m256 acc, __m256 v, __m256 nan) {
  return _mm256_blendv_ps(_mm256_max_ps(acc, v), acc, nan);
}

// ((a ± b) ± c) ± d, each term added where its flag says, else taken away.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline __m256 Terms8(__m256 a, bool bAdds, __m256 b,
                                                             bool cAdds, __m256 c, bool dAdds,
                                                             __m256 d) {
  __m256 v = bAdds ? _mm256_add_ps(a, b) : _mm256_sub_ps(a, b);
  v = cAdds ? _mm256_add_ps(v, c) : _mm256_sub_ps(v, c);
  return dAdds ? _mm256_add_ps(v, d) : _mm256_sub_ps(v, d);
}

// Whether every lane of the four components is a normal number: neither a zero
// (nor a subnormal, which a processor may take as one) nor infinite or NaN.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline bool NormalParts8(const __m256* q) {
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  __m256i lo = _mm256_and_si256(_mm256_castps_si256(q[0]), magnitude), hi = lo;
  for (int k = 1; k < 4; ++k) {
    const __m256i v = _mm256_and_si256(_mm256_castps_si256(q[k]), magnitude);
    lo = _mm256_min_epi32(lo, v);
    hi = _mm256_max_epi32(hi, v);
  }
  const __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x00800000), lo),
                                      _mm256_cmpgt_epi32(hi, _mm256_set1_epi32(0x7F7FFFFF)));
  return _mm256_testz_si256(bad, bad);
}

// SkinColumns4 of eight consecutive joints from their parts. lo and hi take
// the translations' x, y, z and w as Min and Max do, a lane of joints each.
// `lanes` is the joints' block of bind lanes.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void SkinParts8(const Parts8& parts,
                                                               const float* lanes, float* out,
                                                               __m256 lo[4], __m256 hi[4]) {
  const auto& part = parts.v;
  for (int k = 0; k < 4; ++k) {
    const __m256 nan = _mm256_cmp_ps(part[0][k], part[0][k], _CMP_UNORD_Q);
    lo[k] = Min8(lo[k], part[0][k], nan);
    hi[k] = Max8(hi[k], part[0][k], nan);
  }
  const __m256* t = part[0];
  const __m256* q = part[1];
  const __m256* sc = part[2];
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 nqx = _mm256_xor_ps(q[0], sign), nqy = _mm256_xor_ps(q[1], sign);
  const __m256 nqz = _mm256_xor_ps(q[2], sign);
  __m256 m[3][3];
  if (NormalParts8(q)) {
    // The axes rotated without their products with 0 and 1: with every
    // component normal and finite, a product with 1 is the component and one
    // with 0 a zero that leaves any sum it joins as it was, so the rotation's
    // first products are components, and what is left are the same products
    // (a negated factor only negates one) and sums in the same order.
    const __m256 xx = _mm256_mul_ps(q[0], q[0]), yy = _mm256_mul_ps(q[1], q[1]);
    const __m256 zz = _mm256_mul_ps(q[2], q[2]), ww = _mm256_mul_ps(q[3], q[3]);
    const __m256 xy = _mm256_mul_ps(q[0], q[1]), zw = _mm256_mul_ps(q[2], q[3]);
    const __m256 xz = _mm256_mul_ps(q[0], q[2]), yw = _mm256_mul_ps(q[1], q[3]);
    const __m256 yz = _mm256_mul_ps(q[1], q[2]), xw = _mm256_mul_ps(q[0], q[3]);
    constexpr bool kAdd = true, kSub = false;
    const __m256 r[3][3] = {
        {Terms8(xx, kAdd, ww, kSub, zz, kSub, yy), Terms8(xy, kAdd, zw, kAdd, xy, kAdd, zw),
         Terms8(xz, kSub, yw, kSub, yw, kAdd, xz)},
        {Terms8(xy, kSub, zw, kSub, zw, kAdd, xy), Terms8(yy, kAdd, ww, kSub, xx, kSub, zz),
         Terms8(yz, kAdd, xw, kAdd, yz, kAdd, xw)},
        {Terms8(xz, kAdd, yw, kAdd, xz, kAdd, yw), Terms8(yz, kSub, xw, kSub, xw, kAdd, yz),
         Terms8(zz, kAdd, ww, kSub, yy, kSub, xx)}};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) m[k][c] = _mm256_mul_ps(r[k][c], sc[k]);
  } else {
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    for (int k = 0; k < 3; ++k) {
      const __m256 vx = k == 0 ? one : zero, vy = k == 1 ? one : zero, vz = k == 2 ? one : zero;
      const Rotated8 r = RotateLanes8(q[0], q[1], q[2], q[3], nqx, nqy, nqz, sign, vx, vy, vz);
      m[k][0] = _mm256_mul_ps(r.x, sc[k]);
      m[k][1] = _mm256_mul_ps(r.y, sc[k]);
      m[k][2] = _mm256_mul_ps(r.z, sc[k]);
    }
  }
  for (int c = 0; c < 3; ++c) {
    __m256 s[4];
    for (int r = 0; r < 4; ++r) {
      const float* b = lanes + 32 * r;
      __m256 v = _mm256_mul_ps(_mm256_loadu_ps(b), m[0][c]);
      v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_loadu_ps(b + 8), m[1][c]));
      v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_loadu_ps(b + 16), m[2][c]));
      s[r] = _mm256_add_ps(v, _mm256_mul_ps(_mm256_loadu_ps(b + 24), t[c]));
    }
    Transpose4x2(s[0], s[1], s[2], s[3]);
    for (int j = 0; j < 4; ++j) {
      _mm_storeu_ps(out + 12 * j + 4 * c, _mm256_castps256_ps128(s[j]));
      _mm_storeu_ps(out + 12 * (j + 4) + 4 * c, _mm256_extractf128_ps(s[j], 1));
    }
  }
}
// SkinParts8 of the joints from model[0] on.
[[gnu::always_inline]] POSE_KERNEL_AVX2 inline void SkinColumns8(const JointTransform* model,
                                                                 const float* lanes, float* out,
                                                                 __m256 lo[4], __m256 hi[4]) {
  Parts8 parts;
  for (int p = 0; p < 3; ++p) {
    for (int k = 0; k < 4; ++k)
      parts.v[p][k] =
          LoadHalves(&model[k].translation.x + 4 * p, &model[k + 4].translation.x + 4 * p);
    Transpose4x2(parts.v[p][0], parts.v[p][1], parts.v[p][2], parts.v[p][3]);
  }
  SkinParts8(parts, lanes, out, lo, hi);
}

// std::fmin and std::fmax lane by lane as glibc answers them: a NaN operand
// gives the other, equal zeros give v.
inline __m128 Min(__m128 acc, __m128 v) {
  const __m128 nan = _mm_cmpunord_ps(v, v);
  return _mm_or_ps(_mm_and_ps(nan, acc), _mm_andnot_ps(nan, _mm_min_ps(acc, v)));
}
inline __m128 Max(__m128 acc, __m128 v) {
  const __m128 nan = _mm_cmpunord_ps(v, v);
  return _mm_or_ps(_mm_and_ps(nan, acc), _mm_andnot_ps(nan, _mm_max_ps(acc, v)));
}

}  // namespace pose_kernels
