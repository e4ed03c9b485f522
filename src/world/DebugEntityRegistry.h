#pragma once
// DebugEntityRegistry: the entities shown by on-screen debug displays, one record
// each, and nine debug groups switched on and off. What a record is and which
// entities belong to which group are two hooks; the program installs neither, so
// registering keeps no record and only the group switches are live. A debug
// build (or a test) installs both. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "world/EntityRef.h"

class Entity;

class DebugEntityRecord {
 public:
  virtual ~DebugEntityRecord() = default;
  // Once, after the entity reference was set.
  virtual void Attach(Entity* entity) { (void)entity; }
  EntityRef m_entity;
  bool m_forced = false;  // registered explicitly, not through a group
};

class DebugEntityRegistry {
 public:
  static constexpr int kGroupCount = 9;
  using RecordFactory = DebugEntityRecord* (*)();
  using GroupMembership = bool (*)(Entity* entity, int group);

  static DebugEntityRegistry& Get();

  // A record for the entity: with `force`, or when an enabled group's hook takes
  // it (any entity without a membership hook). Nothing without a factory or when
  // it has one already; a record whose entity died is reused.
  void RegisterEntity(Entity* entity, bool force);
  // The first record of the entity lets it go and becomes reusable.
  void DeregisterEntity(Entity* entity);
  // On: world 0's named entities the hook takes join. Off: records no other
  // enabled group takes let their entities go, forced ones stay. The group is
  // taken modulo 32; twice is once.
  void SetGroupEnabled(int group, bool on);
  bool IsGroupEnabled(int group) const { return (m_groupMask >> (uint32_t(group) % 32u)) & 1u; }

  // Deletes every record (the simulation shuts down).
  void Clear();
  // Hooks (null: none) and the group mask back to group 1 alone.
  void SetHooks(RecordFactory factory, GroupMembership membership);
  void ResetGroups() { m_groupMask = 2; }
  const Array<DebugEntityRecord*>& GetRecords() const { return m_records; }

 private:
  bool AnyEnabledGroupTakes(Entity* entity) const;

  Array<DebugEntityRecord*> m_records{kMem_Debug};
  RecordFactory m_factory = nullptr;
  GroupMembership m_membership = nullptr;
  uint32_t m_groupMask = 2;
};
