#pragma once
// What a hit says and what became of it: the damage description every weapon,
// projectile, explosion, buff and script hands a damageable, the result the
// intake reports to listeners and response states, and the listener interface.
// Handles are counted; copies take references. Simulation thread only.
#include "combat/CombatEnums.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Vec.h"
#include "world/EntityRef.h"

class Entity;

struct DamageInfo {
  DamageInfo() = default;
  // Null entities give empty handles.
  DamageInfo(Entity* source, Entity* attacker, float damage, float stunDamage, DamageTypes type,
             vec3 position, vec3 direction, vec3 impulse, float responseDistance,
             float responseTime, bool allowFriendlyFire);

  EntityRef Source;    // what carries the damage: the prototype filters test it
  EntityRef Attacker;  // who is responsible: team rules and bookkeeping use it
  float Damage = 0.f;
  float StunDamage = 0.f;  // carried for listeners only
  DamageTypes Type = kDAMAGE_None;
  vec3 Position{0.f, 0.f, 0.f};
  vec3 Direction{0.f, 0.f, 0.f};  // from the victim back towards the damage
  vec3 Impulse{0.f, 0.f, 0.f};
  float ResponseDistance = -1.f;
  float ResponseTime = -1.f;
  bool AllowFriendlyFire = false;
};

struct DamageResult {
  DamageInfo Info;
  vec3 ReactionDirection{0.f, 0.f, 0.f};  // horizontal, towards the attacker
  Directions HitDirection = kDIRECTION_None;
  Directions SecondaryHitDirection = kDIRECTION_None;
  float DamageDealt = 0.f;
  bool Killed = false;
  bool Intake = false;  // made by the intake, not by a kill
  bool ShowHitEffects = false;
};

// Told of every hit the damageable hears and of its heals. A listener's
// destructor leaves every damageable it joined.
class DamageableListener {
 public:
  virtual void OnDamaged(const DamageResult* result, Entity* damaged) = 0;
  // The heal amount times the heal rate, before the cap.
  virtual void OnHealed(float amount) { (void)amount; }
  // Each part a death tries to cut, in the gib data's order: the flying gib, or
  // null when the joint was already gone or the part makes none.
  virtual void OnDeathCut(const Name& joint, Entity* gib) {
    (void)joint;
    (void)gib;
  }
  virtual ~DamageableListener();

 private:
  friend class CoDamageable;
  // The damageables that list this one, so the destructor can leave them.
  Array<class CoDamageable*> m_joined{kMem_Entity};
};
