// Arbitrary bytes as a heightfield resource. An accepted one is a square of
// side² samples that fill the bytes exactly; every sample is read once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/Log.h"
#include "resources/MemFile.h"
#include "terrain/HeightfieldRsMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Log::Get().SetThreshold(kLogCh_Rsrc, -1), true);
  (void)ready;
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  MemFile file("fuzz.Htfld", data, uint32_t(size), true);
  auto* heightfield = static_cast<Heightfield*>(
      manager.LoadObject(nullptr, nullptr, nullptr, nullptr, &file, nullptr));
  if (!heightfield) return 0;
  if (size_t(heightfield->side) * heightfield->side * 2 != size) abort();
  uint32_t sum = 0;
  for (size_t i = 0; i < size / 2; ++i) sum += heightfield->samples[i];
  if (manager.GetObjectMemory(nullptr, heightfield) != size) abort();
  (void)sum;
  manager.DeleteObject(nullptr, heightfield);
  return 0;
}
