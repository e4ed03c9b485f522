#pragma once
// The running form of one hot weapon while a move plays: it finds the weapon in
// the hot weapon's slot, opens and closes its melee damage as the animation
// passes the damage window (with the move's damage type, impulse, flinch values
// and damage bonus while open), shows the trail inside the effect window, plays
// the swing sound once, and undoes it all at the end. Simulation thread.
#include <cstdint>

#include "audio/SoundManager.h"
#include "player/combo/ComboData.h"
#include "player/combo/MeleeWeapon.h"
#include "world/EntityRef.h"

// What an instance needs of the action that owns it.
class HotWeaponOwner {
 public:
  virtual Entity* GetHotWeaponHolder() = 0;
  virtual Entity* GetHotWeaponTarget() = 0;
  virtual bool IsFinalMove() const = 0;
  virtual MeleeHitListener* GetHitListener() = 0;

 protected:
  ~HotWeaponOwner() = default;
};

class HotWeaponInstance {
 public:
  HotWeaponInstance() = default;
  HotWeaponInstance(HotWeaponOwner* owner, const HotWeapon& data) : m_owner(owner), m_data(data) {}

  // At the action's start: binds the slot's weapon and works out the bonus.
  void Activate();
  // Once an update, with the node times (fractions) of the last update and now.
  void Update(float previous, float current);
  // At the action's stop: the weapon is given back as it was.
  void Deactivate();
  void SetEffectActive(bool on);
  void BeginDamage();
  void EndDamage();
  MeleeWeapon* GetWeapon() const;
  Entity* GetWeaponEntity() const { return const_cast<EntityRef&>(m_weapon).Get(); }

  const HotWeapon& GetData() const { return m_data; }
  bool IsDamageActive() const { return m_damageActive; }
  float GetDamageBonus() const { return m_damageBonus; }
  bool SwingSoundStarted() const { return m_swingSoundStarted; }

 private:
  // With the weapon already found this tick (null: none).
  void SetEffectActive(MeleeWeapon* weapon, bool on);
  void BeginDamage(MeleeWeapon* weapon);
  void EndDamage(MeleeWeapon* weapon);

  // What every update reads comes first, beside the windows at the record's head.
  HotWeaponOwner* m_owner = nullptr;
  EntityRef m_weapon;
  bool m_swingSoundStarted = false;
  bool m_damageActive = false;
  mutable MeleeWeaponCache m_cache;  // the weapon's, found once
  HotWeapon m_data;
  float m_savedFlinchTime = 0.f;
  float m_savedFlinchDistance = 0.f;
  float m_damageBonus = 0.f;
  SoundHandle m_swingSound;
};
