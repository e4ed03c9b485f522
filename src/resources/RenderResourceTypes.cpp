/*
 * Gives textures, materials and mesh sets descriptors whose manager makes small zeroed blocks
 * instead of real objects. Each descriptor is a static object that can be referred to before it is
 * registered; the Register functions enter it in the type registry later. Loading ignores the
 * file's contents and goes the same way as creating.
 */
#include "resources/RenderResourceTypes.h"
#include "resources/TextureType.h"

#include <atomic>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/RsManager.h"

namespace {

// Without graphics these are opaque empty blocks: nothing in such a program reads
// one, references only count and name them.
class EmptyRenderObjectManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor* descriptor) override {
    // The flag is set in one atomic step, so the warning appears once per manager whichever thread
    // comes first.
    if (!m_logged.exchange(true))
      LOG_WARN(kLogCh_Rsrc, "'%s' loads as empty objects: this program has no graphics library",
               descriptor->GetName());
    // May return null when memory runs out; the caller gets that null as the object. A block
    // obtained here goes back through DeleteObject, which frees it to the same memory manager.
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
  // Writes to neither stream, so munging such an object yields an empty payload behind the header.
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override { return kSize; }

 private:
  static constexpr uint32_t kSize = 16;
  std::atomic<bool> m_logged{false};
};

// One manager per type, because each holds its own logged flag: a shared one would warn for the
// first type only.
EmptyRenderObjectManager g_emptyTextures;
EmptyRenderObjectManager g_emptyMaterials;
EmptyRenderObjectManager g_emptyMeshSets;
Rs_Descriptor g_textureDescriptor("Texture", "Texture", "Texture Data", 16, kRsCat_World,
                                  kRsFlag_KeepExtension, 0, 1, &g_emptyTextures);
Rs_Descriptor g_materialDescriptor("Material", "Material", "Material", 16, kRsCat_World,
                                   kRsFlag_KeepExtension, 0, 1, &g_emptyMaterials);
Rs_Descriptor g_meshSetDescriptor("MeshSet", "MeshSet", "Mesh set", 16, kRsCat_World,
                                  kRsFlag_KeepExtension, 0, 1, &g_emptyMeshSets);

Rs_Descriptor* RegisterOnce(Rs_Descriptor* descriptor) {
  // A type that already has an index is returned as it is, so repeated calls do not register it
  // twice.
  if (descriptor->GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return descriptor;
  return Rs_Descriptor::Register(descriptor, nullptr, nullptr, nullptr);
}

}  // namespace

Rs_Descriptor* TextureDescriptor() { return &g_textureDescriptor; }
Rs_Descriptor* RegisterTextureResourceType() { return RegisterOnce(&g_textureDescriptor); }
Rs_Descriptor* MaterialDescriptor() { return &g_materialDescriptor; }
Rs_Descriptor* MeshSetDescriptor() { return &g_meshSetDescriptor; }
Rs_Descriptor* RegisterMaterialResourceType() { return RegisterOnce(&g_materialDescriptor); }
Rs_Descriptor* RegisterMeshSetResourceType() { return RegisterOnce(&g_meshSetDescriptor); }
