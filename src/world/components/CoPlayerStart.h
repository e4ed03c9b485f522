#pragma once
// CoPlayerStart: where players of a team spawn. Placed below the ground, it
// lifts itself onto it when its entity gets its transform. Main thread.
#include "world/Component.h"
#include "world/WorldEnums.h"

class CoPlayerStart : public Component {
  RTTI_DECLARE_CLASS(CoPlayerStart)

 public:
  void OnComponentAdded(Component* other) override;

  TeamType m_team = kTEAM_Neutral;
};
