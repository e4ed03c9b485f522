#pragma once
// Managers of relocatable binary images ("bundles"): the object is written as a
// leading block (its root record), an image and fix-up data, and rebuilt in place
// from the read bytes. Read information of a bundle entry: word 0 the image
// alignment (bits 0-7) and the leading size (bits 8-31), word 1 the image size,
// word 2 the fix-up size. Loaded memory is one block: a 128-byte header, then the
// leading block and the image; the fix-up data is a second block that lives only
// while the object is rebuilt. Each type supplies RelocateBundle and FlattenBundle.
// Types using these managers carry the manager-buffers descriptor flag.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "core/SerializationPointerTable.h"
#include "resources/RsManager.h"

// The header in front of a loaded bundle.
struct RsBundleHeader {
  static constexpr uint32_t kSize = 128;
  size_t totalSize;            // header + leading block + image
  SerializationFixup* fixups;  // the pointer fix-ups, once rebuilt
  SerializationOwner owner;    // the pointer table's record while rebuilding
  uint32_t ownedByObject;      // set once the object took the block over
};
static_assert(sizeof(RsBundleHeader) <= RsBundleHeader::kSize, "the header fits its 128 bytes");

class RsBundleManagerBase : public RsManager {
 public:
  static constexpr uint32_t kMaxAlignment = 128;

  // What FlattenBundle writes into: the image, its alignment (starting at 1),
  // whether values are byte-swapped for the target, and the fix-up data.
  struct ImageBuilder {
    Array<uint8_t> image{kMem_RsrcSystem};
    uint32_t alignment = 1;
    bool byteSwap = false;
    Array<uint8_t> fixups{kMem_RsrcSystem};
  };
  struct Parts {
    uint8_t* image;
    uint8_t* fixups;
    uint32_t imageSize = 0;
    uint32_t fixupSize = 0;
    const char* name = "";  // the resource, for messages
  };

  explicit RsBundleManagerBase(MemoryCategory category) : m_category(category) {}

  // The object rebuilt in place from the leading block and the image; null for a
  // null leading block.
  virtual void* RelocateBundle(void* leading, const Parts& parts) = 0;
  // Writes the object's image into the builder and hands out a zeroed leading
  // record (the caller frees it), its size and its alignment.
  virtual void FlattenBundle(void* object, ImageBuilder* builder, void** leading,
                             uint32_t* leadingSize, uint32_t* leadingAlignment) = 0;

  // Refuses read information whose sizes do not add up to the entry's main size
  // or whose alignment is not a power of two up to 128 (0 counts as none).
  void AllocReadBuffers(const RsHandle* handle, const uint32_t* readInfo, int32_t objectSize,
                        RsReadBuffers* out) override;
  void* ConstructObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                        const uint32_t* readInfo, uint32_t* outValue, const Array<MemFile*>& data,
                        RsFile* source, MemFile* header = nullptr) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  void ReleaseReadData(RsReadBuffers* buffers) override { FreeReadBuffers(buffers); }
  // Block A unless the object took it over, and the fix-up block.
  void FreeReadBuffers(RsReadBuffers* buffers) override;

  // The header of the loaded block a leading block lies in (the word the
  // relocation wrote into it), or null.
  static RsBundleHeader* HeaderOf(const void* leading);
  // Frees a loaded block and its fix-up list; for DeleteObject of the types.
  static void FreeLoadedBlock(RsBundleHeader* header);
  // Splits read information; false when it is refused.
  static bool DecodeReadInfo(const uint32_t* readInfo, uint32_t* alignment, uint32_t* leading,
                             uint32_t* image, uint32_t* fixups);

 protected:
  MemoryCategory m_category;
};

// The manager of one bundle type; RelocateBundle, FlattenBundle, CreateObject and
// DeleteObject are supplied per type by specialising the members.
template <class T>
class RsBundleManager : public RsBundleManagerBase {
 public:
  explicit RsBundleManager(MemoryCategory category = kMem_GameRsrc)
      : RsBundleManagerBase(category) {}
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  void* RelocateBundle(void* leading, const Parts& parts) override;
  void FlattenBundle(void* object, ImageBuilder* builder, void** leading, uint32_t* leadingSize,
                     uint32_t* leadingAlignment) override;
};
