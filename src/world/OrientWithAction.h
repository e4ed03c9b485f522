#pragma once
// OrientWithAction: keeps its entity heading the way another entity heads,
// queuing a turn whenever the two differ by more than a threshold. It never ends
// by itself; it fails once the other entity is gone. Simulation thread only.
#include "world/Action.h"
#include "world/EntityRef.h"

class OrientWithAction : public ComponentAction {
  RTTI_DECLARE_CLASS(OrientWithAction)

 public:
  OrientWithAction() = default;
  OrientWithAction(float thresholdDegrees, Entity* target)
      : m_target(target), m_threshold(thresholdDegrees) {}

  ActionStatus OnThink(float dt) override;

  EntityRef m_target;
  float m_threshold = 0.f;  // degrees
};
