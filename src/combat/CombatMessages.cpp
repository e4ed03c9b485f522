/*
 * Gives seven combat messages their runtime type records, builds the damage message and supplies
 * the names two of them report as their source. The shot message alone publishes its fields by
 * name; the others register no attributes.
 */
#include "combat/CombatMessages.h"

#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/EntityRefText.h"

#define COMBAT_MESSAGE(Class)                    \
  RTTI_DEFINE_CLASS(Class, Message, kMem_Entity) \
  RTTI_NO_ATTRIBUTES(Class)

COMBAT_MESSAGE(DamageMessage)
COMBAT_MESSAGE(DidDamageMessage)
COMBAT_MESSAGE(KillingBlowMessage)
COMBAT_MESSAGE(UnitDied)
COMBAT_MESSAGE(AvatarTookDamage)
COMBAT_MESSAGE(AvatarCompletedMeleeComboMsg)
#undef COMBAT_MESSAGE

RTTI_DEFINE_CLASS(FiredWeaponMessage, Message, kMem_Entity)
void FiredWeaponMessage::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FiredWeaponMessage, m_weapon, "Weapon");
  REFLECT_MEMBER(list, FiredWeaponMessage, m_target, "Target");
  REFLECT_MEMBER(list, FiredWeaponMessage, m_projectile, "Projectile");
  REFLECT_MEMBER(list, FiredWeaponMessage, m_firePosition, "FirePosition");
  REFLECT_MEMBER(list, FiredWeaponMessage, m_targetPosition, "TargetPosition");
}

// The base class's source is separate from m_source, which holds the entity that carried the
// damage. TakeDamage passes the victim both as sourceObject and as victim.
DamageMessage::DamageMessage(RTTIObject* sourceObject, Entity* attacker, Entity* victim,
                             float damage, DamageTypes type, vec3 direction, Entity* source)
    : m_attacker(attacker),
      m_victim(victim),
      m_source(source),
      m_damage(damage),
      m_type(type),
      m_direction(direction) {
  SetSource(sourceObject);
}

Name DamageMessage::GetSourceName() const {
  Entity* source = const_cast<EntityRef&>(m_source).Get();
  return source ? source->GetType()->GetName() : Name();
}

// Gives the victim's own name, where DamageMessage gives a class name. The cast is there because
// Get is called from a const method.
Name KillingBlowMessage::GetSourceName() const {
  Entity* victim = const_cast<EntityRef&>(m_victim).Get();
  return victim ? victim->GetName() : Name();
}
