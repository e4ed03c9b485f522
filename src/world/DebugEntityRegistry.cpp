/*
 * Matches entities to debug records through two installed function pointers. Registering scans the
 * record array once, both to refuse a duplicate and to find a record whose entity is gone. Letting
 * an entity go only empties the record's reference, so the array shrinks only in Clear.
 */
#include "world/DebugEntityRegistry.h"

#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

DebugEntityRegistry& DebugEntityRegistry::Get() {
  static DebugEntityRegistry registry;
  return registry;
}

void DebugEntityRegistry::SetHooks(RecordFactory factory, GroupMembership membership) {
  m_factory = factory;
  m_membership = membership;
}

// Calls the membership hook without a null check, so callers test m_membership first.
bool DebugEntityRegistry::AnyEnabledGroupTakes(Entity* entity) const {
  for (int g = 0; g < kGroupCount; ++g)
    if (IsGroupEnabled(g) && m_membership(entity, g)) return true;
  return false;
}

void DebugEntityRegistry::RegisterEntity(Entity* entity, bool force) {
  if (!m_factory) return;
  if (!force && m_membership && !AnyEnabledGroupTakes(entity)) return;
  int dead = -1;
  for (uint32_t i = 0; i < m_records.Count(); ++i) {
    Entity* held = m_records[i]->m_entity.Get();
    if (held && held == entity) return;
    // The scan goes on past a dead record because the entity may still be held further along. Only
    // the first dead index is kept.
    if (!held && dead < 0) dead = int(i);
  }
  DebugEntityRecord* record = m_factory();
  if (!record) return;
  if (dead >= 0) {
    // The dead record is not reset but deleted, and the new one takes over its index.
    delete m_records[uint32_t(dead)];
    m_records[uint32_t(dead)] = record;
  } else {
    m_records.Add(record);
  }
  record->m_entity.Set(entity);
  record->Attach(entity);
  record->m_forced = force;
}

void DebugEntityRegistry::DeregisterEntity(Entity* entity) {
  if (!entity) return;
  for (DebugEntityRecord* record : m_records)
    if (record->m_entity.Get() == entity) {
      record->m_entity.Set(nullptr);
      return;
    }
}

void DebugEntityRegistry::SetGroupEnabled(int group, bool on) {
  const uint32_t bit = 1u << (uint32_t(group) % 32u);
  if (on == ((m_groupMask & bit) != 0)) return;
  if (on) {
    m_groupMask |= bit;
    if (!m_membership) return;
    SimWorld* world = SimulationManager::Instance().GetWorld(0);
    if (!world) return;
    // Collected first: registering may change the table.
    Array<EntityRef> named(kMem_Debug);
    world->CollectNamedEntities(named);
    for (EntityRef& ref : named) {
      Entity* entity = ref.Get();
      if (entity && m_membership(entity, group)) RegisterEntity(entity, false);
    }
    return;
  }
  m_groupMask &= ~bit;
  if (!m_membership) return;
  for (DebugEntityRecord* record : m_records) {
    Entity* entity = record->m_entity.Get();
    if (!entity || record->m_forced || !m_membership(entity, group)) continue;
    // The group's bit is already clear here, so an entity in groups 1 and 3 keeps its record when
    // 1 goes off while 3 is on.
    if (!AnyEnabledGroupTakes(entity)) record->m_entity.Set(nullptr);
  }
}

void DebugEntityRegistry::Clear() {
  for (DebugEntityRecord* record : m_records) delete record;
  m_records.Free();
}
