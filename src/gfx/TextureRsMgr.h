#pragma once
// The "Texture" resource type's manager: loads munged textures into records of the
// graphics manager's texture list, keeps a referenced texture's record at one
// address through loads, unloads and reloads (placeholders), and writes the munged
// form back. Every slot runs on the owner thread of the type, the thread that made
// the texture list; the resource system defers other threads' work to it.
#include <cstdint>

#include "resources/RsManager.h"

class TextureList;

class TextureRsMgr : public RsManager {
 public:
  struct TextureParams;
  struct Tweak;
  struct MungeParams;
  struct TexturePtrData;

  // The list records come from; null while no graphics device exists.
  static void SetTextureList(TextureList* list);
  static TextureList* GetTextureList();

  bool IsReady() override;
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  // Loads into a new record, then moves the contents into the instance's current
  // record (a placeholder made now when there is none), so its address never changes.
  void* ConstructObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                        const uint32_t* readInfo, uint32_t* outValue, const Array<MemFile*>& data,
                        RsFile* source, MemFile* header = nullptr) override;
  // The two streams of the munged form; the texture's flags come back as its version.
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  void AllocReadBuffers(const RsHandle* handle, const uint32_t* readInfo, int32_t objectSize,
                        RsReadBuffers* out) override;
  void FreeReadBuffers(RsReadBuffers* buffers) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
  // Null for an instance without a file; a loaded record is emptied into a
  // placeholder in place.
  void* CreateProxy(const RsHandle* handle, const Rs_Descriptor* descriptor) override;
  // On the device-owner thread, lets the resource heap finish pending work first.
  void OnWaitForLoad(const RsHandle* handle, const Rs_Descriptor* descriptor) override;
};

// Gives the "Texture" type (registering it when needed) this manager, its flags and
// its munged extension "Txtr". Start-up, once, before any texture name is looked up.
Rs_Descriptor* InstallTextureResourceType();
