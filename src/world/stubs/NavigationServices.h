#pragma once
// Replaced by: navigation (the terrain navigation grid, path finding and navigation patches).
// The terrain navigation grid, the path system and the navigation patches as
// stand-ins until navigation exists: they keep what they were set up with.
// Main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "physics/PathObstruction.h"

class NavigationGrid {
 public:
  static NavigationGrid& Get();
  void Setup(vec3 origin, vec3 cellSize, int32_t xMin, int32_t xMax, int32_t zMin, int32_t zMax);
  void Clear();

  vec3 m_origin{0.0f, 0.0f, 0.0f};
  vec3 m_cellSize{0.0f, 0.0f, 0.0f};
  int32_t m_range[4] = {};
  bool m_set = false;
};

class PathSystem {
 public:
  static PathSystem& Get();
  void Start();
  void Stop();
  bool IsRunning() const { return m_running; }
  bool IsSuspended() const { return m_suspended; }
  void SetSuspended(bool suspended) { m_suspended = suspended; }

 private:
  bool m_running = false;
  bool m_suspended = false;
};

// Navigation patches: test patches given by their boxes answer the box query;
// obstructions attached and detached are recorded on the stub log as
// "NavigationPatches attach|detach patch P obstruction of N points".
class NavigationPatchesStandIn : public physics::NavigationPatches {
 public:
  static NavigationPatchesStandIn& Get();
  // A new patch's id: the element index in the low 20 bits (pool 0).
  int32_t AddTestPatch(const physics::Box2& box);
  // Its id names nothing from then on.
  void RemoveTestPatch(int32_t id);
  // Every patch gone (ids start again at 0).
  void Clear();
  // The obstructions now attached to the patch; empty for an unknown id.
  const Array<physics::PathObstruction*>* Attached(int32_t id) const;

  void QueryPatches(const physics::Box2& box, Array<int32_t>& out) override;
  void AttachObstruction(int32_t patch, physics::PathObstruction* obstruction) override;
  void DetachObstruction(int32_t patch, physics::PathObstruction* obstruction) override;

 private:
  struct Patch {
    physics::Box2 box;
    bool live = false;
    Array<physics::PathObstruction*> attached{kMem_Debug};
  };
  Patch* Find(int32_t id);
  Array<Patch> m_patches{kMem_Debug};
};

// The lockstep world's navigation service after its tile focus: while the path
// system runs and is not suspended, the path obstructions are flushed into the
// stand-in patches.
void ServicePathObstructions();
