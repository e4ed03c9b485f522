/*
 * Rebuilds a null-terminated array on each accepted Add, then walks it once and frees everything.
 */
#include "core/CallbackList.h"

#include <cstring>

#include "core/MemoryManager.h"

CallbackList* CallbackList::Create() { return new (kMem_Misc) CallbackList(); }

void CallbackList::Add(Fn fn, void* user) {
  if (!fn) return;
  // Room for the new entry and the terminator: with m_count 3, five slots, writing 3 and 4.
  auto* grown =
      static_cast<Entry*>(AllocOrDie(sizeof(Entry) * (m_count + 2), alignof(Entry), kMem_Misc));
  if (m_entries) memcpy(grown, m_entries, sizeof(Entry) * m_count);
  grown[m_count] = Entry{fn, user};
  grown[m_count + 1] = Entry{nullptr, nullptr};
  MemoryManager::Instance().Free(m_entries);
  m_entries = grown;
  ++m_count;
}

void CallbackList::RunAndFree(CallbackList* list) {
  if (!list) return;
  if (list->m_entries)
    for (const Entry* e = list->m_entries; e->fn; ++e) e->fn(e->user);
  // The list has no destructor that would free this array.
  MemoryManager::Instance().Free(list->m_entries);
  delete list;
}
