#pragma once
// The update kernels: every record of a system advanced by one step under force
// and drag, aged, spun and scaled by its curves at its normalised age, moved
// against the emitter's motion as far as it does not follow it, and the dead
// dropped in place keeping the order of the living. Four records at a time; the
// system's buffer has room for four sentinel records past its count. Run on the
// worker that updates the system.
#include "particles/ParticleRecords.h"

class AttributeCurve;
class ParticleSystemData;
struct ParticleSystemInstance;

// Curve k at times[k] with factors[k], each exactly as AttributeCurve::Evaluate.
void EvaluateCurves4(const AttributeCurve* const curves[4], const float times[4],
                     const float factors[4], float out[4]);

// `signedTable` is the tables' per-particle factors. Sets count and kernel bounds.
void ParticleKernel48(ParticleSystemInstance& system, const ParticleSystemData& data,
                      ParticleRecord48* records, float dt, const float* signedTable);
void ParticleKernel64(ParticleSystemInstance& system, const ParticleSystemData& data,
                      ParticleRecord64* records, float dt, const float* signedTable);
