#pragma once
// SlotArray<T>: objects reached through handles that carry a generation, so a
// handle to a removed object resolves to null instead of to its slot's next user.
// Not synchronised: one owner.
#include <cstdint>

#include "core/Array.h"

template <class T>
class SlotArray;

template <class T>
struct SlotHandle {
  SlotArray<T>* array = nullptr;
  uint32_t index = 0;
  uint32_t generation = 0;
};

template <class T>
class SlotArray {
 public:
  static constexpr uint32_t kFree = 0x80000000u;

  explicit SlotArray(MemoryCategory category = kMem_Container) : m_slots(category) {}

  // Stores the pointer in a free slot (the most recently freed first) or a new one.
  SlotHandle<T> Add(T* object) {
    ++m_liveCount;
    uint32_t index;
    if (m_freeHead < 0) {
      index = m_slots.Add(Slot{{object}, 0});
    } else {
      index = uint32_t(m_freeHead);
      Slot& s = m_slots[index];
      m_freeHead = int32_t(s.nextFree);
      s.generation &= ~kFree;
      s.object = object;
    }
    return SlotHandle<T>{this, index, m_slots[index].generation};
  }

  // The object, or null for a null, out-of-range or stale handle.
  static T* Get(const SlotHandle<T>& h) {
    if (!h.array || h.index >= h.array->m_slots.Count()) return nullptr;
    const Slot& s = h.array->m_slots[h.index];
    if (s.generation != h.generation) return nullptr;  // a free slot has bit 31 set
    return s.object;
  }

  // Frees the handle's slot; false (nothing done) for a stale handle.
  bool Remove(const SlotHandle<T>& h) {
    if (h.array != this || h.index >= m_slots.Count()) return false;
    Slot& s = m_slots[h.index];
    if (s.generation != h.generation) return false;
    s.generation = ((s.generation + 1) & ~kFree) | kFree;
    s.nextFree = uint32_t(m_freeHead);
    m_freeHead = int32_t(h.index);
    --m_liveCount;
    return true;
  }

  // Moves index to the next used slot at or after it and returns its generation;
  // at the end index is the slot count and the result -1.
  int32_t NextUsed(uint32_t& index) const {
    const uint32_t count = m_slots.Count();
    for (; index < count; ++index)
      if (!(m_slots[index].generation & kFree)) return int32_t(m_slots[index].generation);
    return -1;
  }

  uint32_t LiveCount() const { return m_liveCount; }
  uint32_t SlotCount() const { return m_slots.Count(); }

 private:
  struct Slot {
    union {
      T* object;
      uint32_t nextFree;  // in a free slot
    };
    uint32_t generation;  // bit 31: free
  };
  Array<Slot> m_slots;
  uint32_t m_liveCount = 0;
  int32_t m_freeHead = -1;
};
