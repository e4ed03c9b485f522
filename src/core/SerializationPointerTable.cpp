/*
 * Numbers objects in the order they are first met, so writer and reader arrive at the same indices
 * without storing a table in the stream. Begin creates the calling thread's table. Writing looks a
 * pointer up or appends it; reading first reserves an index in ReadPointer, then BindPointer fills
 * in the object's address. End passes the collected fix-ups to the owner and deletes the table.
 */
#include "core/SerializationPointerTable.h"

#include <cstring>
#include <new>

#include "core/Array.h"
#include "core/Log.h"
#include "core/MemoryManager.h"

namespace {

struct ObjectEntry {
  const void* pointer;
  size_t size;
};

// Both lists keep 64 entries inline, so small graphs allocate only the table.
struct PointerTable {
  InlineArray<ObjectEntry, 64> objects{kMem_Container};
  InlineArray<SerializationFixup, 64> fixups{kMem_Container};
  SerializationOwner* owner = nullptr;
};

thread_local PointerTable* t_table = nullptr;

constexpr size_t kReservedSize = ~size_t(0);

// The slot holds an index, not an address, until it is resolved; only the low 32 bits count.
uint32_t IndexIn(void* const* slot) { return uint32_t(reinterpret_cast<uintptr_t>(*slot)); }

void Begin(SerializationOwner* owner) {
  if (t_table) {
    LOG_ERROR(kLogCh_Stream, "SerializationPointerTable: begun twice on one thread");
    SerializationPointerTable::End();
  }
  t_table = new (kMem_TitleMisc) PointerTable();
  t_table->owner = owner;
  // Occupies index 0, so null resolves like a known index and the first real object gets 1.
  t_table->objects.Add({nullptr, 0});
}

}  // namespace

void SerializationPointerTable::BeginWrite() { Begin(nullptr); }
void SerializationPointerTable::BeginRead(SerializationOwner* owner) { Begin(owner); }

uint32_t SerializationPointerTable::Count() { return t_table ? t_table->objects.Count() : 0; }

bool SerializationPointerTable::WritePointer(uint32_t& index, const void* pointer, size_t size,
                                             bool byteSwap) {
  PointerTable* t = t_table;
  if (!t) FatalError("SerializationPointerTable::WritePointer outside BeginWrite/End");
  uint32_t found = 0;
  bool fresh = false;
  if (pointer) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    for (uint32_t i = 1; i < t->objects.Count(); ++i) {
      const ObjectEntry& e = t->objects[i];
      // Unsigned wrap makes one comparison test both bounds: for an object at 0x1000 of size 0x40,
      // 0x103F gives 0x3F and matches, while 0x0FFF wraps to a huge value and does not. An entry
      // of size 0 never matches.
      if (p - reinterpret_cast<uintptr_t>(e.pointer) < e.size) {
        found = i;
        break;
      }
    }
    if (!found) {
      found = t->objects.Count();
      t->objects.Add({pointer, size});
      fresh = true;
    }
  }
  index = byteSwap ? __builtin_bswap32(found) : found;
  return fresh;
}

bool SerializationPointerTable::ReadPointer(void** slot) {
  PointerTable* t = t_table;
  if (!t) FatalError("SerializationPointerTable::ReadPointer outside BeginRead/End");
  const uint32_t index = IndexIn(slot);
  const uint32_t count = t->objects.Count();
  if (index < count) {
    *slot = const_cast<void*>(t->objects[index].pointer);
    return false;
  }
  // With 3 entries, indices 0 to 2 are known, 3 reserves the next entry and 4 is rejected.
  if (index != count) {
    LOG_ERROR(kLogCh_Stream, "pointer index %u in stream, but only %u objects known", index, count);
    *slot = nullptr;
    return false;
  }
  t->objects.Add({nullptr, kReservedSize});
  // The slot keeps its index here, because BindPointer reads it again to find the reserved entry.
  return true;
}

bool SerializationPointerTable::BindPointer(void** slot, void* pointer, size_t size, void** field) {
  PointerTable* t = t_table;
  if (!t) FatalError("SerializationPointerTable::BindPointer outside BeginRead/End");
  const uint32_t index = IndexIn(slot);
  FAIL_IF_V(index == 0 || index >= t->objects.Count(), false, kLogCh_Stream,
            "binding pointer index %u, which was never reserved", index);
  t->objects[index] = ObjectEntry{pointer, size};
  *slot = pointer;
  const SerializationOwner* owner = t->owner;
  if (field && owner && owner->buffer) {
    size_t bufferSize;
    memcpy(&bufferSize, owner->buffer, sizeof bufferSize);
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(owner->buffer);
    // A pointer below the buffer wraps to a large offset and is left out too.
    if (offset < bufferSize) t->fixups.Add({field, pointer});
  }
  return true;
}

void SerializationPointerTable::End() {
  PointerTable* t = t_table;
  if (!t) return;
  const uint32_t n = t->fixups.Count();
  if (n && t->owner) {
    auto* list = static_cast<SerializationFixup*>(AllocOrDie(
        sizeof(SerializationFixup) * (n + 1), alignof(SerializationFixup), kMem_TitleMisc));
    for (uint32_t i = 0; i < n; ++i) list[i] = t->fixups[i];
    // The extra element ends the list; without fix-ups no list is allocated and the owner's field
    // stays untouched.
    list[n] = SerializationFixup{nullptr, nullptr};
    t->owner->fixups = list;
  }
  delete t;
  t_table = nullptr;
}
