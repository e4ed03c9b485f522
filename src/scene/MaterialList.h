#pragma once
// MaterialList: one shared, reference-counted copy of a list of material handles,
// interned by its contents so that every mesh instance drawing the same materials
// holds the same record. Handles compare by resource index alone (the low four flag
// bits are ignored). Acquire and Purge take the table's lock; references are
// dropped with an atomic decrement on any thread, and a record at zero stays
// interned (and may be revived) until the next purge.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "resources/RsHandle.h"

// One material replaced by another; a remap table is sorted by the resource
// index of `from`.
struct MaterialRemap {
  RsHandle from;
  RsHandle to;
};

class MaterialList {
 public:
  // A purge runs before the creation that exceeds this many since the last one.
  static constexpr uint32_t kPurgeAfter = 50;

  // The interned record for the handles, with one more reference. Any thread.
  static MaterialList* Acquire(const RsHandle* handles, uint32_t count);
  static MaterialList* Acquire(const Array<RsHandle>& handles) {
    return Acquire(handles.Data(), handles.Count());
  }
  // Replaces the record behind `slot` (one reference dropped) by the interned
  // list of the handles with each remapped material replaced.
  static void AcquireRemapped(MaterialList*& slot, const RsHandle* handles, uint32_t count,
                              const MaterialRemap* remaps, uint32_t remapCount);
  // Frees every record nobody references and restarts the creation count.
  static void Purge();
  // Program start-up and exit; Init makes the shared empty list.
  static void Init();
  static void Shutdown();
  static bool IsInitialised();
  // The shared empty list (no reference taken).
  static MaterialList* Empty();
  // Records in the table and creations since the last purge (tests, tools).
  static uint32_t InternedCount();
  static uint32_t CreationsSincePurge();

  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  // At zero the record stays interned until the next purge.
  void Release() { m_refs.fetch_sub(1, std::memory_order_acq_rel); }
  int32_t RefCount() const { return m_refs.load(std::memory_order_acquire); }
  // Takes a reference on `next`, drops one on what `slot` held, stores `next`.
  static void Assign(MaterialList*& slot, MaterialList* next);

  uint32_t Count() const { return m_list.Count(); }
  bool IsEmpty() const { return m_list.Count() == 0; }
  RsHandle operator[](uint32_t i) const { return m_list[i]; }
  const Array<RsHandle>& Handles() const { return m_list; }

  // The current frame's detail request: frame number (high word's bit 31 asks for
  // full detail) and the requested detail pair.
  uint64_t m_detailFrame = 0;
  float m_requestedDetail[2] = {3.4028235e38f, 3.4028235e38f};
  // The detail last applied: -1 for a list with materials, 0 for the empty one.
  int32_t m_appliedDetail[2] = {-1, -1};
  // Every material loaded with its first texture loaded, as the usage tracker last
  // saw while the list had uses.
  std::atomic<bool> m_texturesReady{false};

 private:
  friend struct MaterialListTable;
  explicit MaterialList(uint32_t count);
  ~MaterialList() = default;
  MaterialList(const MaterialList&) = delete;
  MaterialList& operator=(const MaterialList&) = delete;

  static MaterialList* Create(const RsHandle* handles, uint32_t count);
  static void Destroy(MaterialList* list);
  RsHandle* Tail() { return reinterpret_cast<RsHandle*>(this + 1); }

  Array<RsHandle> m_list;
  std::atomic<int32_t> m_refs{1};
};
