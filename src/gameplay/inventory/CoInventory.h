#pragma once
// CoInventory: what a character carries: a weapon entity per slot (melee, the
// alternates, ranged and its charge levels, relic, co-op, items ...), the weapon
// in hand and the one before it, and the items held at joints. Simulation thread.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "world/Component.h"
#include "world/EntityRef.h"

class CoPickup;

class CoInventory : public Component {
  RTTI_DECLARE_CLASS(CoInventory)

 public:
  // The slots of the player's inventory (melee 0 ... flag 24).
  static constexpr int32_t kSlotCount = 25;

  struct Item {
    EntityRef entity;
    Name joint;
    bool destroyWithJoint = false;
  };

  ~CoInventory() override;

  // The pickup goes into the slot (the one there before is dropped) and is
  // picked up by the inventory's entity; false for a slot outside 0..24.
  bool SetSlot(int32_t slot, Entity* weapon);
  // The entity in the slot (the current weapon when it sits there), or null.
  Entity* GetWeaponInSlot(int32_t slot);
  // The slot that holds the entity, else -1.
  int32_t SlotOf(const Entity* weapon);
  // Unless it is already in hand, the weapon in hand is holstered and this one
  // takes its place; then it is drawn. `flag` is the caller's (kept for the
  // weapons, which pass false).
  void EquipWeapon(CoPickup* weapon, bool flag);
  // The slot's weapon through EquipWeapon (nothing for an empty slot); -1
  // holsters the weapon in hand and clears it.
  void EquipSlot(int32_t slot, bool flag);
  // The entity in hand, else the one before it; null for none.
  Entity* GetCurrentWeaponEntity();
  // The current weapon's pickup, else null.
  CoPickup* GetCurrentWeapon();
  // The current weapon's slot (else the previous one's), -1 when none.
  int32_t GetCurrentWeaponSlot();
  // The weapon in hand is holstered; it stays the current one.
  void Holster();

  // An item held at a joint; an accessory shown or hidden by name.
  void AddItem(Entity* item, const Name& joint, bool destroyWithJoint);
  const Array<Item>& GetItems() const { return m_items; }
  // The items whose joint passes the test leave the inventory, in order, into `out`.
  template <class Test>
  void TakeItems(Test&& test, Array<Item>& out) {
    for (uint32_t i = 0; i < m_items.Count();) {
      if (!test(m_items[i].joint)) {
        ++i;
        continue;
      }
      out.Add(m_items[i]);
      m_items.RemoveAt(i);
    }
  }
  void SetAccessoryShown(const Name& accessory, bool shown);
  bool IsAccessoryShown(const Name& accessory) const;

 private:
  EntityRef m_slots[kSlotCount];
  EntityRef m_current;
  EntityRef m_previous;
  Array<Item> m_items{kMem_Entity};
  Array<Name> m_shownAccessories{kMem_Entity};
};

// The inventory of the entity, or null.
CoInventory* GetInventory(const Entity* entity);
// Start-up: the pickup and the inventory.
bool RegisterInventoryClasses();
