/*
 * Keeps a character's weapons in numbered slots and tracks which one is in hand. Slots, hand and
 * items hold references that are resolved on each use, so a lookup can come back null. Changes go
 * through the weapon's CoPickup: SetSlot and AddItem make it picked up by the inventory's owner,
 * EquipWeapon and Holster flip its drawn flag. The previous weapon is remembered so that the
 * current-weapon queries still answer while the hand is empty.
 */
#include "gameplay/inventory/CoInventory.h"

#include "gameplay/inventory/CoPickup.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoInventory, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoInventory)

CoInventory* GetInventory(const Entity* entity) {
  return entity ? entity->GetComponent<CoInventory>() : nullptr;
}

CoInventory::~CoInventory() = default;

bool CoInventory::SetSlot(int32_t slot, Entity* weapon) {
  if (slot < 0 || slot >= kSlotCount) return false;
  Entity* old = m_slots[slot].Get();
  if (old && old != weapon) {
    // Both references are cleared along with the slot, otherwise GetCurrentWeaponEntity could
    // still return an entity that has just been dropped.
    if (m_current.Get() == old) m_current = EntityRef();
    if (m_previous.Get() == old) m_previous = EntityRef();
    if (CoPickup* pickup = GetPickup(old)) pickup->Drop(true);
  }
  m_slots[slot] = EntityRef(weapon);
  // A null weapon simply empties the slot, since GetPickup gives null for it. Setting the same
  // weapon again changes nothing here, because PickUp returns early for an unchanged holder.
  if (CoPickup* pickup = GetPickup(weapon)) pickup->PickUp(GetOwner());
  return true;
}

Entity* CoInventory::GetWeaponInSlot(int32_t slot) {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  return m_slots[slot].Get();
}

int32_t CoInventory::SlotOf(const Entity* weapon) {
  if (!weapon) return -1;
  for (int32_t i = 0; i < kSlotCount; ++i)
    if (m_slots[i].Get() == weapon) return i;
  return -1;
}

void CoInventory::EquipWeapon(CoPickup* weapon, bool flag) {
  (void)flag;
  if (!weapon || !weapon->GetOwner()) return;
  Entity* entity = weapon->GetOwner();
  if (m_current.Get() != entity) {
    if (CoPickup* old = GetPickup(m_current.Get())) old->SetDrawn(false);
    // With an empty hand the older m_previous is kept rather than overwritten with nothing.
    if (m_current.Get()) m_previous = m_current;
    m_current = EntityRef(entity);
  }
  // Reached for the weapon already in hand too, so one put away by Holster is drawn again.
  weapon->SetDrawn(true);
}

void CoInventory::EquipSlot(int32_t slot, bool flag) {
  if (slot == -1) {
    // Holster reads m_current, so it has to run before the reference is cleared below.
    Holster();
    if (m_current.Get()) m_previous = m_current;
    m_current = EntityRef();
    return;
  }
  if (CoPickup* pickup = GetPickup(GetWeaponInSlot(slot))) EquipWeapon(pickup, flag);
}

Entity* CoInventory::GetCurrentWeaponEntity() {
  if (Entity* current = m_current.Get()) return current;
  return m_previous.Get();
}

CoPickup* CoInventory::GetCurrentWeapon() { return GetPickup(GetCurrentWeaponEntity()); }

int32_t CoInventory::GetCurrentWeaponSlot() { return SlotOf(GetCurrentWeaponEntity()); }

void CoInventory::Holster() {
  if (CoPickup* pickup = GetPickup(m_current.Get())) pickup->SetDrawn(false);
}

void CoInventory::AddItem(Entity* item, const Name& joint, bool destroyWithJoint) {
  if (!item) return;
  m_items.Add(Item{EntityRef(item), joint, destroyWithJoint});
  if (CoPickup* pickup = GetPickup(item)) pickup->PickUp(GetOwner());
}

void CoInventory::SetAccessoryShown(const Name& accessory, bool shown) {
  for (uint32_t i = 0; i < m_shownAccessories.Count(); ++i)
    if (m_shownAccessories[i] == accessory) {
      // Returning after one removal is enough: Add is reached only when the name was not found, so
      // a name is listed at most once.
      if (!shown) m_shownAccessories.RemoveAt(i);
      return;
    }
  if (shown) m_shownAccessories.Add(accessory);
}

bool CoInventory::IsAccessoryShown(const Name& accessory) const {
  for (const Name& name : m_shownAccessories)
    if (name == accessory) return true;
  return false;
}

bool RegisterInventoryClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoPickup),
                                            RTTI_CLASS_ENTRY(CoInventory)};
  // Both the fighting code and the player's controller ask for them.
  static const bool registered = RegisterClasses("inventory", kClasses);
  return registered;
}
