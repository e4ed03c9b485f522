#pragma once
// CoPathObstruction: an area paths avoid (soft) or may not cross (hard) while
// the component is active: a gate, a barricade, a fire. Its polygon comes from
// named marker entities, or from the lower corners of the entity's physics
// box, and is registered with the path obstruction registry, which applies it
// to the patches under it at its next update in world 0's end of step.
// Simulation thread only.
#include "core/Array.h"
#include "core/Name.h"
#include "physics/PathObstruction.h"
#include "world/Component.h"
#include "world/EntityRef.h"

class CoPathObstruction : public Component {
  RTTI_DECLARE_CLASS(CoPathObstruction)

 public:
  void OnAttach() override;
  void OnDetach() override;
  void OnComponentAdded(Component* other) override;

  // Registers or unregisters the obstruction; nothing when unchanged. With no
  // points nothing is registered, yet the component counts as active.
  void SetActive(bool active);
  bool IsActive() const { return m_active; }
  const physics::PathObstructionHandle& GetHandle() const { return m_handle; }

  bool m_startActive = true;
  bool m_hardObstruction = true;
  bool m_usePhysics = false;
  Array<Name> m_obstructionPointNames{kMem_Entity};
  Array<EntityRef> m_obstructionPoints{kMem_Entity};

 private:
  void GatherPoints(Array<vec3>* points);

  physics::PathObstructionHandle m_handle{nullptr, ~0u, ~0u};
  bool m_active = false;
};
