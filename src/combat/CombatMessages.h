#pragma once
// The messages combat sends between entities: a hit to its victim, the news of
// it to the attacker, the killing blow to the killer, a death to the neighbours,
// the avatar's hurt and its finished combo, and a weapon's shot. Each can be made by class name;
// handle fields hold their own references. Simulation thread only.
#include "combat/CombatEnums.h"
#include "core/math/Vec.h"
#include "reflect/Message.h"
#include "world/EntityMessages.h"
#include "world/EntityRef.h"

class DamageMessage : public Message {
  RTTI_DECLARE_CLASS(DamageMessage)

 public:
  DamageMessage() = default;
  DamageMessage(RTTIObject* sourceObject, Entity* attacker, Entity* victim, float damage,
                DamageTypes type, vec3 direction, Entity* source);
  // The class name of the source entity; empty once it is gone.
  Name GetSourceName() const override;

  EntityRef m_attacker;
  EntityRef m_victim;
  EntityRef m_source;
  float m_damage = 0.f;  // dealt
  DamageTypes m_type = kDAMAGE_None;
  vec3 m_direction{0.f, 1.f, 0.f};
};

class DidDamageMessage : public Message {
  RTTI_DECLARE_CLASS(DidDamageMessage)
};

class KillingBlowMessage : public Message {
  RTTI_DECLARE_CLASS(KillingBlowMessage)

 public:
  // The victim's entity name; empty once it is gone.
  Name GetSourceName() const override;

  EntityRef m_killer;
  EntityRef m_victim;
};

class UnitDied : public Message {
  RTTI_DECLARE_CLASS(UnitDied)
};

class AvatarTookDamage : public Message {
  RTTI_DECLARE_CLASS(AvatarTookDamage)
};

// The avatar (the message's source) finished a combo; its allies around hear it.
class AvatarCompletedMeleeComboMsg : public Message {
  RTTI_DECLARE_CLASS(AvatarCompletedMeleeComboMsg)
};

// A ranged weapon fired: the weapon, its target, the projectile and the two points.
class FiredWeaponMessage : public Message {
  RTTI_DECLARE_CLASS(FiredWeaponMessage)

 public:
  // The class name of the weapon's entity; empty once it is gone.
  Name GetSourceName() const override;

  EntityRef m_weapon;
  EntityRef m_target;
  EntityRef m_projectile;
  vec3 m_firePosition{0.f, 0.f, 0.f};
  vec3 m_targetPosition{0.f, 0.f, 0.f};
};
