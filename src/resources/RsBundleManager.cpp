/*
 * Loads and saves relocatable bundles. On load, the read information sizes two buffers: a block
 * with a hidden header followed by the leading part and image, and a temporary fix-up block.
 * Construction then steps back from the read bytes to that header, relocates in place and marks
 * the block as owned, which decides whether releasing the buffers also frees it. Saving produces
 * the same layout and the read information words that the load path decodes.
 */
#include "resources/RsBundleManager.h"

#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"

// An alignment byte of 0 passes the power-of-two test and comes out as 4, as do 1 and 2. The
// outputs are written only on success, so callers must not use them after false.
bool RsBundleManagerBase::DecodeReadInfo(const uint32_t* readInfo, uint32_t* alignment,
                                         uint32_t* leading, uint32_t* image, uint32_t* fixups) {
  if (!readInfo) return false;
  const uint32_t a = readInfo[0] & 0xFF;
  if (a > kMaxAlignment || (a & (a - 1)) != 0) return false;
  *alignment = a < 4 ? 4 : a;
  *leading = readInfo[0] >> 8;
  *image = readInfo[1];
  *fixups = readInfo[2];
  return true;
}

void RsBundleManagerBase::AllocReadBuffers(const RsHandle*, const uint32_t* readInfo,
                                           int32_t objectSize, RsReadBuffers* out) {
  uint32_t alignment, leading, image, fixups;
  if (!DecodeReadInfo(readInfo, &alignment, &leading, &image, &fixups)) {
    LOG_ERROR(kLogCh_Rsrc, "Bundle alignment %u is not a power of two up to %u",
              readInfo ? readInfo[0] & 0xFF : 0, kMaxAlignment);
    return;
  }
  // Summed in 64 bits so that large 32-bit sizes cannot wrap round to a matching total.
  const uint64_t body = uint64_t(leading) + image;
  if (objectSize < 0 || body + fixups != uint64_t(objectSize) ||
      body + RsBundleHeader::kSize > uint64_t(INT32_MAX)) {
    LOG_ERROR(kLogCh_Rsrc, "Bundle parts %u + %u + %u do not make the entry's %d bytes", leading,
              image, fixups, objectSize);
    return;
  }
  // Both buffers are added or neither is; every early return leaves the caller's list as it was.
  if (out->count + 2 > RsReadBuffers::kMax) return;
  MemoryManager& mm = MemoryManager::Instance();
  // The header holds pointers: never less than their alignment.
  if (alignment < alignof(RsBundleHeader)) alignment = uint32_t(alignof(RsBundleHeader));
  // The header's 128 bytes are a multiple of every accepted alignment, so the body behind it is
  // aligned like the block itself.
  auto* a = static_cast<uint8_t*>(mm.Alloc(RsBundleHeader::kSize + body, alignment, m_category));
  // Never an empty second block: a bundle without fix-ups still gets one byte.
  void* b = a ? mm.Alloc(fixups ? fixups : 1, alignment, m_category) : nullptr;
  // Also catches a failed first allocation, because the second is not attempted then.
  if (!b) {
    LOG_ERROR(kLogCh_Rsrc, "No memory for a bundle of %u bytes", uint32_t(body));
    mm.Free(a);
    return;
  }
  // Zeroing leaves the ownership mark clear, so a read abandoned before construction still has its
  // block freed.
  memset(a, 0, RsBundleHeader::kSize);
  out->buffers[out->count++] = {a + RsBundleHeader::kSize, uint32_t(body)};
  out->buffers[out->count++] = {b, fixups};
}

void* RsBundleManagerBase::ConstructObject(RsCacheHelper*, const Rs_Descriptor*,
                                           const uint32_t* readInfo, uint32_t*,
                                           const Array<MemFile*>& data, RsFile*, MemFile*) {
  uint32_t alignment, leading, image, fixups;
  if (data.Count() < 2 || !DecodeReadInfo(readInfo, &alignment, &leading, &image, &fixups))
    return nullptr;
  // The current position must be the start of the body handed out by AllocReadBuffers, since the
  // header is found 128 bytes before it.
  uint8_t* body = data[0]->Data() + data[0]->Tell();
  auto* header = reinterpret_cast<RsBundleHeader*>(body - RsBundleHeader::kSize);
  header->totalSize = size_t(RsBundleHeader::kSize) + leading + image;
  header->fixups = nullptr;
  header->owner.buffer = header;
  header->owner.fixups = nullptr;
  SerializationPointerTable::BeginRead(&header->owner);
  const char* name = data[0]->GetName() ? data[0]->GetName() : "";
  void* object = RelocateBundle(body, Parts{body + leading, data[1]->Data(), image, fixups, name});
  SerializationPointerTable::End();
  // Kept even when relocation returned null, so that FreeLoadedBlock releases the list along with
  // the block.
  header->fixups = header->owner.fixups;
  // From here on block A is the object's; the fix-up block goes with the read.
  if (object) header->ownedByObject = 1;
  return object;
}

void RsBundleManagerBase::FreeReadBuffers(RsReadBuffers* buffers) {
  if (buffers->count == 0) return;
  auto* first = static_cast<uint8_t*>(buffers->buffers[0].data);
  // A null block plus the header size would give address 128, which must not be taken for a real
  // body.
  if (first && first != reinterpret_cast<uint8_t*>(uintptr_t(RsBundleHeader::kSize))) {
    auto* header = reinterpret_cast<RsBundleHeader*>(first - RsBundleHeader::kSize);
    if (!header->ownedByObject) FreeLoadedBlock(header);
  }
  if (buffers->count > 1) MemoryManager::Instance().Free(buffers->buffers[1].data);
  *buffers = RsReadBuffers();
}

RsBundleHeader* RsBundleManagerBase::HeaderOf(const void* leading) {
  if (!leading) return nullptr;
  RsBundleHeader* header;
  // The first pointer-sized bytes of the leading block hold the header's address; copying them
  // avoids assuming the record's type.
  memcpy(&header, leading, sizeof header);
  return header;
}

void RsBundleManagerBase::FreeLoadedBlock(RsBundleHeader* header) {
  if (!header) return;
  MemoryManager::Instance().Free(header->fixups);
  MemoryManager::Instance().Free(header);
}

void RsBundleManagerBase::SaveObject(RsCacheHelper*, const Rs_Descriptor* descriptor,
                                     const RsMungeParams*, void* object, uint32_t* outReadInfo,
                                     File*, File* main) {
  ImageBuilder builder;
  // Values are swapped for every target but ours.
  builder.byteSwap = false;
  void* leading = nullptr;
  uint32_t leadingSize = 0;
  uint32_t leadingAlignment = 1;
  SerializationPointerTable::BeginWrite();
  FlattenBundle(object, &builder, &leading, &leadingSize, &leadingAlignment);
  SerializationPointerTable::End();
  // The largest of 16 and the two requested alignments; as powers of two, the largest satisfies
  // the others.
  uint32_t a = 16;
  if (leadingAlignment > a) a = leadingAlignment;
  if (builder.alignment > a) a = builder.alignment;
  if (a > kMaxAlignment || (a & (a - 1)) != 0) {
    LOG_ERROR(kLogCh_Rsrc, "%s: bundle alignment %u refused",
              descriptor ? descriptor->GetName() : "", a);
    MemoryManager::Instance().Free(leading);
    return;
  }
  // Rounding makes the image start aligned. With 20 leading bytes and alignment 16 this gives 32,
  // and word 0 becomes 16 + 32 * 256 = 8208, which decodes back to 16 and 32.
  const uint32_t roundedLeading = (leadingSize + a - 1) & ~(a - 1);
  while (builder.image.Count() % a) builder.image.Add(0);
  if (outReadInfo) {
    outReadInfo[0] = a + roundedLeading * 256;
    outReadInfo[1] = builder.image.Count();
    outReadInfo[2] = builder.fixups.Count();
  }
  static const uint8_t kZeros[kMaxAlignment] = {};
  bool ok = main != nullptr;
  // Leading block, padding, image, then fix-ups: the load path splits the bytes in this order. A
  // failed step skips the remaining ones.
  if (ok && leadingSize) ok = main->Write(leading, leadingSize) == int32_t(leadingSize);
  if (ok && roundedLeading > leadingSize)
    ok = main->Write(kZeros, roundedLeading - leadingSize) == int32_t(roundedLeading - leadingSize);
  if (ok && builder.image.Count())
    ok = main->Write(builder.image.Data(), builder.image.Count()) == int32_t(builder.image.Count());
  if (ok && builder.fixups.Count())
    ok = main->Write(builder.fixups.Data(), builder.fixups.Count()) ==
         int32_t(builder.fixups.Count());
  if (!ok)
    LOG_ERROR(kLogCh_Rsrc, "%s: writing the bundle failed",
              descriptor ? descriptor->GetName() : "");
  MemoryManager::Instance().Free(leading);
}
