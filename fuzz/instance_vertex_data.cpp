// Any bytes as an instance vertex data file, loaded on the recording device: a
// refusal leaves no buffer behind; what loads writes back and reads again.
#include <cstdint>

#include "gfx/GraphicsManager.h"
#include "gfx/InstanceVertexData.h"
#include "RecordingGraphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GraphicsManager* manager = fuzz::RecordingGraphics();
  if (!manager) return 0;
  const uint32_t vertices = manager->LiveVertexBuffers();
  InstanceVertexData* read = InstanceVertexDataRsMgr::LoadFromMemory(data, size, "Fuzz");
  if (!read) {
    if (manager->LiveVertexBuffers() != vertices) __builtin_trap();
  } else {
    Array<uint8_t> written(kMem_Graphics);
    if (!InstanceVertexData::Write(read, &written, false)) __builtin_trap();
    InstanceVertexData* again =
        InstanceVertexDataRsMgr::LoadFromMemory(written.Data(), written.Count(), "Fuzz again");
    if (!again || again->entries.Count() != read->entries.Count()) __builtin_trap();
    delete again;
    delete read;
  }
  manager->FlushDeferredReleases();
  manager->FlushDeferredReleases();
  return 0;
}
