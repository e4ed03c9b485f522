#pragma once
// Read buffers that a loaded object may adopt. Each block carries a 16-byte prefix
// before the data the resource system fills; the prefix records whether an object
// took the block over, so the manager frees exactly the blocks nobody adopted.
// A block belongs to one read at a time: no locking.
#include <cstdint>

#include "core/MemoryManager.h"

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

}  // namespace anim_buffer
