/*
 * Backs the texture type with a manager that hands out small zeroed blocks; nothing is read on
 * load or written on save. The descriptor binds that manager to the type name, and
 * RegisterTextureResourceType enters it in the registry.
 */
#include "resources/TextureType.h"

#include <atomic>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/RsManager.h"

namespace {

// Without graphics a texture is an opaque empty block: nothing in such a program
// reads one, references only count and name it.
class EmptyTextureManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override {
    // exchange returns the old value, so one caller alone sees false and logs, even when several
    // threads create at once.
    if (!m_logged.exchange(true))
      LOG_WARN(kLogCh_Rsrc,
               "'Texture' loads as empty objects: this program has no graphics library");
    // A failed allocation is returned as null; the 16 bytes are cleared only when there is a
    // block.
    void* block = MemoryManager::Instance().Alloc(kSize, 16, kMem_GameRsrc);
    if (block) memset(block, 0, kSize);
    return block;
  }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    MemoryManager::Instance().Free(object);
  }
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor* descriptor, const uint32_t*, uint32_t*,
                   MemFile*, RsFile*) override {
    return CreateObject(descriptor);
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override { return kSize; }

 private:
  static constexpr uint32_t kSize = 16;
  std::atomic<bool> m_logged{false};
};

EmptyTextureManager g_emptyManager;
Rs_Descriptor g_textureDescriptor("Texture", "Texture", "Texture Data", 16, kRsCat_World,
                                  kRsFlag_KeepExtension, 0, 1, &g_emptyManager);

}  // namespace

Rs_Descriptor* TextureDescriptor() { return &g_textureDescriptor; }

Rs_Descriptor* RegisterTextureResourceType() {
  // A type index means the descriptor is already registered, so a repeated call returns it without
  // a second Register.
  if (g_textureDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex)
    return &g_textureDescriptor;
  return Rs_Descriptor::Register(&g_textureDescriptor, nullptr, nullptr, nullptr);
}
