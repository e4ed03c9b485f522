#pragma once
// One particle system run by itself at a fixed seed, as tools, tests and fuzz
// targets drive it: its own tables and generators, the owner's placement each
// step, then the pre-update and, when it answers yes, the update. The same seed
// and steps give the same records on every run. One owner thread.
#include <cstdint>
#include <memory>

#include "core/math/Random.h"
#include "particles/ParticleSeeds.h"
#include "particles/ParticleSystemInstance.h"

class ParticleSimulation {
 public:
  explicit ParticleSimulation(uint64_t seed);

  // Initialises the system on `data` (kept alive by the caller) at `position`
  // and starts it, owned by `owner` (the skeleton and ragdoll source) when given.
  // False when it cannot run.
  bool Start(const ParticleSystemData& data, vec3 position = {0.f, 0.f, 0.f},
             const quat& rotation = quat::kIdentity, Entity* owner = nullptr);
  // Places the emitter, then one tick of dt seen from `viewer`; answers whether
  // the system was updated.
  bool Step(float dt, vec3 position, vec3 viewer);
  bool Step(float dt, vec3 position, const quat& rotation, vec3 viewer);

  // FNV-1a over every step's count and live records' bytes, from the start.
  uint64_t RecordsHash() const { return m_hash; }
  // The same over the records as they are now.
  uint64_t CurrentRecordsHash() const;

  ParticleSystemInstance& System() { return m_system; }
  const ParticleTables& Tables() const { return *m_tables; }

 private:
  bool Tick(float dt, vec3 position, const quat& rotation, vec3 viewer);

  std::unique_ptr<ParticleTables> m_tables;
  ParticleSeeds m_seeds;
  Random m_factors;
  ParticleSystemInstance m_system;
  uint64_t m_hash = 1469598103934665603ull;
};
