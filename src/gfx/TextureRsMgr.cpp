/*
 * Connects the resource system to the graphics manager's texture list. Loading builds a fresh
 * record from the header and data streams, then swaps its contents into the record the instance
 * already holds, so pointers to that record stay valid. Unloading empties the record in place, and
 * deletion is queued on the list while one exists. The list pointer is the shared state: while it
 * is null the manager reports itself not ready and refuses to load.
 */
#include "gfx/TextureRsMgr.h"

#include <atomic>
#include <cstring>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/MeshStreamRsMgr.h"
#include "gfx/ResourceHeap.h"
#include "gfx/Texture.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"

namespace {

// Holds the pointer without owning the list. Being atomic covers reading and replacing the
// pointer, not the lifetime or contents of what it points to.
std::atomic<TextureList*> g_list{nullptr};

// A missing file or a short write counts as failure. An empty array succeeds without calling
// Write, but still needs a file.
bool WriteAll(File* file, const Array<uint8_t>& bytes) {
  return file &&
         (bytes.Count() == 0 || file->Write(bytes.Data(), bytes.Count()) == int32_t(bytes.Count()));
}

}  // namespace

void TextureRsMgr::SetTextureList(TextureList* list) { g_list.store(list); }

TextureList* TextureRsMgr::GetTextureList() { return g_list.load(); }

bool TextureRsMgr::IsReady() { return GetTextureList() != nullptr; }

// No blank texture is made here; records come from ConstructObject or, as placeholders, from
// CreateProxy.
void* TextureRsMgr::CreateObject(const Rs_Descriptor*) { return nullptr; }

void TextureRsMgr::DeleteObject(const Rs_Descriptor*, void* object) {
  auto* texture = static_cast<Texture*>(object);
  if (!texture) return;
  // Remove takes the pointer by reference and clears it, hence the local copy. With a list the
  // record is queued for deferred deletion; without one it is deleted at once.
  if (TextureList* list = GetTextureList()) list->Remove(texture, true);
  else delete texture;
}

void* TextureRsMgr::ConstructObject(RsCacheHelper*, const Rs_Descriptor* descriptor,
                                    const uint32_t*, uint32_t*, const Array<MemFile*>& data,
                                    RsFile* source, MemFile* header) {
  TextureList* list = GetTextureList();
  const uint32_t index = Rs_ConstructingIndex();
  const char* name = ResourceNameIn(source, index);
  if (!list) {
    LOG_ERROR(kLogCh_Render, "Texture \"%s\": no graphics device to load it on", name);
    return nullptr;
  }
  // The emptiness test also protects the indexing below, where Count() - 1 would wrap around for
  // an empty array.
  if (!header || data.IsEmpty()) {
    LOG_ERROR(kLogCh_Render, "Texture \"%s\": the read lacks its %s stream", name,
              header ? "data" : "header");
    return nullptr;
  }
  // The data stream spans every part; parts that do not already lie together are joined.
  Array<uint8_t> joined(kMem_Texture);
  // A single part is used where it lies, without a copy. Several are joined in order, for example
  // 4096 and 1024 bytes into 5120. The joined array is declared outside the branch because bytes
  // points into it until LoadTexture returns.
  const uint8_t* bytes = data[data.Count() - 1]->Data();
  size_t size = size_t(data[data.Count() - 1]->GetSize());
  if (data.Count() > 1) {
    for (MemFile* part : data) joined.Append(part->Data(), uint32_t(part->GetSize()));
    bytes = joined.Data();
    size = joined.Count();
  }
  Texture* loaded = list->LoadTexture(header->Data(), size_t(header->GetSize()), bytes, size, name);
  // LoadTexture has already logged the reason. The instance's record has not been touched yet, so
  // a failed reload leaves the old contents in use.
  if (!loaded) return nullptr;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  Texture* current = nullptr;
  // An index of ~0u means that no instance is being constructed, and the loaded record itself is
  // then the result.
  if (instances && index != ~0u)
    current = static_cast<Texture*>(instances->GetObjectOrProxy(descriptor, true, index));
  if (!current) return loaded;
  // The instance keeps its record; the loaded record takes the old contents away.
  list->SwapContents(current, loaded);
  // Has to follow the swap: only then does loaded hold the old contents, and queuing it earlier
  // would discard the new ones. It is null afterwards, so current is what gets returned.
  list->Remove(loaded, true);
  return current;
}

void TextureRsMgr::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                              void* object, uint32_t* outReadInfo, File* secondary, File* main) {
  const auto* texture = static_cast<const Texture*>(object);
  if (!texture) return;
  if (outReadInfo) {
    outReadInfo[0] = texture->flags;
    outReadInfo[1] = 0;
  }
  Array<uint8_t> head(kMem_Texture), body(kMem_Texture);
  if (!texture->Save(&head, &body, false)) return;
  // The header goes to the secondary file and the image to the main one. If the header fails, the
  // image is not written.
  if (!WriteAll(secondary, head) || !WriteAll(main, body))
    LOG_ERROR(kLogCh_Render, "Texture: writing the munged form failed");
}

// A size of -1 asks for no buffer. A size of 0 still allocates one byte, giving a real pointer,
// but is recorded as 0.
void TextureRsMgr::AllocReadBuffers(const RsHandle*, const uint32_t*, int32_t objectSize,
                                    RsReadBuffers* out) {
  if (objectSize == -1 || out->count >= RsReadBuffers::kMax) return;
  const uint32_t size = objectSize > 0 ? uint32_t(objectSize) : 0;
  void* block = MemoryManager::Instance().Alloc(size ? size : 1, 16, kMem_Texture);
  if (!block) return;
  out->buffers[out->count++] = {block, size};
}

// Resets the struct after freeing, so that it no longer holds a pointer to released memory.
void TextureRsMgr::FreeReadBuffers(RsReadBuffers* buffers) {
  if (buffers->count > 0) MemoryManager::Instance().Free(buffers->buffers[0].data);
  *buffers = RsReadBuffers{};
}

// A null object counts as 0. Otherwise a fixed 80 is added to the level bytes, so a texture of
// 1000 bytes reports 1080.
uint32_t TextureRsMgr::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  return object ? static_cast<const Texture*>(object)->GetMemorySize() + 80 : 0;
}

void* TextureRsMgr::CreateProxy(const RsHandle* handle, const Rs_Descriptor*) {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!handle || !instances) return nullptr;
  const uint32_t index = RsHandleIndex(*handle);
  if (!instances->IsValidIndex(index)) return nullptr;
  Rs_InstanceEntry* entry = instances->GetEntry(index);
  if (entry->FileSlot() == 0) return nullptr;
  const uint64_t word = entry->object.load(std::memory_order_acquire);
  // Bit 0 of the stored word is not part of the address and has to be masked off before the word
  // is used as a pointer.
  if (auto* existing = reinterpret_cast<Texture*>(word & ~uint64_t(1))) {
    if (existing->flags & kTEXFLAG_Placeholder) return existing;
    if (TextureList* list = GetTextureList()) {
      // Passing false keeps the record at its address and queues only its contents, so holders of
      // the pointer now see a placeholder.
      list->Remove(existing, false);
      return existing;
    }
  }
  auto* placeholder = new (kMem_Texture)
      Texture(kTEXFLAG_Placeholder, 0, 0, kTEXFMT_8888, 0, kTEXTYPE_Bitmap, false);
  // A handle other than kNoHandle marks the record as owned by a resource instance, which makes
  // TextureList::Shutdown leave it for that instance to free.
  placeholder->handle = int32_t(*handle);
  return placeholder;
}

void TextureRsMgr::OnWaitForLoad(const RsHandle*, const Rs_Descriptor*) {
  FlushResourceHeapForWait();
}

namespace {

TextureRsMgr g_manager;
// What the graphics library makes of the type: a munged binary type built on its
// owner thread, unloaded to a placeholder while still referenced.
Rs_Descriptor g_realTexture("Texture", "Txtr", "Texture Data", 52, kRsCat_Render,
                            kRsFlag_NotRequired | kRsFlag_ManagerBuffers | kRsFlag_OwnerThread |
                                kRsFlag_UnloadUnreferenced | kRsFlag_Proxy |
                                kRsFlag_ReloadWhileHeld | kRsFlag_Buckets,
                            38, 1, &g_manager);

}  // namespace

// The static descriptor above only supplies settings; the registered one is what callers get. Null
// means that registration failed or the settings were refused, and that outcome is kept for later
// calls.
Rs_Descriptor* InstallTextureResourceType() {
  static Rs_Descriptor* const type = [] {
    Rs_Descriptor* d = RegisterTextureResourceType();
    return d && d->TakeSettingsFrom(g_realTexture) ? d : nullptr;
  }();
  return type;
}
