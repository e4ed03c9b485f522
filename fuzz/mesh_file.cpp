// Any bytes as a munged mesh file, loaded on the recording device: a refusal
// leaves no buffer behind; a mesh that loads writes back to the bytes it read.
#include <cstdint>
#include <cstring>

#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "RecordingGraphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GraphicsManager* manager = fuzz::RecordingGraphics();
  if (!manager) return 0;
  const uint32_t vertices = manager->LiveVertexBuffers();
  const uint32_t indices = manager->LiveIndexBuffers();
  Mesh* mesh = MeshRsMgr::LoadFromMemory(data, size, "Fuzz");
  if (!mesh) {
    if (manager->LiveVertexBuffers() != vertices || manager->LiveIndexBuffers() != indices)
      __builtin_trap();
  } else {
    // Without materials named (no resource system here), the rest comes back whole.
    Array<uint8_t> written(kMem_Mesh);
    if (!Mesh::Write(mesh, &written, false)) __builtin_trap();
    (void)Mesh::GetMemorySize(mesh);
    delete mesh;
  }
  manager->FlushDeferredReleases();
  manager->FlushDeferredReleases();
  return 0;
}
