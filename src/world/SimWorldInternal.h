#pragma once
// Shared by the world library's own files: the common case of a world's list
// change, inline where entities attach their components.
#include "world/Component.h"
#include "world/SimWorld.h"

inline void SimWorld::SetListSlot(Component* component, uint32_t slot) {
  component->SetListSlotBits(slot < Component::kSlotUnknown ? slot : Component::kSlotUnknown);
}

inline bool SimWorld::AddNewest(Component* component) {
  // A component its factory made, of a class the cache knows, joining a list
  // with room while none of this world's passes runs (only they read its lists
  // in place).
  const RTTIType* type = component->m_typeOverride;
  if (!type || m_passDepth) [[unlikely]]
    return false;
  const GroupCacheEntry& e = m_groupCache[(uintptr_t(type) >> 4) & 31];
  if (e.type != type || e.parent != type->Parent()) [[unlikely]]
    return false;
  Array<Component*>& members =
      e.group >= 0 ? m_groups[uint32_t(e.group)].list.members : m_ungrouped.members;
  const uint32_t count = members.Count();
  if (count >= members.Capacity()) [[unlikely]]
    return false;
  members.Add(component);
  SetListSlot(component, count);
  return true;
}
