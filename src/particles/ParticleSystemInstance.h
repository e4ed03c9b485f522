#pragma once
// One running particle system: the live state of one ParticleSystemData placed
// in the world, and its particle records. A plain record: the manager owns it;
// the ticking thread and one worker take turns on it, never at once.
#include <cstdint>

#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "particles/ParticleRecords.h"
#include "particles/ParticleSizing.h"

class ParticleSystemData;

// Minimum and maximum rows; x, y, z used.
struct ParticleBounds {
  vec4 minimum{0.f, 0.f, 0.f, 0.f};
  vec4 maximum{0.f, 0.f, 0.f, 0.f};
};

struct ParticleSystemInstance {
  int32_t state = 3;
  uint32_t flags = 0;
  uint16_t capacity = 0;
  uint16_t count = 0;
  uint16_t peakCount = 0;
  ParticleBounds bounds;
  ParticleBounds kernelBounds;

  vec3 baseDelta{0.f, 0.f, 0.f};
  vec3 emitterDelta{0.f, 0.f, 0.f};
  vec3 previousEmitterPosition{0.f, 0.f, 0.f};
  vec3 previousBasePosition{0.f, 0.f, 0.f};
  quat previousRotation = quat::kIdentity;
  vec3 emitterPosition{0.f, 0.f, 0.f};
  vec3 basePosition{0.f, 0.f, 0.f};
  quat rotation = quat::kIdentity;
  vec3 emitterOffset{0.f, 0.f, 0.f};
  quat eventOrientation = quat::kIdentity;

  float elapsed = 0.f;
  float endTime = kParticleNoTime;
  float cycleLength = kParticleNoTime;
  float duration = kParticleNoTime;
  float totalTime = 0.f;

  ParticleRecord48* smallRecords = nullptr;
  ParticleRecord64* ribbonRecords = nullptr;

  float forceFactors[4] = {0.f, 0.f, 0.f, 0.f};
  float dragFactors[4] = {0.f, 0.f, 0.f, 0.f};
  // The goal relative to the emitter's world position.
  vec3 goalPoint{0.f, 0.f, 0.f};
};
