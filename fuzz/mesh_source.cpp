// Any bytes as a mesh converter source: the first byte picks a .meshgen text, a
// .glb container or an instance vertex data listing. A source that reads is munged
// and the munged mesh must load back on the recording device; nothing leaks.
#include <cstdint>
#include <string>
#include <vector>

#include "MeshSource.h"
#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/InstanceVertexData.h"
#include "gfx/Mesh.h"
#include "gfx/MeshMunger.h"

namespace {

bool Setup() {
  // The sources' errors are expected by the thousand; they go nowhere.
  Log::Get().SetThreshold(kLogCh_Render, -1);
  RegisterGraphicsTypes();
  return MungeDevice();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready || size < 1) return 0;
  const uint8_t kind = data[0] % 3;
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  std::string error;
  if (kind == 2) {
    InstanceVertexData listed;
    std::vector<uint8_t> vertices;
    if (ReadInstanceListing("fuzz.ipvdlist",
                            std::string(reinterpret_cast<const char*>(bytes), length), &listed,
                            &vertices, &error) &&
        (vertices.empty() || vertices.size() % 8))
      __builtin_trap();
    return 0;
  }
  MeshMunger munger;
  const MeshSourceKind source = kind == 0 ? kMeshSource_Meshgen : kMeshSource_Glb;
  if (!LoadMeshSource(kind == 0 ? "fuzz.meshgen" : "fuzz.glb", source, bytes, length, &munger,
                      &error))
    return 0;
  Array<uint8_t> file(kMem_Mesh);
  if (!MungeMeshFile(munger, &file, &error)) return 0;
  Mesh* mesh = MeshRsMgr::LoadFromMemory(file.Data(), file.Count(), "fuzz");
  if (!mesh) __builtin_trap();
  delete mesh;
  g_graphicsManager->FlushDeferredReleases();
  g_graphicsManager->FlushDeferredReleases();
  return 0;
}
