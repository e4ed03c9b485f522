#pragma once
// The engine's record of one device texture or surface, and the list that owns every
// record. This holds what the graphics manager needs of them: creation, wrapping the
// back buffer, depth-stencil records, locks, deferred deletion and device resets.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "gfx/TextureFormat.h"
#include "platform/gpu/Gpu.h"

class SHEnvironment;

class TextureInternal {
 public:
  explicit TextureInternal(pgpu::Resource* object) : object(object) {}
  virtual ~TextureInternal();
  TextureInternal(const TextureInternal&) = delete;
  TextureInternal& operator=(const TextureInternal&) = delete;

  pgpu::Resource* object;  // a texture or, for surface records, a surface; owned
  pgpu::LockedRect lockedRect{};
  pgpu::LockedBox lockedBox{};
  uint8_t renderTarget = 0;
  uint8_t srgb = 0;
  void* level0 = nullptr;
};

struct TextureUsageRecord {
  int32_t count;
  uint32_t stamp;
};

class Texture {
 public:
  // The handle of a record no resource instance owns.
  static constexpr int32_t kNoHandle = -16;

  Texture(uint32_t flags, uint32_t width, uint32_t height, TextureFormat format, uint32_t levels,
          TextureType type, bool createNow);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  bool CreateDeviceObject();
  // Takes one reference to the object.
  void WrapD3DTexture(pgpu::Texture* texture, TextureType type, uint32_t flags);
  void WrapSurface(pgpu::Surface* surface, uint32_t flags);
  // Engine lock flags: 0x1 discard, 0x2 do not wait, 0x4 no overwrite, 0x8 read only.
  // Cube textures lock the given face, +X by default.
  pgpu::Result Lock(uint32_t level, void** bits, int32_t* pitch, uint32_t flags, uint32_t face = 0);
  void Unlock(uint32_t level, uint32_t face = 0);
  // Bytes of every level, of all six faces of a cube and all slices of a volume.
  uint32_t GetMemorySize() const;

  // Reads a munged texture: the header stream and the data stream (a size word, then
  // a DDS image). False, with one "Render" error naming the resource, the field and
  // its value, when either is refused; the record is then left as it was.
  bool Load(const void* header, size_t headerSize, const void* data, size_t dataSize,
            const char* name);
  // Writes the munged form of a record with a device texture: the image is read back
  // level by level. Big-endian swaps every header word and the size word.
  bool Save(Array<uint8_t>* header, Array<uint8_t>* data, bool bigEndian) const;
  // Unbinds it from the device, drops the device object and blocks, zeroes the rest.
  void Release();

  pgpu::Texture* D3DTexture() const;
  pgpu::Surface* D3DSurface() const;

  TextureInternal* internal = nullptr;
  TextureUsageRecord usage[2];
  int32_t handle = kNoHandle;
  uint32_t flags = 0;
  uint16_t width = 0, height = 0, depth = 0;
  uint8_t levels = 0;
  uint8_t type = kTEXTYPE_Bitmap;
  uint8_t format = kTEXFMT_8888;
  int32_t lockCount = 0;
  void* extension = nullptr;
  SHEnvironment* sh = nullptr;
};

class TextureList {
 public:
  TextureList();
  ~TextureList();
  TextureList(const TextureList&) = delete;
  TextureList& operator=(const TextureList&) = delete;

  // Null for a block format whose size is not a multiple of 4, or when the device
  // refuses it.
  Texture* Create(TextureFormat format, uint32_t width, uint32_t height, uint32_t levels,
                  uint32_t flags);
  Texture* CreateCube(TextureFormat format, uint32_t size, uint32_t levels, uint32_t flags);
  Texture* CreateForSurface(TextureFormat format, uint32_t width, uint32_t height);
  Texture* CreateDepthStencil(uint32_t width, uint32_t height, uint32_t flags);
  // A record sharing the source's device texture (flags | kTEXFLAG_Alias); null when
  // the source has none.
  Texture* CreateAlias(Texture* source, uint32_t flags);
  // A new listed record loaded from the two streams; null (logged) on failure.
  Texture* LoadTexture(const void* header, size_t headerSize, const void* data, size_t dataSize,
                       const char* name);
  // Exchanges contents, keeping each record's usage records and handle; the list
  // follows the record that now holds real contents.
  void SwapContents(Texture* a, Texture* b);
  // With free: queued whole for deletion and the caller's pointer cleared; without:
  // emptied into a placeholder the caller keeps, its contents queued.
  void Remove(Texture*& texture, bool free);
  void FlushDeletions();
  void ReleaseDeviceObjects();
  void RestoreDeviceObjects();
  // Deletes every queued record and every record still listed, except those a
  // resource instance owns: they are emptied into placeholders for it to free.
  void Shutdown();

  const Array<Texture*>& Textures() const { return m_textures; }
  Texture* AliasSource(Texture* alias) const;
  uint32_t PendingDeletions() const { return m_deletions[0].Count() + m_deletions[1].Count(); }

 private:
  Array<Texture*> m_textures{kMem_Texture};
  HashTable<Texture*, Texture*> m_aliases{kMem_Container};  // alias -> source
  Array<Texture*> m_deletions[2]{Array<Texture*>(kMem_Texture), Array<Texture*>(kMem_Texture)};
};
