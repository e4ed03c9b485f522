#pragma once
// Read buffers that a loaded object may adopt. Each block carries a 16-byte prefix
// before the data the resource system fills; the prefix records whether an object
// took the block over, so the manager frees exactly the blocks nobody adopted.
// A block belongs to one read at a time: no locking.
#include <cstdint>

#include "core/MemoryManager.h"
#include "resources/RsManager.h"

struct RsReadBuffers;

namespace anim_buffer {

// A block with `size` usable bytes (plus `spare` zeroed ones past them), 16-byte
// aligned; null when memory runs out.
uint8_t* Alloc(uint32_t size, uint32_t spare, MemoryCategory category);
// Frees a block from Alloc; null is ignored.
void Free(uint8_t* data);
// Marks a block as taken over by the object that now frees it.
void Adopt(uint8_t* data);
bool IsAdopted(const uint8_t* data);
// Frees the read's blocks that were not adopted and empties the list.
void ReleaseUnadopted(RsReadBuffers* buffers);
// Frees every block of the list and empties it.
void ReleaseAll(RsReadBuffers* buffers);
// Appends a block of `objectSize` bytes to the read's list; nothing for a negative
// size, a full list or no memory.
void AllocInto(int32_t objectSize, uint32_t spare, MemoryCategory category, RsReadBuffers* out);

}  // namespace anim_buffer

// The base of the managers whose objects adopt their read buffers (rigs, clips):
// objects made as T in the category `objects`, read into anim_buffer blocks of the
// category `buffers` with `spare` zeroed bytes past the data, and the blocks nobody
// adopted freed once the read is done.
template <class T, MemoryCategory objects, uint32_t spare, MemoryCategory buffers>
class AdoptingRsMgr : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return new (objects) T; }
  void DeleteObject(const Rs_Descriptor*, void* object) override { delete static_cast<T*>(object); }
  void AllocReadBuffers(const RsHandle*, const uint32_t*, int32_t objectSize,
                        RsReadBuffers* out) override {
    anim_buffer::AllocInto(objectSize, spare, buffers, out);
  }
  // A block that no object adopted (the read failed) is freed here.
  void ReleaseReadData(RsReadBuffers* out) override { anim_buffer::ReleaseUnadopted(out); }
  void FreeReadBuffers(RsReadBuffers* out) override { anim_buffer::ReleaseAll(out); }
};
