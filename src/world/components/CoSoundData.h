#pragma once
// CoSoundData: keeps sound groups loaded while attached. Every attach adds a
// reference to each group and every detach drops one; a group that loses its
// last reference is unloaded only after a grace period, so one dropped and taken
// again soon is not loaded twice. Simulation thread only.
#include "core/Array.h"
#include "core/Name.h"
#include "world/Component.h"

class CoSoundData : public Component {
  RTTI_DECLARE_CLASS(CoSoundData)

 public:
  // Seconds a group waits on the pending-unload list after its last reference.

  void OnAttach() override;
  void OnDetach() override;

  Array<Name> m_soundGroups{kMem_Entity};  // empty names are skipped
};
