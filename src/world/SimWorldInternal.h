#pragma once
// Shared by the world library's own files: the common case of a world's list
// change, inline where entities attach their components.
#include "world/Component.h"
#include "world/SimWorld.h"

inline void SimWorld::SetListSlot(Component* component, uint32_t slot) {
  component->SetListSlotBits(slot < Component::kSlotUnknown ? slot : Component::kSlotUnknown);
}

inline SimWorld::OrderedList* SimWorld::CachedList(const RTTIType* type) {
  const GroupCacheEntry& e = m_groupCache[(uintptr_t(type) >> 4) & 31];
  if (e.type != type || e.parent != type->Parent()) [[unlikely]]
    return nullptr;
  // A type's entry is filled with its list: only the empty entries have none.
  OrderedList* const list = e.list;
  if (!list) __builtin_unreachable();
  return list;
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

inline void SimWorld::LeaveParts(Component* const* parts, uint32_t count, uint32_t mark) {
  uint32_t i = count;
  // Outside the world's passes nobody reads its lists in place, and nothing
  // below starts one. Parts that end one list, each the newest of what is left
  // of it, leave it as if one by one, with one change of its count.
  if (!m_listsBusy) {
    while (i) {
      Component* part = parts[i - 1];
      const RTTIType* type = part->m_typeOverride;
      OrderedList* const list = type ? CachedList(type) : nullptr;
      if (!list) break;
      Component* const* places = list->members.Data();
      const uint32_t listed = list->members.Count();
      uint32_t end = listed;
      if (!end || places[end - 1] != part) break;
      do {
        --end;
        part->m_owner = nullptr;
        part->m_word |= mark | Component::kNotListed;
        if (--i == 0) break;
        part = parts[i - 1];
        type = part->m_typeOverride;
      } while (end && places[end - 1] == part && type && CachedList(type) == list);
      // RemoveListed's newest place: the empty places before it go too.
      while (end && !places[end - 1]) {
        --end;
        --list->holes;
      }
      if (end > listed) __builtin_unreachable();
      list->members.Resize(end);  // keeps the storage
    }
  }
  for (; i-- > 0;) {
    Component* part = parts[i];
    RemoveComponentDirect(part);
    part->m_owner = nullptr;
    part->m_word |= mark;
  }
}
