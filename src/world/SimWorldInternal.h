#pragma once
// Shared by the world library's own files: the common case of a world's list
// change, inline where entities attach their components.
#include "world/Component.h"
#include "world/SimWorld.h"

inline void SimWorld::SetListSlot(Component* component, uint32_t slot) {
  component->SetListSlotBits(slot < Component::kSlotUnknown ? slot : Component::kSlotUnknown);
}

inline Array<Component*>* SimWorld::CachedMembers(const RTTIType* type) {
  const GroupCacheEntry& e = m_groupCache[(uintptr_t(type) >> 4) & 31];
  if (e.type != type || e.parent != type->Parent()) [[unlikely]]
    return nullptr;
  // A type's entry is filled with its list: only the empty entries have none.
  OrderedList* const list = e.list;
  if (!list) __builtin_unreachable();
  return &list->members;
}

inline bool SimWorld::AddNewest(Component* component) {
  // A component its factory made, of a class the cache knows, joining a list
  // with room while none of this world's passes runs (only they read its lists
  // in place).
  const RTTIType* type = component->m_typeOverride;
  if (!type || m_passDepth) [[unlikely]]
    return false;
  Array<Component*>* members = CachedMembers(type);
  if (!members) [[unlikely]]
    return false;
  const uint32_t count = members->Count();
  if (count >= members->Capacity()) [[unlikely]]
    return false;
  members->Add(component);
  SetListSlot(component, count);
  return true;
}

inline uint32_t SimWorld::TakeNewestPlace(Component* component, const RTTIType* type) {
  if (m_listsBusy) [[unlikely]]
    return Component::kNotListed;
  Array<Component*>* members = CachedMembers(type);
  if (!members) [[unlikely]]
    return Component::kNotListed;
  const uint32_t count = members->Count();
  if (count >= members->Capacity()) [[unlikely]]
    return Component::kNotListed;
  members->Add(component);
  return count < Component::kSlotUnknown ? count : Component::kSlotUnknown;
}

inline bool SimWorld::LeaveNewest(Component* component) {
  const RTTIType* type = component->m_typeOverride;
  if (!type || m_listsBusy) [[unlikely]]
    return false;
  Array<Component*>* members = CachedMembers(type);
  if (!members) [[unlikely]]
    return false;
  const uint32_t at = component->ListSlot();
  Component* const* places = members->Data();
  if (at + 1 != members->Count() || places[at] != component || (at && !places[at - 1])) [[unlikely]]
    return false;
  members->Resize(at);
  return true;
}
