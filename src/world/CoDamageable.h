#pragma once
// The damageable base: the rule by which touching units may break an object
// (obstacle avoidance treats what a unit may break as no obstacle), and the
// damage component's alive query. Damage itself comes with the weapons.
// Simulation thread only.
#include <cstdint>

#include "world/Component.h"
#include "reflect/TypeSpelling.h"

class CoPhysics;
class Entity;

enum BreakableContactConditions : int {
  kBCC_None = 0,
  kBCC_BigUnits = 1,
  kBCC_Vehicles = 2,
  kBCC_AnyAI = 3,
  kBCC_AnyContact = 4,
  kBCC_AnyFriend = 5,
};
DECLARE_TYPE_SPELLING(BreakableContactConditions, "enum BreakableContactConditions");

class CoDamageableBase : public Component {
  RTTI_DECLARE_CLASS(CoDamageableBase)

 public:
  // Whether the unit whose physics is `collider` breaks `breakable` by touching it.
  static bool CanBeBrokenBy(const CoPhysics* collider, const CoDamageableBase* breakable);

  BreakableContactConditions GetContactBreakCondition() const { return m_contactBreakCondition; }
  void SetContactBreakCondition(BreakableContactConditions c) { m_contactBreakCondition = c; }
  float GetMinBreakableSpeed() const { return m_minBreakableSpeed; }
  void SetMinBreakableSpeed(float speed) { m_minBreakableSpeed = speed; }

 private:
  friend class CoDamageableBaseAttributes;
  BreakableContactConditions m_contactBreakCondition = kBCC_None;
  float m_minBreakableSpeed = 0.f;
};

class CoDamageable : public CoDamageableBase {
  RTTI_DECLARE_CLASS(CoDamageable)

 public:
  bool IsAlive() const { return !m_dead; }
  // Once: marks it dead, tells its entity who killed it and ends any impact reflex.
  void Die(Entity* killer);

 private:
  bool m_dead = false;
};

// Registers the condition names; start-up.
void RegisterBreakableConditions();
