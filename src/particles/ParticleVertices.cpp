/*
 * Turns a snapshot's particle records into vertices, four records at a time. Both builders sample
 * the same six curves through CurveLanes, using random numbers picked by each record's key, then
 * multiply system fade, near fade and the alpha curve and collapse whatever falls below
 * kParticleInvisibleAlpha. The billboard builder does the projection and fade in lanes, repeating
 * the arithmetic of ParticleProjectedSize, ParticleNearFade and Faded, so a change to one form
 * belongs in the other. The ribbon builder calls those scalar functions, because its coordinate
 * and previous position run on from particle to particle. Records must be readable, and vertices
 * writable, up to the rounded count.
 */
#include "particles/ParticleVertices.h"

#include <bit>
#include <cmath>

#include <xmmintrin.h>
#include <emmintrin.h>

#include "particles/ParticleSystemData.h"

namespace {

// Signed-table slots of the drawn curves, per particle.
constexpr uint32_t kAlphaSlot = 0, kUserSlot = 1, kColourSlot = 2, kGlowSlot = 3;

// Treats p as a row vector with w = 1 and computes only the fourth component of p times m, the
// depth that the projected size divides by.
float ClipW(const mat4& m, vec3 p) {
  return p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
}

// fade × near fade, a non-number counting as 0.
float Faded(float fade, float nearFade) {
  const float f = fade * nearFade;
  return f == f ? f : 0.f;
}

// Filled by position from the ribbon builder's lanes array, so the field order must match the
// order of the stores there: red, green, blue, alpha, glow, user.
struct CurveValues {
  float red, green, blue, alpha, glow, user;
};

}  // namespace

float ParticleProjectedSize(float extent, float w) {
  // Extent 2 at depth 4 gives about 0.354. Depth 0 gives infinity, or a non-number for a zero
  // extent, and both end as 1 on the next line.
  const float q = 0.707106f * extent / w;
  const float s = q < 1.f ? q : 1.f;  // a non-number gives 1
  return s > 0.f ? s : 0.f;
}

float ParticleNearFade(float s, vec2 nearRange) {
  if (s <= nearRange.x) return 1.f;
  // Equal ends would divide by zero: the fade is a step there.
  if (!(nearRange.y > nearRange.x)) return 0.f;
  const float k = 1.f / (nearRange.y - nearRange.x);
  // With a range of 0.5 to 1 and s = 0.75, k is 2 and the fade is 0.5.
  const float f = (nearRange.y - s) * k;
  const float upper = f < 1.f ? f : 1.f;
  return upper > 0.f ? upper : 0.f;
}

namespace {

// A curve sampled for four particles at once, lane by lane the same arithmetic as
// AttributeCurve::Evaluate(t, r): each power's three piece coefficients, value and
// variance, are chosen by the two break comparisons.
struct CurveLanes {
  __m128 value[5][3];
  __m128 variance[5][3];
  __m128 break1, break2;

  explicit CurveLanes(const AttributeCurve& c) {
    for (uint32_t k = 0; k < 5; ++k)
      for (uint32_t p = 0; p < 3; ++p) {
        value[k][p] = _mm_set1_ps((&c.Row(k).x)[p]);
        // Powers 0 to 3 take their three variances from the first three slots of their own group
        // of four. Power 4 takes the slots left over at the end of the first three groups: 3, 7
        // and 11.
        variance[k][p] =
            _mm_set1_ps(AttributeCurve::WidenSlot(c.Slot(k < 4 ? 4 * k + p : 3 + 4 * p)));
      }
    break1 = _mm_set1_ps(c.Break1());
    break2 = _mm_set1_ps(c.Break2());
  }
  // Takes a where the mask lane is all ones and b where it is all zeros; masks must come from
  // comparisons. Both inputs are computed beforehand, so a bad value in the lane not chosen does
  // no harm.
  static __m128 Select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
  }
  __m128 Evaluate(__m128 t, __m128 r) const {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
    // A non-number counts as 1.
    t = Select(_mm_cmpge_ps(t, zero), Select(_mm_cmple_ps(t, one), t, one),
               Select(_mm_cmplt_ps(t, zero), zero, one));
    // "Not less or equal" keeps a t exactly on a break in the earlier piece. The third piece needs
    // t past both breaks, so crossed breaks skip the second piece.
    const __m128 after1 = _mm_cmpnle_ps(t, break1);
    const __m128 after3 = _mm_and_ps(after1, _mm_cmpnle_ps(t, break2));
    __m128 c[5], v[5];
    for (uint32_t k = 0; k < 5; ++k) {
      c[k] = Select(after3, value[k][2], Select(after1, value[k][1], value[k][0]));
      v[k] = Select(after3, variance[k][2], Select(after1, variance[k][1], variance[k][0]));
    }
    const __m128 t2 = _mm_mul_ps(t, t), t4 = _mm_mul_ps(t2, t2);
    const __m128 base =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(c[0], _mm_mul_ps(c[1], t)),
                              _mm_mul_ps(_mm_add_ps(c[2], _mm_mul_ps(c[3], t)), t2)),
                   _mm_mul_ps(c[4], t4));
    // The variance polynomial shares t and the chosen piece with the base. r scales it, so r = 0
    // gives the plain curve.
    const __m128 spread =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(v[0], _mm_mul_ps(v[1], t)),
                              _mm_mul_ps(_mm_add_ps(v[2], _mm_mul_ps(v[3], t)), t2)),
                   _mm_mul_ps(v[4], t4));
    return _mm_add_ps(base, _mm_mul_ps(r, spread));
  }
};

// Entry `slot` of each particle's random run, lane by lane.
__m128 RandomLanes(const float* table, const uint32_t key[4], uint32_t slot) {
  // The mask limits a run's start to 0..127 and the highest slot is 3, so the table must hold at
  // least 131 floats.
  return _mm_setr_ps(table[(key[0] & 127u) + slot], table[(key[1] & 127u) + slot],
                     table[(key[2] & 127u) + slot], table[(key[3] & 127u) + slot]);
}

}  // namespace

uint32_t BuildBillboardVertices(const mat4& camera, const ParticleSystemData& data,
                                const ParticleRecord48* records, const float* randomTable,
                                uint32_t n, vec3 origin, float fade, vec3 toCamera,
                                BillboardVertex* vertices) {
  // For n = 5, eight records are read and eight vertices written, yet 5 is returned.
  const uint32_t rounded = RoundParticleCount(n);
  const CurveLanes red(data.ColorR), green(data.ColorG), blue(data.ColorB), alphaCurve(data.Alpha),
      glowCurve(data.Incandescence), userCurve(data.User);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
  // The origin's share of w, translation included, is computed once; each particle then adds only
  // the linear part for its relative position.
  const __m128 w0 = _mm_set1_ps(ClipW(camera, origin));
  const __m128 m03 = _mm_set1_ps(camera.m[0][3]), m13 = _mm_set1_ps(camera.m[1][3]),
               m23 = _mm_set1_ps(camera.m[2][3]);
  const __m128 cx = _mm_set1_ps(toCamera.x), cy = _mm_set1_ps(toCamera.y),
               cz = _mm_set1_ps(toCamera.z);
  const __m128 offset = _mm_set1_ps(data.CameraOffset);
  const __m128 fadeLanes = _mm_set1_ps(fade);
  const __m128 nearStart = _mm_set1_ps(data.NearCullRange.x);
  const __m128 nearEnd = _mm_set1_ps(data.NearCullRange.y);
  // Equal (or crossed) ends make the near fade a step.
  const bool step = !(data.NearCullRange.y > data.NearCullRange.x);
  const __m128 nearScale =
      _mm_set1_ps(step ? 0.f : 1.f / (data.NearCullRange.y - data.NearCullRange.x));
  const __m128 invisible = _mm_set1_ps(kParticleInvisibleAlpha);
  const __m128 root = _mm_set1_ps(0.707106f);
  for (uint32_t g = 0; g < rounded; g += 4) {
    const ParticleRecord48* r = records + g;
    if (g + 4 < rounded) __builtin_prefetch(r + 4);
    const float* row = reinterpret_cast<const float*>(r);
    // Rows 0 and 2 of the four records, turned into lanes.
    __m128 px = _mm_loadu_ps(row), py = _mm_loadu_ps(row + 12), pz = _mm_loadu_ps(row + 24),
           age = _mm_loadu_ps(row + 36);
    _MM_TRANSPOSE4_PS(px, py, pz, age);
    // The third row holds size, y scale, key and inverse lifetime. The key is an integer riding in
    // a float lane: loads, shuffles and stores keep its bits, but arithmetic on it would not.
    __m128 sx = _mm_loadu_ps(row + 8), sy = _mm_loadu_ps(row + 20), keys = _mm_loadu_ps(row + 32),
           inverse = _mm_loadu_ps(row + 44);
    _MM_TRANSPOSE4_PS(sx, sy, keys, inverse);
    alignas(16) uint32_t key[4];
    _mm_store_ps(reinterpret_cast<float*>(key), keys);
    // Not clamped here: the vertex receives the raw ratio, while the curves clamp their own copy
    // to 0..1.
    const __m128 t = _mm_mul_ps(age, inverse);
    // Along the line of sight; a particle at the eye has none and stays put.
    const __m128 vx = _mm_add_ps(cx, px), vy = _mm_add_ps(cy, py), vz = _mm_add_ps(cz, pz);
    const __m128 distance = _mm_sqrt_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz)));
    const __m128 pushed = _mm_cmpgt_ps(distance, zero);
    // A positive offset moves the particle away from the camera, a negative one towards it: at
    // distance 10, an offset of -2 gives -0.2, which shifts the position by 2. A zero distance
    // makes this lane useless, and the selects below discard it.
    const __m128 along = _mm_div_ps(offset, distance);
    px = CurveLanes::Select(pushed, _mm_add_ps(px, _mm_mul_ps(vx, along)), px);
    py = CurveLanes::Select(pushed, _mm_add_ps(py, _mm_mul_ps(vy, along)), py);
    pz = CurveLanes::Select(pushed, _mm_add_ps(pz, _mm_mul_ps(vz, along)), pz);
    const __m128 w = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(w0, _mm_mul_ps(px, m03)), _mm_mul_ps(py, m13)), _mm_mul_ps(pz, m23));
    const __m128 tall = _mm_mul_ps(sx, sy);
    // The second size is a scale on the first, so the larger side is the greater of sx and sx *
    // sy.
    const __m128 extent = CurveLanes::Select(_mm_cmpgt_ps(sx, tall), sx, tall);
    // The projected size: a non-number is 1, a point behind the camera 0.
    const __m128 size = _mm_max_ps(_mm_min_ps(_mm_div_ps(_mm_mul_ps(root, extent), w), one), zero);
    const __m128 inside = _mm_cmple_ps(size, nearStart);
    const __m128 ramp =
        step ? zero
             : _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_sub_ps(nearEnd, size), nearScale), one), zero);
    const __m128 nearFade = CurveLanes::Select(inside, one, ramp);
    __m128 f = _mm_mul_ps(fadeLanes, nearFade);
    f = _mm_and_ps(_mm_cmpord_ps(f, f), f);
    // Red, green and blue share one random number, so their variances move together and not
    // independently.
    const __m128 colourRandom = RandomLanes(randomTable, key, kColourSlot);
    const __m128 alpha =
        _mm_mul_ps(f, alphaCurve.Evaluate(t, RandomLanes(randomTable, key, kAlphaSlot)));
    // Only the two sizes are cleared for an invisible particle; its other values are still
    // written, so vertex k always belongs to record k.
    const __m128 shown = _mm_cmpnlt_ps(alpha, invisible);
    __m128 sizeX = _mm_and_ps(shown, sx), sizeY = _mm_and_ps(shown, sy);
    __m128 glow = glowCurve.Evaluate(t, RandomLanes(randomTable, key, kGlowSlot));
    __m128 user = userCurve.Evaluate(t, RandomLanes(randomTable, key, kUserSlot));
    __m128 cr = red.Evaluate(t, colourRandom), cg = green.Evaluate(t, colourRandom),
           cb = blue.Evaluate(t, colourRandom), ca = alpha;
    // The transposes work in place, so t needs a copy. Afterwards the names no longer fit: px
    // holds all of particle 0's position row, py that of particle 1, and so on.
    __m128 tt = t;
    _MM_TRANSPOSE4_PS(px, py, pz, tt);
    _MM_TRANSPOSE4_PS(sizeX, sizeY, glow, user);
    _MM_TRANSPOSE4_PS(cr, cg, cb, ca);
    const __m128 rows[4][3] = {{px, sizeX, cr}, {py, sizeY, cg}, {pz, glow, cb}, {tt, user, ca}};
    for (uint32_t k = 0; k < 4; ++k) {
      float* out = reinterpret_cast<float*>(vertices + g + k);
      _mm_storeu_ps(out, rows[k][0]);
      _mm_storeu_ps(out + 4, rows[k][1]);
      // The record's second row goes to the velocity row unchanged.
      _mm_storeu_ps(out + 8, _mm_loadu_ps(row + 12 * k + 4));
      _mm_storeu_ps(out + 12, rows[k][2]);
    }
  }
  return n;
}

uint32_t BuildRibbonVertices(vec3 origin, const ParticleSystemData& data,
                             const ParticleRecord64* records, const float* randomTable,
                             uint32_t count, const float* fade, const mat4& camera,
                             RibbonVertex* vertices, float* lengthOut) {
  // An empty ribbon must leave here, since records[0] and count - 1 are used below.
  if (count == 0) {
    if (lengthOut) lengthOut[0] = lengthOut[1] = lengthOut[2] = lengthOut[3] = 0.f;
    return 0;
  }
  const uint32_t rounded = RoundParticleCount(count);
  float tail = data.RibbonTailLength;
  if (!(tail <= float(count))) tail = float(count);  // a non-number acts as the count
  if (!(tail >= 0.01f)) tail = 0.01f;
  const float inv = 1.f / tail;
  // T - (k + 1) * inv equals (count - 1 - i) / tail for record i. With 10 records and a tail of 4,
  // record 5 gets 1, record 7 gets 0.5 and record 9, the last, gets 0.
  float T = float(count) * inv;
  const bool view =
      data.TechniqueProperties.RibbonOrientation == ShaderVars::RIBBONORIENTATION_View;
  const float fadeValue = fade ? *fade : 1.f;
  float U = 0.f;
  // Starting at the first particle's own position gives it a zero step, so the ribbon coordinate
  // begins at 0.
  vec3 previousEnd = origin + records[0].position;
  const CurveLanes red(data.ColorR), green(data.ColorG), blue(data.ColorB), alphaCurve(data.Alpha),
      glowCurve(data.Incandescence), userCurve(data.User);
  for (uint32_t g = 0; g < rounded; g += 4) {
    vec3 P[4];
    for (uint32_t k = 0; k < 4; ++k) P[k] = origin + records[g + k].position;
    if (g + 4 < rounded) __builtin_prefetch(&records[g + 4]);
    // The four particles' curves at once; the running sums stay one by one.
    alignas(16) uint32_t key[4];
    alignas(16) float ages[4], inverses[4];
    for (uint32_t k = 0; k < 4; ++k) {
      key[k] = records[g + k].key;
      ages[k] = records[g + k].age;
      inverses[k] = records[g + k].inverseLifetime;
    }
    const __m128 tl = _mm_mul_ps(_mm_load_ps(ages), _mm_load_ps(inverses));
    const __m128 colourRandom = RandomLanes(randomTable, key, kColourSlot);
    alignas(16) float lanes[6][4];
    _mm_store_ps(lanes[0], red.Evaluate(tl, colourRandom));
    _mm_store_ps(lanes[1], green.Evaluate(tl, colourRandom));
    _mm_store_ps(lanes[2], blue.Evaluate(tl, colourRandom));
    _mm_store_ps(lanes[3], alphaCurve.Evaluate(tl, RandomLanes(randomTable, key, kAlphaSlot)));
    _mm_store_ps(lanes[4], glowCurve.Evaluate(tl, RandomLanes(randomTable, key, kGlowSlot)));
    _mm_store_ps(lanes[5], userCurve.Evaluate(tl, RandomLanes(randomTable, key, kUserSlot)));
    vec3 sums{0.f, 0.f, 0.f};
    float u[4];
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t i = g + k;
      const ParticleRecord64& r = records[i];
      const float t = r.age * r.inverseLifetime;
      const vec3 previous = k == 0 ? previousEnd : P[k - 1];
      vec3 direction = previous - P[k];
      // Here the direction spans both neighbours, from the next particle to the previous one,
      // instead of the single step back.
      if (view) {
        vec3 next;
        if (k < 3) {
          next = P[k + 1];
        } else {
          // The fourth particle's successor lies outside P. The index stops at the last live
          // record, because after a full final group i + 1 would be past the end of the copy.
          const uint32_t j = i + 1 < count ? i + 1 : count - 1;
          const vec3 step = P[2] - P[3];
          next = origin + records[j].position +
                 vec3{std::fabs(step.x), std::fabs(step.y), std::fabs(step.z)} *
                     kParticleInvisibleAlpha;
        }
        direction = previous - next;
      }
      const vec3 d = previous - P[k];
      // Absolute steps add up per axis within the group, and D is the length of that sum: steps
      // (3, 0, 0) and (0, 4, 0) give D = 3, then 5.
      sums = sums + vec3{std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
      const float square = sums.x * sums.x + sums.y * sums.y + sums.z * sums.z;
      const float D = square > 0.f ? std::sqrt(square) : 0.f;
      // Full distance counts until t is about 0.5, then less: about 0.56 of it at t = 0.8 and none
      // at t = 1.
      const float shape = 1.15f - 1.15f * t * t * t;
      u[k] = U + (shape < 1.f ? shape : 1.f) * D;
      const float Ti = T - float(k + 1) * inv;
      const float tailFade = Ti < 1.f ? Ti : 1.f;
      const CurveValues c{lanes[0][k], lanes[1][k], lanes[2][k],
                          lanes[3][k], lanes[4][k], lanes[5][k]};
      const float w = ClipW(camera, P[k]);
      const float f = Faded(
          fadeValue, ParticleNearFade(ParticleProjectedSize(r.scaleX, w), data.NearCullRange));
      const float alpha = tailFade * f * c.alpha;
      // Width narrows only over the last part of the tail: full from Ti = 0.4 up, 0.85 at Ti =
      // 0.25.
      const float widen = Ti + 0.6f < 1.f ? Ti + 0.6f : 1.f;
      const float width = alpha < kParticleInvisibleAlpha ? 0.f : r.scaleX * widen;
      RibbonVertex& a = vertices[2 * i];
      a.position = {r.position.x, r.position.y, r.position.z, t};
      a.direction = {direction.x, direction.y, direction.z, u[k]};
      a.width = {width, c.glow, c.user, 0.f};
      a.up = {r.axis.x, r.axis.y, r.axis.z, r.rotation};
      a.colour = {c.red, c.green, c.blue, alpha};
      RibbonVertex& b = vertices[2 * i + 1];
      b = a;
      // Flipping the sign bit puts the second vertex on the opposite side; a collapsed width
      // becomes -0, so both sides still meet.
      b.width.x = std::bit_cast<float>(std::bit_cast<uint32_t>(width) ^ 0x80000000u);
    }
    // The next group continues from the shaped coordinate. Padding repeats the last live record
    // and adds no distance, so after the final group this is that record's own coordinate.
    U = u[3];
    previousEnd = P[3];
    T -= 4.f * inv;
  }
  if (lengthOut) lengthOut[0] = lengthOut[1] = lengthOut[2] = lengthOut[3] = U;
  return count;
}
