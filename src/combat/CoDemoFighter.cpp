/*
 * Swings the owner's current inventory weapon through a yaw arc over a given number of ticks.
 * StartSwing sets the countdown and the starting pose, then Tick advances the weapon one step per
 * call and switches it on and off. The weapon is looked up afresh each tick, and the swing is
 * dropped if none is found.
 */
#include "combat/CoDemoFighter.h"

#include "combat/CoWeapon.h"
#include "gameplay/inventory/CoInventory.h"
#include "reflect/Attribute.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoDemoFighter, CoControllerAgent, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoDemoFighter)

CoWeapon* CoDemoFighter::CurrentWeapon() const {
  CoInventory* inventory = GetInventory(GetOwner());
  return inventory ? GetWeapon(inventory->GetCurrentWeaponEntity()) : nullptr;
}

void CoDemoFighter::PlaceWeapon(CoWeapon* weapon, float yaw) {
  CoTransform* t = weapon->GetAttachTransform();
  if (!t) return;
  quat turn;
  quat::FromAxisAngle(turn, vec4{0.f, 1.f, 0.f, yaw});
  t->SetLocalTransform(turn, m_hand);
}

void CoDemoFighter::StartSwing(int32_t ticks) {
  // A running swing is never restarted, and refusing counts below 1 keeps Tick's division by
  // m_swingTicks valid.
  if (m_swingLeft > 0 || ticks < 1) return;
  CoWeapon* weapon = CurrentWeapon();
  if (!weapon) return;
  m_swingTicks = ticks;
  m_swingLeft = ticks;
  ++m_swings;
  // The swing starts where the weapon rests on the tick before.
  PlaceWeapon(weapon, -kSwingArc);
}

void CoDemoFighter::Turn(float degrees) {
  auto* t = GetOwner() ? static_cast<CoTransform*>(GetOwner()->GetKnownComponent(kKC_Transform))
                       : nullptr;
  if (!t) return;
  quat turn, now;
  quat::FromAxisAngle(turn, vec4{0.f, 1.f, 0.f, degrees});
  quat::Multiply(now, t->GetWorldRotation(), turn);
  t->SetWorldRotation(now);
}

void CoDemoFighter::Tick(float dt) {
  CoControllerAgent::Tick(dt);
  if (m_swingLeft <= 0) return;
  CoWeapon* weapon = CurrentWeapon();
  if (!weapon) {
    m_swingLeft = 0;
    return;
  }
  // Runs from 1 to m_swingTicks: with 4 ticks the yaw goes -0.5, 0, 0.5, then 1 times kSwingArc.
  const int32_t done = m_swingTicks - m_swingLeft + 1;
  PlaceWeapon(weapon, -kSwingArc + 2.f * kSwingArc * float(done) / float(m_swingTicks));
  if (done == 1) weapon->SetActive(true, 0, nullptr);
  // A one-tick swing activates and deactivates within the same call.
  if (--m_swingLeft == 0) weapon->SetActive(false, 0, nullptr);
}
