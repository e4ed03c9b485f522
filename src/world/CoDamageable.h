#pragma once
// The damageable base: the rule by which touching units may break an object
// (obstacle avoidance treats what a unit may break as no obstacle), the dead
// flag, and the kill and interaction hooks. The damage component itself lives
// with combat. Simulation thread only.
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

  bool IsDead() const { return m_dead; }
  bool IsAlive() const { return !m_dead; }
  // Kills at once with a damage type (a DamageTypes value) and a killer or null.
  // Here: only the flag.
  virtual void Kill(int32_t type, Entity* killer) {
    (void)type;
    (void)killer;
    m_dead = true;
  }
  // Whether others may interact with the entity: here, while it lives.
  virtual bool CanInteract() const { return !m_dead; }

 protected:
  bool m_dead = false;

 private:
  friend class CoDamageableBaseAttributes;
  BreakableContactConditions m_contactBreakCondition = kBCC_None;
  float m_minBreakableSpeed = 0.f;
};

// Registers the condition names; start-up.
void RegisterBreakableConditions();
