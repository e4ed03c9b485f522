// Compiled particle systems from arbitrary bytes: refused or read, never a read
// past the end; an accepted system writes the same bytes back and runs.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ParticleRun.h"
#include "particles/ParticleSystemData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterParticleSystemResource(), true);
  (void)registered;
  // A copy of exactly `size` bytes, so a read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  std::unique_ptr<ParticleSystemData> system(
      ReadParticleSystemCompiled(bytes.data(), bytes.size(), "fuzz"));
  if (!system) return 0;
  std::vector<uint8_t> first, second;
  WriteParticleSystemCompiled(*system, false, &first);
  std::unique_ptr<ParticleSystemData> back(
      ReadParticleSystemCompiled(first.data(), first.size(), "fuzz"));
  if (!back) abort();
  WriteParticleSystemCompiled(*back, false, &second);
  if (first != second) abort();
  SimulateAcceptedSystem(*system);
  return 0;
}
