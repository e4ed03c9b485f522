#pragma once
// Emission's free parts: a new particle's starting values, the points sampled
// on a skeleton's bones and a ragdoll's capsules, and the tangents of the
// emitter's smoothed path. The system's own steps (spawn count, emission,
// warm-up) are ParticleSystemInstance operations. Run on the worker that
// updates the system.
#include <cstdint>

#include "core/math/Vec.h"
#include "particles/ParticleRecords.h"

class ParticleSystemData;
struct ParticleSystemInstance;
struct SplineSegment;

// Lifetime, speed, velocity, rotation and scales of a new record from five
// uniform draws in order; `axis` the emission axis A, `normal` the shape's
// direction N, `te` the emitter's normalised time.
void InitParticle(const ParticleSystemData& data, ParticleRecord48& record, vec3 axis, vec3 normal,
                  float age0, float te, uint32_t key, ParticleRandomState& random,
                  const float* signedTable);

// A point between a bone's joint and its parent and the bone's direction;
// nothing without a pose or with two joints or fewer.
void SampleSkeletonPoint(ParticleSystemInstance& system, ParticleRandomState& random, vec3& p,
                         vec3& d);
// A point on a capsule's surface (chosen by weight) and its normal; nothing
// without capsules or a pose.
void SampleRagdollPoint(ParticleSystemInstance& system, ParticleRandomState& random, vec3& p,
                        vec3& d);

// Kochanek-Bartels tangents of the segment P1 to P2 (tension, bias y,
// continuity z); writes start, end and both tangents.
void ComputeTCBTangents(vec3 p0, vec3 p1, vec3 p2, vec3 p3, SplineSegment& out, float tension,
                        float y, float z);
