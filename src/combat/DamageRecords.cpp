/*
 * Fills a hit description from its parts and takes a dying listener out of the damageables it
 * joined, so none keeps a pointer to it.
 */
#include "combat/DamageRecords.h"

#include "combat/CoDamageable.h"

// Stores the values unchecked; TakeDamage refuses unknown types and amounts that are not finite.
DamageInfo::DamageInfo(Entity* source, Entity* attacker, float damage, float stunDamage,
                       DamageTypes type, vec3 position, vec3 direction, vec3 impulse,
                       float responseDistance, float responseTime, bool allowFriendlyFire)
    : Source(source),
      Attacker(attacker),
      Damage(damage),
      StunDamage(stunDamage),
      Type(type),
      Position(position),
      Direction(direction),
      Impulse(impulse),
      ResponseDistance(responseDistance),
      ResponseTime(responseTime),
      AllowFriendlyFire(allowFriendlyFire) {}

DamageableListener::~DamageableListener() {
  // Leaving removes this from m_joined; walk a copy.
  Array<CoDamageable*> joined(kMem_Temp1);
  for (CoDamageable* d : m_joined) joined.Add(d);
  for (CoDamageable* d : joined) d->RemoveListener(this);
}
