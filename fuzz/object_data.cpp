// Any bytes as an object-data file: read, and when it reads, written, read back,
// built into an object cache (every slice, each a chunk long) and gathered from a
// fixed view, then deleted. Must end, stay inside its buffers and leak nothing.
#include <cstdint>

#include "core/String.h"
#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "resources/RenderResourceTypes.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/MaterialList.h"
#include "scene/SceneFrame.h"
#include "scene/SceneObjectCache.h"
#include "world/WorldRegistration.h"
#include "world/level/ObjectData.h"

namespace {

// Two loaded sets the placements are pointed at: names in the file resolve to
// nothing here, and a cache of nothing gathers nothing.
struct Sets {
  RsHandle handles[2] = {kRsNullHandle, kRsNullHandle};
  Sets() {
    for (int s = 0; s < 2; ++s) {
      auto* set = new MeshSet();
      set->m_levelCount = 3;
      const float r = 1.0f + float(s);
      set->m_boundingBox = Box3{{-r, -r, -r}, {r, r, r}};
      set->m_boundingSphere = Sphere{{0, 0, 0}, r};
      for (int n = 0; n < 3; ++n) {
        RsHandle mesh = kRsNullHandle;
        rs_ref::SetObject(&mesh, MeshDescriptor(), new Mesh());
        set->m_levels[n].mesh.SetHandle(mesh);
      }
      rs_ref::SetObject(&handles[s], MeshSetDescriptor(), set);
    }
  }
};

double g_now = 0.0;
double SteppedClock() { return g_now += 0.02; }

void BuildAndGather(ObjectData& data, const Sets& sets) {
  for (int g = 0; g < ObjectData::kGroupCount; ++g) {
    for (MeshRecord& m : data.m_meshes[g]) m.mesh.SetHandle(sets.handles[m.value >> 31]);
    for (FoliageRecord& f : data.m_foliage[g]) f.mesh.SetHandle(sets.handles[f.value >> 31]);
  }
  void* block = AllocOrDie(sizeof(SceneGraph::ObjectCache), 16, kMem_SceneGraph);
  auto* cache = new (block) SceneGraph::ObjectCache(1, 0, {0, 0, 0}, &data);
  object_cache::SetClock(&SteppedClock);
  while (!cache->Build()) {
  }
  object_cache::SetClock(nullptr);
  {
    SceneFrame frame;
    mat4 look, projection, clipToWorld;
    mat4::MakeLookAt({0, 2, 0}, {0, 2, -1}, {0, 1, 0}, look);
    mat4::MakePerspective(projection, 70.0f, 1.5f, 0.5f, 2000.0f);
    mat4::Inverse(look * projection, nullptr, clipToWorld);
    Frustum::FromMatrix(clipToWorld, frame.cullView.worldFrustum);
    frame.cullView.eye = {0, 2, 0};
    frame.cullView.sizeFactor = 1.0f;
    frame.environment.shadowDirection = {0, -1, 0};
    AddFrameObjectCache(frame, cache);
    GatherObjectCaches(frame);
    FlushObjectCaches(frame);
    frame.Reset();
  }
  cache->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Resource names are looked up in a registry that opens no files.
  static Rs_InstanceMgr* const instances = [] {
    InitWorldGlobals();
    RegisterGraphicsTypes();
    RegisterMeshSetResourceType();
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    FrameArenaPool::Create();
    return new Rs_InstanceMgr;
  }();
  (void)instances;
  static const Sets sets;
  if (size > 1u << 20) return 0;
  String error;
  ObjectData* object = ObjectData::Read(data, uint32_t(size), &error);
  if (!object) return 0;
  Array<uint8_t> bytes(kMem_Temp1);
  object->Write(bytes);
  BuildAndGather(*object, sets);
  delete object;
  delete ObjectData::Read(bytes.Data(), bytes.Count(), &error);
  return 0;
}
