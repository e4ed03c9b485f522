#pragma once
// What a running melee move asks of the weapon it swings. The weapons' component
// answers through an adapter (WeaponMeleeAdapter.h) that this library installs
// with SetMeleeWeaponFinder at start-up; tests install finders of their own.
// Without a finder no entity has a melee weapon, so a move keeps its windows and
// touches no weapon: no sweep runs and nothing is hit. Simulation thread.
#include <cstdint>

#include "combat/CombatEnums.h"
#include "combat/MeleeHitListener.h"
#include "core/Name.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/Entity.h"
#include "world/level/LevelPlaceholders.h"

class ComboPose;

class MeleeWeapon {
 public:
  virtual ~MeleeWeapon() = default;
  // The skirmish factor times the damage scaler's value times the base factor.
  virtual float GetDamageMultiplier() = 0;
  virtual float GetAttackRateMultiplier() = 0;
  // Opens or closes the melee sweep; a change resets the entities it ignores
  // (the weapon, its holder and `extra`).
  virtual void SetActive(bool active, uint32_t finalMove, Entity* extra) = 0;
  // The part of this tick's swing inside the damage window, as fractions.
  virtual void SetSweepFractions(float start, float end) = 0;
  virtual void SetMeleeDamageType(DamageTypes type) = 0;
  virtual void SetMeleeDamageImpulse(vec3 direction, float magnitude) = 0;
  virtual float GetMeleeFlinchTime() = 0;
  virtual float GetMeleeFlinchDistance() = 0;
  virtual void SetMeleeFlinch(float time, float distance) = 0;
  // Adds to the damage scaler (a clamped accumulator).
  virtual void AddDamageScale(float amount) = 0;
  virtual void PlayWarmupEffect() = 0;
  virtual void StopWarmupEffect() = 0;
  // Enables the trail and starts it unless one runs.
  virtual void StartTrail() = 0;
  virtual void SetTrailEffect(const RsRef<Effect>& effect, const Name& joint) = 0;
  virtual void ClearTrailEffect() = 0;
  virtual void SetTrailPlaying(bool playing) = 0;
  // Disables the trail; an override is cleared and its running trail stopped.
  virtual void EndTrail() = 0;
  // The effect of a charged impact; an unset reference clears it.
  virtual void SetMeleeHitEffect(const RsRef<Effect>& effect) = 0;
  virtual void AddMeleeHitListener(MeleeHitListener* listener) = 0;
  virtual void RemoveMeleeHitListener(MeleeHitListener* listener) = 0;
  // The root of the weapon's combo graph ("BasePose").
  virtual RsRef<ComboPose> GetBasePose() = 0;
  // Whether the weapon grants the combo move upgrade ("ComboMoveUpgrades").
  virtual bool GrantsUpgrade(const Name& upgrade) = 0;
  virtual float GetParryAnimTime() = 0;
  virtual float GetParryFlinchTime() = 0;
  virtual float GetParryFlinchDistance() = 0;
};

// The weapon entity's melee weapon, or null (owned by the weapon's component,
// so it lasts while the entity's components do).
using MeleeWeaponFinder = MeleeWeapon* (*)(Entity* weapon);
void SetMeleeWeaponFinder(MeleeWeaponFinder finder);
MeleeWeaponFinder GetMeleeWeaponFinder();
MeleeWeapon* FindMeleeWeapon(Entity* weapon);

namespace melee_detail {
// The installed finder, read inline by the caches below.
inline MeleeWeaponFinder g_finder = nullptr;
}  // namespace melee_detail

// One weapon entity's melee weapon, asked of the finder again only when another
// entity is asked, the entity's components changed or another finder came.
class MeleeWeaponCache {
 public:
  MeleeWeapon* Find(Entity* weapon) {
    if (weapon && weapon == m_entity && weapon->GetComponentEpoch() == m_epoch &&
        m_finder == melee_detail::g_finder) [[likely]]
      return m_weapon;
    return Refill(weapon);
  }
  void Clear() { *this = MeleeWeaponCache(); }

 private:
  MeleeWeapon* Refill(Entity* weapon);

  Entity* m_entity = nullptr;
  uint64_t m_epoch = 0;
  MeleeWeaponFinder m_finder = nullptr;
  MeleeWeapon* m_weapon = nullptr;
};
