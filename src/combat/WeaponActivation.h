#pragma once
// The animation event by which an attack clip fires its entity's current weapon
// once, optionally moving the weapon to the event's joint after the shot.
// Simulation thread only.
#include "anim/AnimEvent.h"

class AnimEvent_WeaponActivation : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_WeaponActivation)

 public:
  AnimEvent_WeaponActivation() = default;
  AnimEvent_WeaponActivation(const AnimEvent_WeaponActivation& other) = default;
  AnimEvent* Clone() const override;
  void Fire(Skeleton& skeleton, Entity* entity) override;

  // Read and cloned; firing does not consult it.
  bool m_enable = false;
  bool m_reparentWeapon = false;
};
