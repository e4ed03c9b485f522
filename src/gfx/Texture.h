#pragma once
// The engine's record of one device texture or surface, and the list that owns every
// record. This holds what the graphics manager needs of them: creation, wrapping the
// back buffer, depth-stencil records, locks, deferred deletion and device resets.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "platform/gpu/Gpu.h"

class SHEnvironment;

enum TextureType : uint8_t { kTEXTYPE_Bitmap = 0, kTEXTYPE_Cubemap = 1, kTEXTYPE_Volume = 2 };

enum TextureFormat : uint8_t {
  kTEXFMT_8888,
  kTEXFMT_0888,
  kTEXFMT_4444,
  kTEXFMT_1555,
  kTEXFMT_0555,
  kTEXFMT_565,
  kTEXFMT_A16B16G16R16,
  kTEXFMT_A8,
  kTEXFMT_L8,
  kTEXFMT_DXT1,
  kTEXFMT_DXT3,
  kTEXFMT_DXT5,
  kTEXFMT_DXN,
  kTEXFMT_DXT5A,
  kTEXFMT_V16U16,
  kTEXFMT_L16,
  kTEXFMT_G16R16,
  kTEXFMT_R16F,
  kTEXFMT_G16R16F,
  kTEXFMT_G32R32F,
  kTEXFMT_A16B16G16R16F,
  kTEXFMT_R32F,
  kTEXFMT_A32B32G32R32F,
  kTEXFMT_A2R10G10B10,
  kTEXFMT_A2B10G10R10F,
  kTEXFMT_G8R8,
  kTEXFMT_D24X8,
  kTEXFMT_D24S8,
  kTEXFMT_D24FS8,
  kTEXFMT_DXT1_SWIZZLE_GGGA,
  kTEXFMT_DXT1_SWIZZLE_111G,
  kTEXFMT_DXT5A_SWIZZLE_111G,
  kTEXFMT_DXN_SWIZZLE_GGGR,
  kTEXFMT_Count
};

enum : uint32_t {
  kTEXFLAG_Surface = 0x1,
  kTEXFLAG_RenderTarget = 0x2,
  kTEXFLAG_Alias = 0x4,
  kTEXFLAG_NoRestore = 0x8,
  kTEXFLAG_DepthUsage = 0x20,
  kTEXFLAG_SystemMemory = 0x100,
  kTEXFLAG_Dynamic = 0x8000,
  kTEXFLAG_SRGB = 0x10000,
  kTEXFLAG_Multisample2 = 0x20000,
  kTEXFLAG_Multisample4 = 0x40000,
  kTEXFLAG_KeepFormat = 0x1000000,
  kTEXFLAG_Placeholder = 0x2000000,
};

pgpu::Format TextureFormatToD3D(uint32_t format);
TextureFormat TextureFormatFromD3D(pgpu::Format format);
uint32_t TextureBitsPerTexel(uint32_t format);
bool IsDepthFormat(uint32_t format);
bool IsBlockFormat(uint32_t format);
void RegisterTextureEnums();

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
  pgpu::Result Lock(uint32_t level, void** bits, int32_t* pitch, uint32_t flags);
  void Unlock(uint32_t level);
  uint32_t GetMemorySize() const;
  // Unbinds it from the device, drops the device object and blocks, zeroes the rest.
  void Release();

  pgpu::Texture* D3DTexture() const;
  pgpu::Surface* D3DSurface() const;

  TextureInternal* internal = nullptr;
  TextureUsageRecord usage[2];
  int32_t handle = -16;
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
  Texture* CreateForSurface(TextureFormat format, uint32_t width, uint32_t height);
  Texture* CreateDepthStencil(uint32_t width, uint32_t height, uint32_t flags);
  // With free: queued whole for deletion and the caller's pointer cleared; without:
  // emptied into a placeholder the caller keeps, its contents queued.
  void Remove(Texture*& texture, bool free);
  void FlushDeletions();
  void ReleaseDeviceObjects();
  void RestoreDeviceObjects();
  // Deletes every queued record and every record still listed.
  void Shutdown();

  const Array<Texture*>& Textures() const { return m_textures; }
  uint32_t PendingDeletions() const { return m_deletions[0].Count() + m_deletions[1].Count(); }

 private:
  Array<Texture*> m_textures{kMem_Texture};
  HashTable<Texture*, Texture*> m_aliases{kMem_Container};
  Array<Texture*> m_deletions[2]{Array<Texture*>(kMem_Texture), Array<Texture*>(kMem_Texture)};
};
