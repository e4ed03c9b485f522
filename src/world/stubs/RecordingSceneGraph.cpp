/*
 * Stands in for the scene graph by keeping what callers register and logging many of the calls. It
 * tracks material modifiers by mesh, render modifier sets by handle, and simple world state such
 * as the water height. Modifiers bound to a mesh and render modifier sets belong to the graph once
 * accepted and are deleted by it, while includers are only referred to. Reset returns all of these
 * to their empty state without logging.
 */
#include "world/stubs/RecordingSceneGraph.h"

#include "core/math/Mat4.h"
#include "core/math/OrientedBox3.h"
#include "world/CoTransform.h"
#include "world/TextureAttributeModifier.h"
#include "world/Entity.h"
#include "world/components/CoIncluder.h"
#include "world/stubs/StubLog.h"

RecordingSceneGraph& RecordingSceneGraph::Get() {
  static RecordingSceneGraph graph;
  return graph;
}

void RecordingSceneGraph::GatherIncluderBounds(Array<Box3>& out) const {
  for (CoIncluder* includer : m_includers) {
    Entity* owner = includer->GetOwner();
    CoTransform* transform = owner ? owner->GetComponent<CoTransform>() : nullptr;
    // Works on a copy, so the component's own box stays in local space. Without an owner or
    // transform the bounds come from that box unmoved.
    OrientedBox3 box = includer->m_obb;
    if (transform) {
      // Brings the world transform up to date before the rotation and position are read below.
      transform->UpdateWorldTransform();
      mat4 world;
      mat4::FromQuat(transform->GetWorldRotation(), world);
      const vec3 p = transform->GetWorldPosition();
      // The translation goes in the fourth row, which is why the box's frame stands on the left of
      // the product: its local placement applies first, then the entity's.
      world.m[3][0] = p.x;
      world.m[3][1] = p.y;
      world.m[3][2] = p.z;
      world.m[3][3] = 1.0f;
      box.frame = includer->m_obb.frame * world;
    }
    Box3 bounds;
    OrientedBox3::GetBounds(bounds, box);
    out.Add(bounds);
  }
}

bool RecordingSceneGraph::RegisterMaterialModifier(Component* renderMesh, FlashMovie* movie,
                                                   const RsRef<Material>&,
                                                   TextureAttributeModifier* modifier) {
  // One binding per mesh. On false the modifier has not been taken over and is still the caller's;
  // on true the graph deletes it later.
  if (HasMaterialModifier(renderMesh)) return false;
  m_bindings.Add({renderMesh, movie, modifier});
  StubLog::Record("SceneGraph", "SceneGraph::RegisterMaterialModifier");
  return true;
}

void RecordingSceneGraph::UnregisterMaterialModifier(Component* renderMesh) {
  for (uint32_t i = 0; i < m_bindings.Count(); ++i) {
    if (m_bindings[i].mesh != renderMesh) continue;
    delete m_bindings[i].modifier;
    m_bindings.RemoveAt(i);
    // Stopping at the first match is enough, as registration refuses a second binding for the same
    // mesh; it also avoids going on with an index that the removal has shifted.
    return;
  }
}

bool RecordingSceneGraph::HasMaterialModifier(Component* renderMesh) const {
  for (const Binding& b : m_bindings)
    if (b.mesh == renderMesh) return true;
  return false;
}

void RecordingSceneGraph::ClearMaterialModifiers(Component* renderMesh) {
  StubLog::Record("SceneGraph", "MeshInstance::ClearMaterialModifiers");
  // Does nothing more than the log line when the mesh has no binding.
  UnregisterMaterialModifier(renderMesh);
}

void RecordingSceneGraph::EnableWorldDrawing() {
  for (bool& on : m_worldDrawing) on = true;
  StubLog::Record("SceneGraph", "SceneGraph world drawing on");
}

void RecordingSceneGraph::SetWaterPlaneHeight(float height) {
  m_waterPlaneHeight = height;
  StubLog::Record("SceneGraph", "SceneGraph water plane %g", double(height));
}

void RecordingSceneGraph::CreateTerrain(const TerrainDescription& terrain) {
  // Only the flag is kept; the size and centre go to the log.
  m_terrainGrid = true;
  StubLog::Record("SceneGraph", "SceneGraph::CreateTerrain size %g centre (%g, %g)",
                  double(terrain.size), double(terrain.centreX), double(terrain.centreZ));
}

void RecordingSceneGraph::DestroyTerrain() {
  m_terrainGrid = false;
  StubLog::Record("SceneGraph", "SceneGraph::DestroyTerrain");
}

void RecordingSceneGraph::ResetRenderMeshCache() {
  StubLog::Record("SceneGraph", "RenderMeshCache::Reset 4096");
}

void RecordingSceneGraph::AddRenderModifiers(const Array<AttributeModifier*>& post,
                                             const Array<AttributeModifier*>& fog,
                                             const Array<AttributeModifier*>& perf,
                                             ModifierHandle& handle, float weight, int32_t priority,
                                             bool keepUnderOverride) {
  // The set under this handle goes first, so a call replaces rather than adds, and a call with
  // three empty lists just removes.
  RemoveRenderModifiers(handle);
  if (post.IsEmpty() && fog.IsEmpty() && perf.IsEmpty()) return;
  auto* set = new (kMem_SceneGraph) RenderModifierSet;
  // The set gets its own lists of the modifier pointers, so it does not depend on the caller's
  // arrays afterwards.
  set->post.Append(post.Data(), post.Count());
  set->fog.Append(fog.Data(), fog.Count());
  set->perf.Append(perf.Data(), perf.Count());
  AdoptModifierSet(m_modifierSlots, m_modifierSets, set, handle, weight, priority,
                   keepUnderOverride);
}

void RecordingSceneGraph::RemoveRenderModifiers(ModifierHandle& handle) {
  RemoveModifierSet(m_modifierSlots, m_modifierSets, handle);
}

void RecordingSceneGraph::Reset() {
  // The array holds plain pointers, so the sets must be deleted before it is freed.
  for (RenderModifierSet* set : m_modifierSets) delete set;
  m_modifierSets.Free();
  // Handles still held go stale rather than reach a later set.
  uint32_t index = 0;
  // The loop ends at a negative generation. Each handle is rebuilt from index and generation,
  // since the holders' own handles cannot be reached from here.
  for (int32_t generation; (generation = m_modifierSlots.NextUsed(index)) >= 0; ++index)
    m_modifierSlots.Remove(ModifierHandle{&m_modifierSlots, index, uint32_t(generation)});
  for (const Binding& b : m_bindings) delete b.modifier;
  m_bindings.Free();
  // Drops the list only; the includers themselves are not deleted.
  m_includers.Free();
  m_renderIdle = false;
  m_occluders.Free();
  for (bool& on : m_worldDrawing) on = false;
  m_waterPlaneHeight = 0.0f;
  m_oceanHandle = 0;
  m_terrainGrid = false;
}
