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

// The common start of the inline additions: the component at the end of its
// class's list when the cache knows the class and the list has room.
inline bool SimWorld::AppendNewest(Component* component, const RTTIType* type, uint32_t* at) {
  Array<Component*>* members = CachedMembers(type);
  if (!members) [[unlikely]]
    return false;
  const uint32_t count = members->Count();
  if (count >= members->Capacity()) [[unlikely]]
    return false;
  members->Add(component);
  *at = count;
  return true;
}

// The common start of the inline removals: the newest of its list, with no
// empty place before it, taken off; the component's word is the caller's.
inline bool SimWorld::PopNewest(Component* component) {
  const RTTIType* type = component->m_typeOverride;
  if (!type) [[unlikely]]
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

inline bool SimWorld::AddNewest(Component* component) {
  // A component its factory made, of a class the cache knows, joining a list
  // with room while none of this world's passes runs (only they read its lists
  // in place).
  const RTTIType* type = component->m_typeOverride;
  uint32_t at;
  if (!type || m_passDepth || !AppendNewest(component, type, &at)) [[unlikely]]
    return false;
  SetListSlot(component, at);
  return true;
}

inline uint32_t SimWorld::TakeNewestPlace(Component* component, const RTTIType* type) {
  uint32_t at;
  if (m_listsBusy || !AppendNewest(component, type, &at)) [[unlikely]]
    return Component::kNotListed;
  return at < Component::kSlotUnknown ? at : Component::kSlotUnknown;
}

inline bool SimWorld::LeaveNewest(Component* component) {
  return !m_listsBusy && PopNewest(component);
}
