/*
 * Arithmetic on joint transforms: composing, inverting, blending and converting to a matrix.
 * Conjugates stand in for inverse rotations throughout, so the operations that invert expect unit
 * quaternions, and composing does not renormalise. A weighted blend starts from zero, calls
 * AddWeighted once per input and ends with NormalizeWeighted. Results that depend on several
 * operands are built in a local and assigned last, so the output may be one of the inputs.
 */
#include "anim/JointTransform.h"

#include <cmath>

#include "core/math/Mat4.h"

const JointTransform JointTransform::kIdentity = {
    {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};

namespace anim_math {

// An infinite x gives e = 0 and 0 times infinity is not a number; a tiny x whose reciprocal
// overflows also ends in infinity minus infinity. Both fall back to e.
float RefinedReciprocal(float x) {
  if (x == 0.0f) return 0.0f;
  const float e = 1.0f / x;
  const float refined = e + e * (1.0f - x * e);
  return std::isnan(refined) ? e : refined;
}

// l must be above 0: at 0 the first estimate is infinite and the refining step gives no number.
// NormalizeOrZero tests for that before calling.
float RefinedInvSqrt(float l) {
  const float r = 1.0f / std::sqrt(l);
  return r + r * (1.0f - r * l * r) * 0.5f;
}

}  // namespace anim_math

namespace {

vec3 Xyz(vec4 v) { return {v.x, v.y, v.z}; }

// Equals the inverse only for a unit quaternion.
quat Conjugate(const quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

// p ⊗ c: c's rotation first, then p's.
quat Compose(const quat& p, const quat& c) {
  quat out;
  // quat::Multiply takes the rotation that is applied first as its first operand, hence the
  // swapped order.
  quat::Multiply(out, c, p);
  return out;
}

void NormalizeOrZero(quat& q) {
  const float l = quat::Dot(q, q);
  if (l == 0.0f) return;
  const float r = anim_math::RefinedInvSqrt(l);
  q = {q.x * r, q.y * r, q.z * r, q.w * r};
}

}  // namespace

// The parent's scale does not reach the child's translation, and the fourth translation lanes
// simply add. A child at x = 3 under an unrotated parent at 0 with scale 2 stays at 3; with its
// own scale of 3, the result's scale is 6.
void JointTransform::Multiply(const JointTransform& c, JointTransform& out,
                              const JointTransform& p) {
  vec3 turned;
  quat::Rotate(turned, Xyz(c.translation), p.rotation);
  JointTransform r;
  r.translation = {p.translation.x + turned.x, p.translation.y + turned.y,
                   p.translation.z + turned.z, p.translation.w + c.translation.w};
  r.rotation = Compose(p.rotation, c.rotation);
  r.scale = {p.scale.x * c.scale.x, p.scale.y * c.scale.y, p.scale.z * c.scale.z,
             p.scale.w * c.scale.w};
  out = r;
}

// The same child at x = 3 under a parent of scale 2 lands at 6 here and keeps its scale of 3. The
// fourth translation lane is stretched by the parent's fourth scale lane in the same way.
void JointTransform::MultiplyHierarchical(const JointTransform& c, JointTransform& out,
                                          const JointTransform& p) {
  const vec3 stretched = {p.scale.x * c.translation.x, p.scale.y * c.translation.y,
                          p.scale.z * c.translation.z};
  vec3 turned;
  quat::Rotate(turned, stretched, p.rotation);
  JointTransform r;
  r.translation = {p.translation.x + turned.x, p.translation.y + turned.y,
                   p.translation.z + turned.z, p.translation.w + p.scale.w * c.translation.w};
  r.rotation = Compose(p.rotation, c.rotation);
  r.scale = c.scale;
  out = r;
}

// Undoes Multiply, not MultiplyHierarchical: with t as child and this result as parent, the
// translations cancel, and scales give 1 in every lane that is not 0.
void JointTransform::Inverse(const JointTransform& t, JointTransform& out) {
  using anim_math::RefinedReciprocal;
  const quat inv = Conjugate(t.rotation);
  vec3 back;
  quat::Rotate(back, Xyz(t.translation), inv);
  JointTransform r;
  r.translation = {-back.x, -back.y, -back.z, -t.translation.w};
  r.rotation = inv;
  r.scale = {RefinedReciprocal(t.scale.x), RefinedReciprocal(t.scale.y),
             RefinedReciprocal(t.scale.z), RefinedReciprocal(t.scale.w)};
  out = r;
}

// Undoes Multiply for a known parent. With p unrotated at x = 2 and scale 2, a child at x = 5 and
// scale 6 comes out at x = 3 and scale 3. A zero lane in the parent's scale makes that lane of the
// result 0.
void JointTransform::Relative(const JointTransform& c, const JointTransform& p,
                              JointTransform& out) {
  using anim_math::RefinedReciprocal;
  const quat inv = Conjugate(p.rotation);
  vec3 a, b;
  quat::Rotate(a, Xyz(c.translation), inv);
  quat::Rotate(b, Xyz(p.translation), inv);
  JointTransform r;
  r.translation = {a.x - b.x, a.y - b.y, a.z - b.z, c.translation.w - p.translation.w};
  r.rotation = Compose(inv, c.rotation);
  r.scale = {c.scale.x * RefinedReciprocal(p.scale.x), c.scale.y * RefinedReciprocal(p.scale.y),
             c.scale.z * RefinedReciprocal(p.scale.z), c.scale.w * RefinedReciprocal(p.scale.w)};
  out = r;
}

// The rotation is blended component by component with no sign flip, so the caller must supply
// rotations with a non-negative dot product to get the shorter way round. Exactly opposite ones at
// weight 0.5 cancel to zero and stay zero.
void JointTransform::Lerp(const JointTransform& a, const JointTransform& b, JointTransform& out,
                          vec4 w) {
  JointTransform r;
  for (int i = 0; i < 4; ++i) {
    r.translation[i] = a.translation[i] + w[i] * (b.translation[i] - a.translation[i]);
    r.scale[i] = a.scale[i] + w[i] * (b.scale[i] - a.scale[i]);
  }
  const float* qa = &a.rotation.x;
  const float* qb = &b.rotation.x;
  float* qr = &r.rotation.x;
  for (int i = 0; i < 4; ++i) qr[i] = qa[i] + w[i] * (qb[i] - qa[i]);
  NormalizeOrZero(r.rotation);
  out = r;
}

// The first call on a zeroed acc has a dot product of 0 and so keeps t's sign; later inputs are
// flipped to match the sum so far, or q and -q would cancel. acc.rotation is not of unit length
// until a normalising call.
void JointTransform::AddWeighted(JointTransform& acc, const JointTransform& t, vec4 w) {
  const float sign = quat::Dot(acc.rotation, t.rotation) < 0.0f ? -1.0f : 1.0f;
  float* qa = &acc.rotation.x;
  const float* qt = &t.rotation.x;
  for (int i = 0; i < 4; ++i) {
    acc.translation[i] += w[i] * t.translation[i];
    acc.scale[i] += w[i] * t.scale[i];
    qa[i] += sign * w[i] * qt[i];
  }
}

void JointTransform::NormalizeRotation(JointTransform& t) {
  if (quat::Dot(t.rotation, t.rotation) == 0.0f) {
    t.rotation = quat::kIdentity;
    return;
  }
  NormalizeOrZero(t.rotation);
}

// w is the sum of the weights given to AddWeighted. A translation lane of 3 gathered with weights
// 0.5 and 0.25 becomes 3 / 0.75 = 4. The scale stays as accumulated.
void JointTransform::NormalizeWeighted(JointTransform& t, vec4 w) {
  // A whole weight (root motion's) spares the divisions: its refined
  // reciprocal is exactly 1.
  for (int i = 0; i < 4; ++i)
    t.translation[i] *= w[i] == 1.0f       ? 1.0f
                        : w[i] <= 0.00001f ? 0.0f
                                           : anim_math::RefinedReciprocal(w[i]);
  NormalizeOrZero(t.rotation);
}

// Each row is a rotated unit axis times that axis's scale, so scaling acts before rotation for row
// vectors. The fourth lanes of translation and scale are dropped.
void JointTransform::ToMatrix(const JointTransform& t, mat4& out) {
  const vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    vec3 row;
    quat::Rotate(row, axes[i], t.rotation);
    out.SetRow(i, {row.x * t.scale[i], row.y * t.scale[i], row.z * t.scale[i], 0.0f});
  }
  out.SetRow(3, {t.translation.x, t.translation.y, t.translation.z, 1.0f});
}
