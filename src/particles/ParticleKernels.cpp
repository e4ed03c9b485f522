/*
 * Advances a system's particles by one step, four at a time, and packs the survivors to the front
 * of the same array. Curves over the emitter's time give one force and drag for the whole step;
 * curves over each particle's own life give its spin and scales. Each group is updated, then
 * measured for the bounds, then moved down, and that order matters because the moves overwrite
 * slots. The new count and bounds are written back to the system at the end. The array must have
 * room for four records past the count.
 */
#include "particles/ParticleKernels.h"

#include <cmath>
#include <emmintrin.h>

#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"

void EvaluateCurves4(const AttributeCurve* const curves[4], const float times[4],
                     const float factors[4], float out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = curves[k]->Evaluate(times[k], factors[k]);
}

namespace {

// Gives the unused fourth lane a valid curve to point at.
const AttributeCurve& ZeroCurve() {
  static const AttributeCurve zero;
  return zero;
}

__m128 Load(const float* p) { return _mm_load_ps(p); }

// Works on the rows both record sizes share, but copies whole records, so the larger size keeps
// its extra data when moved.
template <class Record>
void Kernel(ParticleSystemInstance& system, const ParticleSystemData& data, Record* records,
            float dt, const float* S) {
  const uint32_t count = system.count;
  // Dead sentinels fill the last group of four.
  for (uint32_t i = 0; i < 4; ++i) {
    // With 5 particles, slots 5 to 7 complete the second group. Their age ratio of 1.1 makes them
    // count as dead, so they are never kept.
    Record& r = records[count + i];
    r = Record{};
    r.age = 1.1f;
    r.inverseLifetime = 1.0f;
    r.key = 0;
  }
  float te = system.elapsed / system.duration;
  // The last branch also catches NaN, so 0 / 0 from a zero duration becomes 1.
  te = te >= 0.f ? (te <= 1.f ? te : 1.f) : (te < 0.f ? 0.f : 1.f);
  const float times[4] = {te, te, te, te};
  alignas(16) float force[4], drag[4];
  const AttributeCurve* forces[4] = {&data.GlobalForceX, &data.GlobalForceY, &data.GlobalForceZ,
                                     &ZeroCurve()};
  const AttributeCurve* drags[4] = {&data.GlobalDragX, &data.GlobalDragY, &data.GlobalDragZ,
                                    &ZeroCurve()};
  EvaluateCurves4(forces, times, system.forceFactors, force);
  EvaluateCurves4(drags, times, system.dragFactors, drag);
  // The fourth lane of row 1 is rotation; zero force and zero drag there leave it unchanged.
  force[3] = drag[3] = 0.f;

  const float M = data.InheritTransformScale;
  // For a positive M, inheritance runs from 1 down or up to M over the particle's life; otherwise
  // it stays at M throughout.
  const float O = M > 0.f ? 1.f : M;
  const float falloff = data.InheritTransformFalloff;
  // Positions are relative to the emitter. If it moves from 2 to 5 this is -3: adding all of it
  // holds a particle still in the world, adding none lets it ride along.
  const vec3 e = system.previousEmitterPosition - system.emitterPosition;

  const __m128 vdt = _mm_set_ps(0.f, dt, dt, dt);
  // The arguments run from the last lane to the first, so this touches only age, which must
  // directly follow position in the record.
  const __m128 ageStep = _mm_set_ps(dt, 0.f, 0.f, 0.f);
  const __m128 vForce = _mm_mul_ps(Load(force), _mm_set1_ps(dt));
  const __m128 vKeep = _mm_sub_ps(_mm_set1_ps(1.f), _mm_mul_ps(Load(drag), _mm_set1_ps(dt)));
  const __m128 vE = _mm_set_ps(0.f, e.z, e.y, e.x);
  __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();

  const uint32_t end = (count + 3) & ~3u;
  uint32_t out = 0;
  for (uint32_t g = 0; g < end; g += 4) {
    // Updated in place; output slots never pass the input, so a living record
    // moves down only after its own update.
    Record* group = records + g;
    uint32_t alive[4];
    for (int j = 0; j < 4; ++j) {
      Record& r = group[j];
      const uint32_t k = r.key & 127u;
      const float w = (r.age + dt) * r.inverseLifetime;
      const float w6 = (w * w * w) * (w * w * w);
      // A falloff of 0 gives w and 1 gives its sixth power, which delays the change until late in
      // life.
      float s = w + falloff * (w6 - w);
      s = s >= 0.f ? (s <= 1.f ? s : 1.f) : 0.f;
      const float inherit = O + (M - O) * s;
      // Row 1: velocity under force and drag; the rotation lane passes through.
      __m128 row1 = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&r.velocity.x), vForce), vKeep);
      // Row 0: position by the new velocity and the emitter correction; age + dt.
      __m128 row0 = _mm_add_ps(_mm_loadu_ps(&r.position.x), _mm_mul_ps(row1, vdt));
      row0 = _mm_add_ps(row0, _mm_mul_ps(vE, _mm_set1_ps(1.f - inherit)));
      row0 = _mm_add_ps(row0, ageStep);
      _mm_storeu_ps(&r.position.x, row0);
      const float rotation = _mm_cvtss_f32(_mm_shuffle_ps(row1, row1, 0xFF));
      _mm_storeu_ps(&r.velocity.x, row1);
      r.rotation = rotation + data.RotationSpeed.Evaluate(w, S[k + 5]) * dt;
      r.scaleX = data.ScaleX.Evaluate(w, S[k + 3]);
      r.scaleY = data.ScaleY.Evaluate(w, S[k + 4]);
      // Tested on the age just stored. The comparison is strict, so a record that goal seeking
      // aged to its full lifetime dies here.
      alive[j] = std::fabs(r.age * r.inverseLifetime) < 1.f ? 1u : 0u;
    }
    const bool allAlive = (alive[0] & alive[1] & alive[2] & alive[3]) != 0;
    // Bounds first: the moves below may overwrite the group's own slots.
    for (int j = 0; j < 4; ++j) {
      const Record& r = group[j];
      // scaleY multiplies scaleX: scales 2 and 3 reach 6, while 2 and 0.5 still reach 2.
      const float a = std::fabs(r.scaleX * r.scaleY), b = std::fabs(r.scaleX);
      const __m128 reach = _mm_set1_ps(a > b ? a : b);
      const __m128 row0 = _mm_loadu_ps(&r.position.x);
      // Negating 1 sets all bits and 0 none, so a dead record leaves the bounds alone.
      const __m128 keep = _mm_castsi128_ps(_mm_set1_epi32(-int32_t(alive[j])));
      lo = _mm_or_ps(_mm_and_ps(keep, _mm_min_ps(lo, _mm_sub_ps(row0, reach))),
                     _mm_andnot_ps(keep, lo));
      hi = _mm_or_ps(_mm_and_ps(keep, _mm_max_ps(hi, _mm_add_ps(row0, reach))),
                     _mm_andnot_ps(keep, hi));
    }
    if (allAlive) {
      // The common group: one block, and none at all while nothing has died.
      if (out != g)
        for (int j = 0; j < 4; ++j) records[out + j] = group[j];
      out += 4;
      continue;
    }
    for (int j = 0; j < 4; ++j) {
      // Written unconditionally; the slot is kept only when the record lives.
      records[out] = group[j];
      // For a group living 1, 0, 1, 1 from slot 0, the third record overwrites the dead one and
      // out ends at 3, with the order kept.
      out += alive[j];
    }
  }
  system.count = uint16_t(out);
  // The bounds started at zero, so they always contain the emitter's origin. Four floats are
  // written to each corner, and the fourth comes from age, not from a coordinate.
  _mm_storeu_ps(&system.kernelBounds.minimum.x, lo);
  _mm_storeu_ps(&system.kernelBounds.maximum.x, hi);
}

}  // namespace

void ParticleKernel48(ParticleSystemInstance& system, const ParticleSystemData& data,
                      ParticleRecord48* records, float dt, const float* signedTable) {
  Kernel(system, data, records, dt, signedTable);
}

void ParticleKernel64(ParticleSystemInstance& system, const ParticleSystemData& data,
                      ParticleRecord64* records, float dt, const float* signedTable) {
  Kernel(system, data, records, dt, signedTable);
}
