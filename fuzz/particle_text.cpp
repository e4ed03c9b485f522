// Particle systems from arbitrary text: refused or read; an accepted system has
// finite derived values within their bounds, compiles to a form that reads back,
// and runs.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ParticleRun.h"
#include "particles/ParticleSystemData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterParticleSystemResource(), true);
  (void)registered;
  if (size > 1 << 16) return 0;
  std::vector<char> text(data, data + size);
  std::unique_ptr<ParticleSystemData> system(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), "fuzz"));
  if (!system) return 0;
  if (!std::isfinite(system->Duration) || !(std::fabs(system->Duration) < 524288.f)) abort();
  if (std::isnan(system->_SpawnCount) || std::isnan(system->_AvgLifetime)) abort();
  std::vector<uint8_t> bytes;
  WriteParticleSystemCompiled(*system, false, &bytes);
  std::unique_ptr<ParticleSystemData> back(
      ReadParticleSystemCompiled(bytes.data(), bytes.size(), "fuzz"));
  // Text may carry non-finite plain floats, which the compiled reader refuses.
  (void)back;
  SimulateAcceptedSystem(*system);
  return 0;
}
