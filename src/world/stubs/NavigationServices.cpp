/*
 * Holds the terrain grid's settings, the path system's run state and a list of test patches, each
 * in one process-wide object. ServicePathObstructions joins the last two to physics: while the
 * path system is active it hands the patches to the obstruction registry and flushes it. The patch
 * ids given out by AddTestPatch are what the query, attach and detach calls work with.
 */
#include "world/stubs/NavigationServices.h"

#include "world/stubs/StubLog.h"

NavigationGrid& NavigationGrid::Get() {
  static NavigationGrid grid;
  return grid;
}

void NavigationGrid::Setup(vec3 origin, vec3 cellSize, int32_t xMin, int32_t xMax, int32_t zMin,
                           int32_t zMax) {
  m_origin = origin;
  m_cellSize = cellSize;
  m_range[0] = xMin;
  m_range[1] = xMax;
  m_range[2] = zMin;
  m_range[3] = zMax;
  m_set = true;
  StubLog::Record("NavigationGrid",
                  "NavigationGrid::Setup origin (%g, %g, %g) cell (%g, %g, %g) x %d..%d z %d..%d",
                  double(origin.x), double(origin.y), double(origin.z), double(cellSize.x),
                  double(cellSize.y), double(cellSize.z), xMin, xMax, zMin, zMax);
}

void NavigationGrid::Clear() {
  // Origin, cell size and range keep the values of the last Setup, so check m_set before using
  // them.
  m_set = false;
  StubLog::Record("NavigationGrid", "NavigationGrid::Clear");
}

PathSystem& PathSystem::Get() {
  static PathSystem system;
  return system;
}

void PathSystem::Start() {
  m_running = true;
  StubLog::Record("PathSystem", "PathSystem::Start");
}

void PathSystem::Stop() {
  m_running = false;
  StubLog::Record("PathSystem", "PathSystem::Stop");
}

NavigationPatchesStandIn& NavigationPatchesStandIn::Get() {
  static NavigationPatchesStandIn patches;
  return patches;
}

int32_t NavigationPatchesStandIn::AddTestPatch(const physics::Box2& box) {
  Patch& patch = *m_patches.AddDefault();
  patch.box = box;
  patch.live = true;
  // The id is the element's index, so the third patch after a Clear gets 2.
  return int32_t(m_patches.Count() - 1);
}

void NavigationPatchesStandIn::RemoveTestPatch(int32_t id) {
  if (Patch* patch = Find(id)) {
    // The element stays in the array as a dead entry: taking it out would shift the later indices
    // and so change the ids of other patches.
    patch->live = false;
    patch->attached.Free();
  }
}

void NavigationPatchesStandIn::Clear() { m_patches.Free(); }

NavigationPatchesStandIn::Patch* NavigationPatchesStandIn::Find(int32_t id) {
  // Pool bits above the element index name other pools: none here.
  if (id < 0 || uint32_t(id) >= m_patches.Count()) return nullptr;
  Patch& patch = m_patches[uint32_t(id)];
  return patch.live ? &patch : nullptr;
}

// Null, not an empty array, for a removed or out-of-range id. The const_cast is there only to
// reach the non-const Find, which changes nothing.
const Array<physics::PathObstruction*>* NavigationPatchesStandIn::Attached(int32_t id) const {
  return const_cast<NavigationPatchesStandIn*>(this)->Find(id) ? &m_patches[uint32_t(id)].attached
                                                               : nullptr;
}

void NavigationPatchesStandIn::QueryPatches(const physics::Box2& box, Array<int32_t>& out) {
  for (uint32_t i = 0; i < m_patches.Count(); ++i)
    if (m_patches[i].live && m_patches[i].box.Intersects(box)) out.Add(int32_t(i));
}

void NavigationPatchesStandIn::AttachObstruction(int32_t id, physics::PathObstruction* o) {
  Patch* patch = Find(id);
  if (!patch || !o) return;
  patch->attached.Add(o);
  StubLog::Record("NavigationPatches", "NavigationPatches attach patch %d obstruction of %u points",
                  id, o->GetPoints().Count());
}

void NavigationPatchesStandIn::DetachObstruction(int32_t id, physics::PathObstruction* o) {
  Patch* patch = Find(id);
  // The log line is written only when Remove reports that the obstruction was attached here.
  if (!patch || !patch->attached.Remove(o)) return;
  StubLog::Record("NavigationPatches", "NavigationPatches detach patch %d obstruction of %u points",
                  id, o->GetPoints().Count());
}

void ServicePathObstructions() {
  const PathSystem& system = PathSystem::Get();
  if (!system.IsRunning() || system.IsSuspended()) return;
  physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
  // The patches are set before each flush, so the registry has them even on the first call.
  registry.SetPatches(&NavigationPatchesStandIn::Get());
  registry.Flush();
}
