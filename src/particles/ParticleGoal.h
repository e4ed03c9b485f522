#pragma once
// The passes that adjust a system's records in place before its kernel: goal
// seeking (pulled towards a goal point or along a goal spline, turned towards it,
// ended near the point) and turbulence (moved through a gradient-noise field that
// changes with time). Run on the worker that updates the system.
#include <cstdint>

#include "core/math/Vec.h"

class ParticleSystemData;
struct ParticleSystemInstance;
struct ParticleRecord48;

// One particle's view of its record; both record sizes start with these rows.
// a, b: the kill term and scale (0, 0 kills nothing).
void SeekGoal(const ParticleSystemData& data, ParticleRecord48& record, float a, float b, vec3 goal,
              const float* signedTable);

// `records` of `recordSize` bytes (48 or 64). Nothing without the goal point or
// goal spline flag.
void GoalPass(const ParticleSystemData& data, ParticleSystemInstance& system, void* records,
              uint32_t recordSize, const float* signedTable);
// Nothing without the turbulence flag. `noise` is the tables' noise words.
void TurbulencePass(const uint32_t* noise, ParticleSystemInstance& system,
                    const ParticleSystemData& data, void* records, uint32_t recordSize, float dt,
                    const float* signedTable);
