/*
 * Hands out blocks whose data starts 16 bytes into the real allocation, with an ownership mark
 * kept in front. AllocInto lists a block, Adopt may mark it, and the release functions free listed
 * blocks and empty the list. Data pointers must come from Alloc, since the other functions step
 * back from them to the prefix.
 */
#include "anim/ReadBuffer.h"

#include <cstring>

#include "resources/RsManager.h"

namespace anim_buffer {

namespace {
// As large as the alignment, so the data behind it stays 16-byte aligned.
constexpr uint32_t kPrefix = 16;
constexpr uint32_t kAdoptedMark = 0x41444F50;  // "ADOP"
}  // namespace

uint8_t* Alloc(uint32_t size, uint32_t spare, MemoryCategory category) {
  // Summed in 64 bits so that large sizes cannot wrap to a small total.
  const uint64_t total = uint64_t(kPrefix) + size + spare;
  if (total > 0x7FFFFFFFu) return nullptr;
  auto* block = static_cast<uint8_t*>(MemoryManager::Instance().Alloc(size_t(total), 16, category));
  if (!block) return nullptr;
  // Reused memory could still hold an old mark; the `size` data bytes stay unset.
  memset(block, 0, kPrefix);
  memset(block + kPrefix + size, 0, spare);
  return block + kPrefix;
}

void Free(uint8_t* data) {
  if (data) MemoryManager::Instance().Free(data - kPrefix);
}

void Adopt(uint8_t* data) {
  if (data) memcpy(data - kPrefix, &kAdoptedMark, 4);
}

bool IsAdopted(const uint8_t* data) {
  uint32_t mark = 0;
  if (data) memcpy(&mark, data - kPrefix, 4);
  return mark == kAdoptedMark;
}

void ReleaseUnadopted(RsReadBuffers* buffers) {
  for (int32_t i = 0; i < buffers->count && i < RsReadBuffers::kMax; ++i) {
    auto* data = static_cast<uint8_t*>(buffers->buffers[i].data);
    if (!IsAdopted(data)) Free(data);
  }
  *buffers = RsReadBuffers{};
}

// Ignores the mark: adopted blocks go too, so no object may still use one.
void ReleaseAll(RsReadBuffers* buffers) {
  for (int32_t i = 0; i < buffers->count && i < RsReadBuffers::kMax; ++i)
    Free(static_cast<uint8_t*>(buffers->buffers[i].data));
  *buffers = RsReadBuffers{};
}

void AllocInto(int32_t objectSize, uint32_t spare, MemoryCategory category, RsReadBuffers* out) {
  if (objectSize < 0 || out->count >= RsReadBuffers::kMax) return;
  uint8_t* block = Alloc(uint32_t(objectSize), spare, category);
  if (!block) return;
  // Size without prefix and spare: 100 bytes with 16 spare allocate 132 but list 100.
  out->buffers[out->count++] = {block, uint32_t(objectSize)};
}

}  // namespace anim_buffer
