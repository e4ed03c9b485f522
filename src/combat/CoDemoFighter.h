#pragma once
// CoDemoFighter: the controller of the demo's sword grunts. Told to swing, it
// switches its current weapon's sweep on for the swing's ticks and turns the
// weapon about the hand from one side to the other; told to turn, it turns its
// entity. Nothing else: it gives the damage code a controller to count and the
// demos a swing driven by ticks only. Simulation thread.
#include <cstdint>

#include "core/math/Vec.h"
#include "world/CoControllerAgent.h"

class CoWeapon;

class CoDemoFighter : public CoControllerAgent {
  RTTI_DECLARE_CLASS(CoDemoFighter)

 public:
  // The arc a swing turns through (degrees either side of ahead).
  static constexpr float kSwingArc = 60.f;

  void Tick(float dt) override;
  // Nothing while a swing runs, or for fewer than one tick.
  void StartSwing(int32_t ticks);
  bool IsSwinging() const { return m_swingLeft > 0; }
  // Turns the entity about the vertical by the angle (degrees).
  void Turn(float degrees);
  uint32_t GetSwingCount() const { return m_swings; }

  // Where the weapon is held, in the entity's frame.
  vec3 m_hand{0.f, 1.f, 0.f};

 private:
  CoWeapon* CurrentWeapon() const;
  void PlaceWeapon(CoWeapon* weapon, float yaw);

  int32_t m_swingTicks = 0;
  int32_t m_swingLeft = 0;
  uint32_t m_swings = 0;
};
