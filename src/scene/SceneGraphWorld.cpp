// The scene graph's dealings with the level's types: the ocean resource and the
// render-mesh cache. Kept apart from the files that include the graphics headers,
// which name textures by the graphics class, not the level's placeholder.
#include "resources/RsRef.h"
#include "scene/CoRenderMesh.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "world/level/OceanData.h"

namespace {

void HoldTextures(const OceanData& ocean, bool hold) {
  for (const RsRef<Texture>* t :
       {&ocean.m_normalMapTexture, &ocean.m_foamTexture, &ocean.m_depthTexture}) {
    const RsHandle handle = t->GetHandle();
    if (!RsHandleIsValid(handle)) continue;
    if (hold) rs_ref::AddRef(handle);
    else rs_ref::RemoveRef(handle);
  }
}

const OceanData* Loaded(uint32_t handle) {
  if (!RsHandleIsValid(handle)) return nullptr;
  return static_cast<const OceanData*>(rs_ref::Get(handle, OceanDataDescriptor()));
}

}  // namespace

void SceneGraph::CreateOcean() { m_ocean = new (kMem_SceneGraph) OceanData(); }

void SceneGraph::DestroyOcean() {
  delete m_ocean;
  m_ocean = nullptr;
}

void SceneGraph::SetOceanData(uint32_t handle) {
  if (!RsHandleIsValid(handle)) handle = 0;
  if (handle == m_oceanHandle) return;
  // The new textures are held before the old ones are let go: they may be the same.
  const OceanData* next = Loaded(handle);
  if (next) HoldTextures(*next, true);
  if (const OceanData* old = Loaded(m_oceanHandle)) HoldTextures(*old, false);
  m_oceanHandle = handle;
  // The level's record is the sea the frames copy until the climate writes its own
  // (the climate stand-in writes none).
  if (next) m_ocean->CopyFrom(*next);
}

void SceneGraph::CopyOceanInto(SceneFrame* frame) {
  if (!frame->ocean) frame->ocean = new (kMem_SceneGraph) OceanData();
  frame->ocean->CopyFrom(*m_ocean);
  frame->ocean->m_height = m_ocean->m_height;
  frame->oceanRefs[0] = m_oceanHandle;
}

// The ground heights are the render-mesh cache the scene graph keeps.
void SceneGraph::ResetRenderMeshCache() { ground_height_cache::Reset(); }
