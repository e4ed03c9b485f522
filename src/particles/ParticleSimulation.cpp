/*
 * Drives one particle system from a single seed and folds the records of each step into a running
 * hash. The constructor fills the tables, Start builds and initialises the system, and each Step
 * places the emitter, runs the tick and hashes the result. Start must succeed before the first
 * Step. Repeatable results need the same calls in the same order, because each task cursor comes
 * from the next value of one seed sequence.
 */
#include "particles/ParticleSimulation.h"

namespace {
uint64_t HashRecords(const ParticleSystemInstance& system, uint64_t h);
}  // namespace

ParticleSimulation::ParticleSimulation(uint64_t seed)
    : m_tables(new ParticleTables), m_seeds(seed), m_factors(uint32_t(seed ^ (seed >> 32))) {
  // The product's low word depends on the seed's low half alone, while m_factors folds in both
  // halves. Seeds that differ only in the high half share their tables but not their factors.
  Random tables(uint32_t(seed * 2654435761u));
  m_tables->Build(tables);
}

bool ParticleSimulation::Start(const ParticleSystemData& data, vec3 position, const quat& rotation,
                               Entity* owner) {
  m_system.Construct(m_seeds.NextGeneratorSeed());
  ParticleSystemPlacement placement;
  placement.borrowedData = &data;
  placement.position = position;
  placement.rotation = rotation;
  placement.factors = &m_factors;
  placement.owner = owner;
  if (!m_system.Init(placement)) return false;
  // Set only after Init succeeds, so a refused system is never marked as running.
  m_system.state = kPSS_Running;
  m_system.ResetHistory();
  return true;
}

bool ParticleSimulation::Step(float dt, vec3 position, vec3 viewer) {
  return Step(dt, position, m_system.rotation, viewer);
}

bool ParticleSimulation::Step(float dt, vec3 position, const quat& rotation, vec3 viewer) {
  const bool updated = Tick(dt, position, rotation, viewer);
  // Hashed even when the tick did not update, so a skipped step still changes the running value.
  m_hash = HashRecords(m_system, m_hash);
  return updated;
}

bool ParticleSimulation::Tick(float dt, vec3 position, const quat& rotation, vec3 viewer) {
  if (m_system.state != kPSS_Released) m_system.SetTransform(position, rotation);
  if (!m_system.PreUpdate(viewer, dt)) return false;
  ParticleRandomState random;
  random.table = m_tables->uniform;
  random.size = kParticleUniformCount;
  // Drawn only after PreUpdate agrees; a refused step uses up no cursor and leaves the later ones
  // in place.
  random.index = m_seeds.NextTaskCursor(kParticleUniformCount);
  m_system.Update(m_tables->noise, m_tables->signedTable, dt, random);
  return true;
}

namespace {

uint64_t HashRecords(const ParticleSystemInstance& system, uint64_t h) {
  const auto mix = [&h](const void* bytes, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  // The count goes in first, so a step with no live records still alters the hash. Records beyond
  // the count are left out.
  const uint16_t count = system.count;
  mix(&count, sizeof count);
  if (system.smallRecords) mix(system.smallRecords, size_t(count) * sizeof(ParticleRecord48));
  if (system.ribbonRecords) mix(system.ribbonRecords, size_t(count) * sizeof(ParticleRecord64));
  return h;
}

}  // namespace

uint64_t ParticleSimulation::CurrentRecordsHash() const {
  return HashRecords(m_system, 1469598103934665603ull);
}
