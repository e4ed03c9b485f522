#pragma once
// Told of every melee hit a weapon applies. The combo action adds itself to a
// weapon's list while its move plays and takes itself off when the move stops;
// the weapon keeps plain pointers and never owns them. Simulation thread.
class Entity;

class MeleeHitListener {
 public:
  // After the weapon dealt its melee hit on `hit` (already excluded from the
  // rest of the swing).
  virtual void OnMeleeHit(Entity* hit) = 0;
  virtual ~MeleeHitListener() = default;
};
