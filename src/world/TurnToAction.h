#pragma once
// TurnToAction: turns its entity to face an entity, a point or a direction. With
// a locomotion it takes a body focus slot and lets the locomotion turn, ending
// within 1 degree; without one it turns at once. Ending lets go of the slot and
// tells the entity (UpdateFormationMessage). Simulation thread only.
#include <cstdint>

#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "world/Action.h"
#include "world/EntityRef.h"

class TurnToAction : public ComponentAction {
  RTTI_DECLARE_CLASS(TurnToAction)

 public:
  static constexpr int32_t kFocusPriority = 7;
  static constexpr float kDoneDegrees = 1.0f;

  TurnToAction() = default;
  explicit TurnToAction(Entity* target) : m_target(target) {}

  ActionStatus OnTick(float dt) override;
  ActionStatus OnThink(float) override { return ActionStatus::InProgress; }
  void OnDeactivated() override;

  EntityRef m_target;
  // Added to the target's position; without a target a world point, or a
  // direction with m_isDirection.
  vec3 m_vector{0.f, 0.f, 0.f};
  bool m_isDirection = false;
  // Applied to the facing direction before use.
  quat m_extraRotation{0.f, 0.f, 0.f, 1.f};
  int32_t m_focusSlot = -1;
};
