#pragma once
// DetachAction: unparents its entity after a number of updates, leaving it where
// it is; a physics character then enters a named physics state (falling when
// none is named) and is set upright. Simulation thread only.
#include <cstdint>

#include "core/Name.h"
#include "world/Action.h"

class CoTransform;

class DetachAction : public ComponentAction {
  RTTI_DECLARE_CLASS(DetachAction)

 public:
  DetachAction() = default;
  explicit DetachAction(const Name& physicsState) : m_physicsState(physicsState) {}

  ActionStatus OnThink(float dt) override;
  bool IsBlocking() const override { return m_delayFrames > 0; }

  // The detach itself, callable without queuing the action.
  void Detach(CoTransform* transform);

  int32_t m_delayFrames = 0;
  Name m_physicsState;
};
