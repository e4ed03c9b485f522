/*
 * Handles the animation event that makes an entity's current weapon fire: it looks up the weapon
 * through the inventory, leaves quietly when there is none or it is not a CoWeapon, and restarts
 * its firing with one pending shot.
 */
#include "combat/WeaponActivation.h"

#include "combat/CoWeapon.h"
#include "gameplay/inventory/CoInventory.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(AnimEvent_WeaponActivation, AnimEvent, kMem_Object)
void AnimEvent_WeaponActivation::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEvent_WeaponActivation, m_enable, "Enable")
      ->SetDescription("Turns the weapon on or off.");
  REFLECT_MEMBER(list, AnimEvent_WeaponActivation, m_reparentWeapon, "ReparentWeapon")
      ->SetDescription("Reparents the weapon to the event joint when firing.");
}

AnimEvent* AnimEvent_WeaponActivation::Clone() const {
  auto* copy = new (kMem_AnimRuntime) AnimEvent_WeaponActivation(*this);
  copy->m_instance = true;
  return copy;
}

void AnimEvent_WeaponActivation::Fire(Skeleton& skeleton, Entity* entity) {
  (void)skeleton;
  CoInventory* inventory = entity ? entity->GetComponent<CoInventory>() : nullptr;
  if (!inventory) return;
  CoPickup* pickup = inventory->GetCurrentWeapon();
  if (!pickup || !pickup->GetType()->IsA(CoWeapon::StaticType())) return;
  auto* weapon = static_cast<CoWeapon*>(pickup);
  if (m_reparentWeapon) weapon->SetReparentJoint(m_jointName);
  // The stop comes first because StopFiring zeroes the pending shots: called after StartFiring it
  // would cancel the shot just asked for.
  weapon->StopFiring();
  weapon->StartFiring(1);
}
