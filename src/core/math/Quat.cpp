/*
 * Builds, blends, converts and packs rotations held as quaternions, and combines
 * position-plus-rotation transforms. Products apply their first operand first, as the row-vector
 * matrices do. Most methods expect unit input, and the ones that blend or aim normalise their
 * result before handing it out. Since q and -q are the same rotation, several methods flip signs
 * freely to get the shorter path or a simpler encoding.
 */
#include "core/math/Quat.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

#include "core/math/Angle.h"
#include "core/math/Euler.h"
#include "core/math/Mat4.h"
#include "core/math/Trig.h"

const quat quat::kIdentity = {0, 0, 0, 1};

void quat::InverseRotate(vec3& out, vec3 v, const quat& q) {
  // The conjugate stands in for the inverse, which holds only for a unit q.
  Rotate(out, v, {-q.x, -q.y, -q.z, q.w});
}

void quat::Inverse(quat& out, const quat& q) {
  // Dividing by the squared length makes this right for non-unit q too: (0, 0, 0, 2) gives w = 2 /
  // 4 = 0.5. A zero q would divide by zero.
  float n = Dot(q, q);
  out = {-q.x / n, -q.y / n, -q.z / n, q.w / n};
}

namespace {

float Lane(__m128 v, int i) {
  switch (i) {
    case 0:
      return _mm_cvtss_f32(v);
    case 1:
      return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 0x55));
    case 2:
      return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 0xAA));
    default:
      return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 0xFF));
  }
}

// SafeNormalize in a register: same operations, same order, same rounding as
// the scalar steps, without a round trip through memory.
__m128 NormalizedV(__m128 v, float& len) {
  __m128 sq = _mm_mul_ps(v, v);
  len = std::sqrt(((Lane(sq, 0) + Lane(sq, 1)) + Lane(sq, 2)) + Lane(sq, 3));
  // Too short to have a direction: the result is the identity, while len still reports the length
  // that was found.
  if (len < kMathEpsilon) v = _mm_setr_ps(0, 0, 0, 1);
  else v = _mm_div_ps(v, _mm_set1_ps(len));
  // w clamped to [-1, 1]; the bound goes first so that a NaN passes through.
  const float inf = INFINITY;
  v = _mm_min_ps(_mm_setr_ps(inf, inf, inf, 1.0f), v);
  return _mm_max_ps(_mm_setr_ps(-inf, -inf, -inf, -1.0f), v);
}

__m128 Load(const quat& q) { return _mm_loadu_ps(&q.x); }

quat Store(__m128 v) {
  quat q;
  _mm_storeu_ps(&q.x, v);
  return q;
}

quat Normalized(const quat& q) {
  float len;
  return Store(NormalizedV(Load(q), len));
}

// a + (b - a)·t per component, then normalised.
__m128 LerpV(__m128 a, __m128 b, float t) {
  float len;
  return NormalizedV(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(t))), len);
}

}  // namespace

float quat::SafeNormalize(quat& q) {
  float len;
  q = Store(NormalizedV(Load(q), len));
  return len;
}

void quat::Lerp(const quat& a, const quat& b, quat& out, float t) {
  out = Store(LerpV(Load(a), Load(b), t));
}

void quat::Slerp(quat& out, const quat& a, const quat& b, float t) {
  __m128 va = Load(a), vb = Load(b);
  float d = Dot(a, b);
  if (d < 0.0f) {
    // Negating b keeps its rotation but puts it on a's side, so the blend takes the shorter way.
    vb = _mm_xor_ps(vb, _mm_set1_ps(-0.0f));
    d = -d;
  }
  // Close rotations blend linearly. At d = 1 both sine weights would be 0, and the normalisation
  // would return the identity instead of a.
  if (d >= 0.999f) {
    out = Store(LerpV(va, vb, t));
    return;
  }
  float theta = AcosDegrees(d);
  // With d = 0.5 and t = 0.5, theta is 60 and both weights are 0.5; the sum then has length 0.866,
  // which is sin(60).
  float wa = Sin((1.0f - t) * theta * kDegToRad);
  float wb = Sin(t * theta * kDegToRad);
  // Not divided by sin(theta): the normalisation does that job.
  float len;
  out = Store(NormalizedV(
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(wa), va), _mm_mul_ps(_mm_set1_ps(wb), vb)), len));
}

void quat::SlerpFromIdentity(const quat& q, quat& out, float t) {
  float wq = t, wi = 1.0f - t;
  if (std::fabs(q.w) < 0.999f && t > kMathEpsilon) {
    // Measured from the identity of q's own sign; acos(w) alone would take the
    // long way round for negative w and give the wrong fraction.
    float theta = std::acos(std::fabs(q.w));
    wq = Sin(t * theta);
    wi = Sin((1.0f - t) * theta);
  }
  // A negative w blends towards -identity, so the w terms add up instead of cancelling.
  quat r = {wq * q.x, wq * q.y, wq * q.z, q.w >= 0.0f ? wq * q.w + wi : wq * q.w - wi};
  out = Normalized(r);
}

void quat::FromAxisAngle(quat& out, vec4 axisAngle) {
  float half = axisAngle.w * 0.5f;
  // Adds one full turn to a negative angle: -90 has half -45, which becomes 135. That negates the
  // quaternion but leaves the rotation the same.
  if (half < 0.0f) half += 180.0f;
  float h = half * kDegToRad;
  float s, c;
  SinCos(h, s, c);
  out = {s * axisAngle.x, s * axisAngle.y, s * axisAngle.z, c};
}

void quat::ToAxisAngle(const quat& q, vec4& out) {
  float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  if (len > 0.0f) {
    out = {q.x / len, q.y / len, q.z / len, 2.0f * AcosDegrees(q.w)};
  } else {
    out = {1, 0, 0, 0};
  }
}

void quat::FromEuler(const Euler& e, quat& out) {
  float hx = e.x * 0.5f * kDegToRad, hy = e.y * 0.5f * kDegToRad, hz = e.z * 0.5f * kDegToRad;
  float sx, cx, sy, cy, sz, cz;
  SinCos(hx, sx, cx);
  SinCos(hy, sy, cy);
  SinCos(hz, sz, cz);
  out = {cz * sx * cy - sz * cx * sy, cz * cx * sy + sz * sx * cy, sz * cx * cy - cz * sx * sy,
         cz * cx * cy + sz * sx * sy};
}

void quat::ToEuler(const quat& q, Euler& out) {
  mat4 m;
  mat4::FromQuat(q, m);
  Euler::FromMatrix(m, out);
}

void mat4::FromQuat(const quat& q, mat4& out) {
  float x = q.x, y = q.y, z = q.z, w = q.w;
  out = {{{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0},
          {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0},
          {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0},
          {0, 0, 0, 1}}};
}

void quat::FromMatrix(const mat4& M, quat& out) {
  const auto& m = M.m;
  // For a rotation this sum is 4w², so s below is 2w. The identity gives 4, s = 2 and w = 1.
  float trace = m[0][0] + m[1][1] + m[2][2] + 1.0f;
  if (trace > 1.0f) {
    float s = std::sqrt(trace);
    float s2 = 2.0f * s;
    out = {(m[1][2] - m[2][1]) / s2, (m[2][0] - m[0][2]) / s2, (m[0][1] - m[1][0]) / s2, s * 0.5f};
    return;
  }
  // With w small, solve for the component with the largest diagonal entry first, so the divisor
  // stays well away from 0. Half a turn about x has diagonal (1, -1, -1): s = 4 and x = 1.
  int index = m[0][0] < m[1][1] ? 1 : 0;
  if (m[2][2] > std::max(m[0][0], m[1][1])) index = 2;
  if (index == 0) {
    float s = 2.0f * std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
    out = {s * 0.25f, (m[1][0] + m[0][1]) / s, (m[2][0] + m[0][2]) / s, (m[1][2] - m[2][1]) / s};
  } else if (index == 1) {
    float s = 2.0f * std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]);
    out = {(m[1][0] + m[0][1]) / s, s * 0.25f, (m[2][1] + m[1][2]) / s, (m[2][0] - m[0][2]) / s};
  } else {
    float s = 2.0f * std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]);
    out = {(m[2][0] + m[0][2]) / s, (m[2][1] + m[1][2]) / s, s * 0.25f, (m[0][1] - m[1][0]) / s};
  }
}

void quat::FromTo(vec3 from, vec3 to, quat& out, vec3 fallback) {
  vec3 c = vec3::Cross(from, to);
  float d = std::clamp(vec3::Dot(from, to), -1.0f, 1.0f);
  // Nearly opposite vectors have a vanishing cross product, so the half turn takes an axis
  // perpendicular to from, found with the help of fallback.
  if (d < -0.99925f) {
    vec3 axis;
    vec3::OrthogonalizeSafe(axis, from, fallback);
    FromAxisAngle(out, {axis.x, axis.y, axis.z, 180.0f});
    return;
  }
  // For unit vectors s is twice the cosine of the half angle. At 90 degrees d = 0, s = 1.414, and
  // both w and the vector part's length come out as 0.707.
  float s = std::sqrt(2.0f * (d + 1.0f));
  quat r = {c.x / s, c.y / s, c.z / s, s * 0.5f};
  out = Normalized(r);
}

namespace {

// Normalises an aiming rotation; too short to normalise means no rotation.
void FinishAim(quat& q) {
  float len = std::sqrt(quat::Dot(q, q));
  if (len >= kMathEpsilon) {
    q = {q.x / len, q.y / len, q.z / len, q.w / len};
  } else {
    q = quat::kIdentity;
  }
  q.w = std::clamp(q.w, -1.0f, 1.0f);
}

}  // namespace

void quat::FromDirection(quat& out, vec3 d) {
  float z = std::clamp(d.z, -1.0f, 1.0f);
  quat r = {0, 1, 0, 0};  // half a turn about y when d is -z
  if (z >= -0.99925f) {
    // FromTo's formula with from fixed at +z, whose cross product with d is (-d.y, d.x, 0). A zero
    // d leaves only w and ends as the identity.
    float m = std::sqrt(2.0f * z + 2.0f);
    r = {-d.y / m, d.x / m, 0.0f, m * 0.5f};
  }
  FinishAim(r);
  out = r;
}

void quat::FromUpDirection(quat& out, vec3 d) {
  float y = std::clamp(d.y, -1.0f, 1.0f);
  quat r = {0, 0, 1, 0};  // half a turn about z when d is -y
  if (y >= -0.99925f) {
    // Same steps starting from +y, where the cross product is (d.z, 0, -d.x).
    float m = std::sqrt(2.0f * y + 2.0f);
    r = {d.z / m, 0.0f, -d.x / m, m * 0.5f};
  }
  FinishAim(r);
  out = r;
}

void quat::MakeLookRotation(vec3 forward, quat& out, vec3 up) {
  quat r;
  FromDirection(r, forward);
  vec3 u;
  Rotate(u, vec3::kUp, r);
  // Aiming leaves the roll arbitrary, so measure how far the turned up axis is from the wanted one
  // and turn about forward afterwards, which keeps the aim.
  float roll = SignedAngleAroundAxis(u, forward, up);
  quat q;
  FromAxisAngle(q, {forward.x, forward.y, forward.z, roll});
  Multiply(out, r, q);
}

namespace {

// No component but the largest can exceed 1 / sqrt 2 in a unit quaternion, so 15 bits cover just
// that range: codes 0 and 32767 decode to about -0.7071 and 0.7071.
constexpr float kPackStep = 4.3159689e-05f;  // float nearest 1 / (16383.5 * sqrt 2)
constexpr float kPackCentre = 16383.5f;

}  // namespace

void quat::Unpack48(uint64_t packed, quat& out) {
  auto field = [&](int shift) {
    return (static_cast<float>((packed >> shift) & 0x7FFF) - kPackCentre) * kPackStep;
  };
  // Bits 0-1 name the dropped component; the other three follow in x, y, z, w order from the
  // highest field down. Pack48 must keep the same layout.
  float p = field(32), q = field(17), s = field(2);
  // Rounding can push the sum of squares past 1; the max keeps the root real.
  float r = std::sqrt(std::max(0.0f, 1.0f - p * p - q * q - s * s));
  switch (packed & 3) {
    case 0:
      out = {r, p, q, s};
      break;
    case 1:
      out = {p, r, q, s};
      break;
    case 2:
      out = {p, q, r, s};
      break;
    default:
      out = {p, q, s, r};
      break;
  }
}

uint64_t quat::Pack48(const quat& q) {
  float c[4] = {q.x, q.y, q.z, q.w};
  int dropped = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(c[i]) > std::fabs(c[dropped])) dropped = i;
  // The decoder rebuilds the dropped component as positive.
  float sign = c[dropped] < 0.0f ? -1.0f : 1.0f;
  uint64_t packed = static_cast<uint64_t>(dropped);
  const int shifts[3] = {32, 17, 2};
  for (int i = 0, n = 0; i < 4; ++i) {
    if (i == dropped) continue;
    float f = std::nearbyint(c[i] * sign / kPackStep + kPackCentre);
    // The clamp holds each code to 15 bits, so it cannot spill into the neighbouring field.
    uint64_t field = static_cast<uint64_t>(std::clamp(f, 0.0f, 32767.0f));
    packed |= field << shifts[n++];
  }
  return packed;
}

void quat::Normalize(quat& q) {
  // Two Newton steps for 1 / sqrt(Dot(q, q)) starting from 1, accurate only when the length is
  // already near 1. A squared length of 1.02 gives y1 = 0.99 and y2 = 0.99015.
  const float s = 0.5f * Dot(q, q);
  const float y1 = 1.5f - s;
  const float y2 = 1.5f * y1 - s * y1 * y1 * y1;
  q = {q.x * y2, q.y * y2, q.z * y2, std::clamp(q.w * y2, -1.0f, 1.0f)};
}

void Transform::Multiply(const Transform& a, Transform& out, const Transform& b) {
  vec3 turned;
  quat::Rotate(turned, b.position, a.rotation);
  quat rot;
  quat::Multiply(rot, b.rotation, a.rotation);
  // Removes the rounding drift that would build up along a chain of products.
  quat::Normalize(rot);
  out = {a.position + turned, rot};
}

void Transform::InverseMultiply(const Transform& reference, Transform& out, const Transform& t) {
  vec3 pos;
  // Undoes Multiply: combining reference with this result gives t back. The offset is taken before
  // the turn because it is measured in the outer frame.
  quat::InverseRotate(pos, t.position - reference.position, reference.rotation);
  const quat& r = reference.rotation;
  quat rot;
  quat::Multiply(rot, t.rotation, {-r.x, -r.y, -r.z, r.w});
  out = {pos, rot};
}

void Transform::InverseTransformPoint(const Transform& t, vec3 p, vec3& out) {
  quat::InverseRotate(out, p - t.position, t.rotation);
}
