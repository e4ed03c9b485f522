#pragma once
// Turns object pointers into stream indices while a binary object graph is
// written, and indices back into pointers while it is read. One table per
// thread: Begin, any number of calls, End, all on the same thread; several
// threads may serialise at once.
#include <cstddef>
#include <cstdint>

// A pointer field inside a loaded buffer that must be set again if the buffer moves.
struct SerializationFixup {
  void** field;
  void* pointer;
};

// The record a read belongs to: the loaded buffer (its first word is its byte
// size) and, after End, the fix-ups of fields pointing into it (ended by {0, 0},
// freed by the owner with MemoryManager).
struct SerializationOwner {
  const void* buffer = nullptr;
  SerializationFixup* fixups = nullptr;
};

class SerializationPointerTable {
 public:
  // Starts this thread's table with index 0 standing for the null pointer.
  static void BeginWrite();
  static void BeginRead(SerializationOwner* owner);

  // Index of a pointer for the stream; true when the object is new and must be
  // written now. A pointer inside an object written before gives that object.
  // With byteSwap the index is stored byte-swapped (big-endian output).
  static bool WritePointer(uint32_t& index, const void* pointer, size_t size, bool byteSwap);

  // `slot` holds an index from the stream. A known index becomes its pointer
  // (false); the next new index is reserved for the object that follows in the
  // stream (true). An index beyond that is corrupt: logged, slot nulled, false.
  static bool ReadPointer(void** slot);

  // Binds the object read for the slot's index, writes the pointer into the slot
  // and, when `field` is given and the pointer lies inside the owner's buffer,
  // records the field for fix-up. False (logged) for an index never reserved.
  static bool BindPointer(void** slot, void* pointer, size_t size, void** field);

  // Hands the fix-ups to the owner and frees this thread's table.
  static void End();

  // Objects known to this thread's table, the null entry included (0 when none).
  static uint32_t Count();
};
