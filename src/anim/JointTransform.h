#pragma once
// The joint transform that poses are made of: translation, rotation and scale, each
// four lanes. The fourth lanes of translation and scale ride through the arithmetic
// as each operation says. Plain value and plain functions: any thread.
#include "core/math/Quat.h"
#include "core/math/Vec.h"

struct mat4;

struct alignas(16) JointTransform {
  vec4 translation;
  quat rotation;
  vec4 scale;

  // Identity: translation 0 (w 0 too), rotation (0, 0, 0, 1), scale 1 in all lanes.
  static const JointTransform kIdentity;

  static void SetIdentity(JointTransform& out) { out = kIdentity; }
  // All twelve floats 0: the start of an accumulation.
  static void SetZero(JointTransform& out) { out = JointTransform{}; }
  // Translation and rotation given, scale 1.
  static JointTransform Make(vec4 translation, quat rotation) {
    return {translation, rotation, {1.0f, 1.0f, 1.0f, 1.0f}};
  }

  // Child c under parent p: p's rotation turns c's translation, scales multiply
  // lane by lane. The rotation is not normalised. out may alias either operand.
  static void Multiply(const JointTransform& c, JointTransform& out, const JointTransform& p);
  // As Multiply, but p's scale stretches c's translation and c keeps its own scale.
  static void MultiplyHierarchical(const JointTransform& c, JointTransform& out,
                                   const JointTransform& p);
  // The inverse of t's rotation and translation; scale becomes its lane reciprocal
  // (0 stays 0). The translation is not scaled.
  static void Inverse(const JointTransform& t, JointTransform& out);
  // c seen from p: Inverse(p) then Multiply.
  static void Relative(const JointTransform& c, const JointTransform& p, JointTransform& out);
  // Lane i of each part: a + weights[i] (b - a); the rotation is then normalised
  // (left zero when it is zero).
  static void Lerp(const JointTransform& a, const JointTransform& b, JointTransform& out,
                   vec4 weights);
  // acc += weights ⊙ t, the rotation's weights flipped when t's rotation points away
  // from acc's.
  static void AddWeighted(JointTransform& acc, const JointTransform& t, vec4 weights);
  // Scales the rotation to unit length; a zero rotation becomes the identity.
  static void NormalizeRotation(JointTransform& t);
  // Divides the translation by the weights lane by lane (lanes of weight at most
  // 0.00001 become 0) and normalises the rotation (left zero when it is zero).
  static void NormalizeWeighted(JointTransform& t, vec4 weights);
  // Row-vector matrix that scales, rotates, then translates.
  static void ToMatrix(const JointTransform& t, mat4& out);

  // Position and rotation of t.
  static Transform ToTransform(const JointTransform& t) {
    return {{t.translation.x, t.translation.y, t.translation.z}, t.rotation};
  }
  // t with unit scale and translation w 0.
  static JointTransform FromTransform(const Transform& t) {
    return Make({t.position.x, t.position.y, t.position.z, 0.0f}, t.rotation);
  }
};
static_assert(sizeof(JointTransform) == 48, "joint transforms are twelve floats");

namespace anim_math {
// 1/x refined by one Newton step; 0 for x = 0, the plain reciprocal where the step
// gives no number (x infinite).
float RefinedReciprocal(float x);
// 1/sqrt(l) refined by one Newton step.
float RefinedInvSqrt(float l);
}  // namespace anim_math
