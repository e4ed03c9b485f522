#include "gfx/Texture.h"

#include "gfx/GraphicsManager.h"
#include "gfx/SHEnvironment.h"
#include "reflect/EnumRegistry.h"

using pgpu::Device;
using pgpu::Failed;
using pgpu::Format;
using pgpu::kErr_InvalidCall;
using pgpu::kFmt_A16B16G16R16;
using pgpu::kFmt_A16B16G16R16F;
using pgpu::kFmt_A1R5G5B5;
using pgpu::kFmt_A2R10G10B10;
using pgpu::kFmt_A32B32G32R32F;
using pgpu::kFmt_A4R4G4B4;
using pgpu::kFmt_A8;
using pgpu::kFmt_A8R8G8B8;
using pgpu::kFmt_D24FS8;
using pgpu::kFmt_D24S8;
using pgpu::kFmt_D24X8;
using pgpu::kFmt_DXT1;
using pgpu::kFmt_DXT3;
using pgpu::kFmt_DXT5;
using pgpu::kFmt_G16R16F;
using pgpu::kFmt_L16;
using pgpu::kFmt_L8;
using pgpu::kFmt_R16F;
using pgpu::kFmt_R32F;
using pgpu::kFmt_R5G6B5;
using pgpu::kFmt_Unknown;
using pgpu::kFmt_V16U16;
using pgpu::kFmt_X1R5G5B5;
using pgpu::kFmt_X8R8G8B8;
using pgpu::kLock_Discard;
using pgpu::kLock_DoNotWait;
using pgpu::kLock_NoOverwrite;
using pgpu::kLock_ReadOnly;
using pgpu::kOk;
using pgpu::kPool_Default;
using pgpu::kPool_Managed;
using pgpu::kPool_SystemMem;
using pgpu::kUsage_DepthStencil;
using pgpu::kUsage_Dynamic;
using pgpu::kUsage_RenderTarget;
using pgpu::Pool;
using pgpu::Result;
using pgpu::Surface;

namespace {

const char* const kFormatNames[kTEXFMT_Count] = {"kTEXFMT_8888",
                                                 "kTEXFMT_0888",
                                                 "kTEXFMT_4444",
                                                 "kTEXFMT_1555",
                                                 "kTEXFMT_0555",
                                                 "kTEXFMT_565",
                                                 "kTEXFMT_A16B16G16R16",
                                                 "kTEXFMT_A8",
                                                 "kTEXFMT_L8",
                                                 "kTEXFMT_DXT1",
                                                 "kTEXFMT_DXT3",
                                                 "kTEXFMT_DXT5",
                                                 "kTEXFMT_DXN",
                                                 "kTEXFMT_DXT5A",
                                                 "kTEXFMT_V16U16",
                                                 "kTEXFMT_L16",
                                                 "kTEXFMT_G16R16",
                                                 "kTEXFMT_R16F",
                                                 "kTEXFMT_G16R16F",
                                                 "kTEXFMT_G32R32F",
                                                 "kTEXFMT_A16B16G16R16F",
                                                 "kTEXFMT_R32F",
                                                 "kTEXFMT_A32B32G32R32F",
                                                 "kTEXFMT_A2R10G10B10",
                                                 "kTEXFMT_A2B10G10R10F",
                                                 "kTEXFMT_G8R8",
                                                 "kTEXFMT_D24X8",
                                                 "kTEXFMT_D24S8",
                                                 "kTEXFMT_D24FS8",
                                                 "kTEXFMT_DXT1_SWIZZLE_GGGA",
                                                 "kTEXFMT_DXT1_SWIZZLE_111G",
                                                 "kTEXFMT_DXT5A_SWIZZLE_111G",
                                                 "kTEXFMT_DXN_SWIZZLE_GGGR"};

const Format kToD3D[kTEXFMT_Count] = {kFmt_A8R8G8B8,
                                      kFmt_X8R8G8B8,
                                      kFmt_A4R4G4B4,
                                      kFmt_A1R5G5B5,
                                      kFmt_X1R5G5B5,
                                      kFmt_R5G6B5,
                                      kFmt_A16B16G16R16,
                                      kFmt_A8,
                                      kFmt_L8,
                                      kFmt_DXT1,
                                      kFmt_DXT3,
                                      kFmt_DXT5,
                                      kFmt_Unknown,
                                      kFmt_Unknown,
                                      kFmt_V16U16,
                                      kFmt_L16,
                                      kFmt_Unknown,
                                      kFmt_R16F,
                                      kFmt_G16R16F,
                                      kFmt_Unknown,
                                      kFmt_A16B16G16R16F,
                                      kFmt_R32F,
                                      kFmt_A32B32G32R32F,
                                      kFmt_A2R10G10B10,
                                      kFmt_Unknown,
                                      kFmt_Unknown,
                                      kFmt_D24X8,
                                      kFmt_D24S8,
                                      kFmt_D24FS8,
                                      kFmt_Unknown,
                                      kFmt_Unknown,
                                      kFmt_Unknown,
                                      kFmt_Unknown};

GraphicsManager* Manager() { return g_graphicsManager; }
Device* TheDevice() { return g_graphicsManager ? g_graphicsManager->GetDevice() : nullptr; }

uint32_t D3DLockFlags(uint32_t flags) {
  uint32_t out = 0;
  if (flags & 0x1) out |= kLock_Discard;
  if (flags & 0x2) out |= kLock_DoNotWait;
  if (flags & 0x4) out |= kLock_NoOverwrite;
  if (flags & 0x8) out |= kLock_ReadOnly;
  return out;
}

}  // namespace

Format TextureFormatToD3D(uint32_t format) {
  return format < kTEXFMT_Count ? kToD3D[format] : kFmt_Unknown;
}

TextureFormat TextureFormatFromD3D(Format format) {
  // Ten-bit colour does not read back as itself: it counts as 8888.
  if (format == kFmt_Unknown || format == kFmt_A2R10G10B10) return kTEXFMT_8888;
  for (uint32_t f = 0; f < kTEXFMT_Count; ++f)
    if (kToD3D[f] == format) return TextureFormat(f);
  return kTEXFMT_8888;
}

uint32_t TextureBitsPerTexel(uint32_t format) {
  switch (format) {
    case kTEXFMT_DXT1:
    case kTEXFMT_DXT5A:
    case kTEXFMT_DXT1_SWIZZLE_GGGA:
    case kTEXFMT_DXT1_SWIZZLE_111G:
    case kTEXFMT_DXT5A_SWIZZLE_111G:
      return 4;
    case kTEXFMT_A8:
    case kTEXFMT_L8:
    case kTEXFMT_DXT3:
    case kTEXFMT_DXT5:
    case kTEXFMT_DXN:
    case kTEXFMT_DXN_SWIZZLE_GGGR:
      return 8;
    case kTEXFMT_4444:
    case kTEXFMT_1555:
    case kTEXFMT_0555:
    case kTEXFMT_565:
    case kTEXFMT_L16:
    case kTEXFMT_R16F:
    case kTEXFMT_G8R8:
      return 16;
    case kTEXFMT_A16B16G16R16:
    case kTEXFMT_G32R32F:
    case kTEXFMT_A16B16G16R16F:
      return 64;
    case kTEXFMT_A32B32G32R32F:
      return 128;
    default:
      return format <= 32 ? 32 : 0;
  }
}

bool IsDepthFormat(uint32_t f) {
  return f == kTEXFMT_D24X8 || f == kTEXFMT_D24S8 || f == kTEXFMT_D24FS8;
}

bool IsBlockFormat(uint32_t f) {
  return f == kTEXFMT_DXT1 || f == kTEXFMT_DXT3 || f == kTEXFMT_DXT5 || f == kTEXFMT_DXN ||
         f == kTEXFMT_DXT5A || (f >= kTEXFMT_DXT1_SWIZZLE_GGGA && f <= kTEXFMT_DXN_SWIZZLE_GGGR);
}

void RegisterTextureEnums() {
  EnumRegistry::Register("kTEXTYPE_Bitmap", kTEXTYPE_Bitmap);
  EnumRegistry::Register("kTEXTYPE_Cubemap", kTEXTYPE_Cubemap);
  EnumRegistry::Register("kTEXTYPE_Volume", kTEXTYPE_Volume);
  for (uint32_t f = 0; f < kTEXFMT_Count; ++f)
    EnumRegistry::Register(kFormatNames[f], TextureFormat(f));
}

TextureInternal::~TextureInternal() {
  if (object) object->Release();
}

Texture::Texture(uint32_t flags, uint32_t width, uint32_t height, TextureFormat format,
                 uint32_t levels, TextureType type, bool createNow)
    : flags(flags),
      width(uint16_t(width)),
      height(uint16_t(height)),
      levels(uint8_t(levels)),
      type(type),
      format(format) {
  const uint32_t frame = Manager() ? uint32_t(Manager()->FrameCount()) : 0;
  for (TextureUsageRecord& u : usage)
    u = TextureUsageRecord{int32_t(0x80000000u), frame - 0x10000000u};
  if (createNow) CreateDeviceObject();
}

Texture::~Texture() { Release(); }

pgpu::Texture* Texture::D3DTexture() const {
  return internal && !(flags & kTEXFLAG_Surface) ? static_cast<pgpu::Texture*>(internal->object)
                                                 : nullptr;
}

pgpu::Surface* Texture::D3DSurface() const {
  return internal && (flags & kTEXFLAG_Surface) ? static_cast<pgpu::Surface*>(internal->object)
                                                : nullptr;
}

bool Texture::CreateDeviceObject() {
  Device* device = TheDevice();
  if (!device) return false;
  const Format d3dFormat = TextureFormatToD3D(format);
  if (type == kTEXTYPE_Bitmap && IsDepthFormat(format) && (flags & kTEXFLAG_RenderTarget)) {
    uint32_t samples = 0, w = width, h = height;
    if (flags & kTEXFLAG_Multisample4) {
      samples = 4;
      if (flags & kTEXFLAG_Alias) w /= 2, h /= 2;
    } else if (flags & kTEXFLAG_Multisample2) {
      samples = 2;
      if (flags & kTEXFLAG_Alias) w /= 2;
    }
    Surface* surface = nullptr;
    if (Failed(device->CreateDepthStencilSurface(w, h, d3dFormat, samples, 0, false, &surface)))
      return false;
    WrapSurface(surface, flags);
    surface->Release();
    return true;
  }
  uint32_t f = flags;
  if (type == kTEXTYPE_Cubemap) f &= 0x40 | 0x80 | 0x100 | 0x800;
  if (type == kTEXTYPE_Volume) f = 0;
  Pool pool = kPool_Managed;
  if (f & (kTEXFLAG_RenderTarget | kTEXFLAG_Dynamic)) pool = kPool_Default;
  else if (f & kTEXFLAG_SystemMemory) pool = kPool_SystemMem;
  uint32_t usageFlags = 0;
  if (f & kTEXFLAG_RenderTarget)
    usageFlags |= f & kTEXFLAG_DepthUsage ? kUsage_DepthStencil : kUsage_RenderTarget;
  if (f & kTEXFLAG_Dynamic) usageFlags |= kUsage_Dynamic;
  const uint32_t levelCount = levels == 13 ? 0 : levels;
  pgpu::Texture* t = nullptr;
  Result r;
  if (type == kTEXTYPE_Cubemap)
    r = device->CreateCubeTexture(width, levelCount, usageFlags, d3dFormat, pool, &t);
  else if (type == kTEXTYPE_Volume)
    r = device->CreateVolumeTexture(width, height, depth, levelCount, usageFlags, d3dFormat,
                                    kPool_Managed, &t);
  else r = device->CreateTexture(width, height, levelCount, usageFlags, d3dFormat, pool, &t);
  if (Failed(r)) return false;
  WrapD3DTexture(t, TextureType(type), flags);
  t->Release();
  return true;
}

void Texture::WrapD3DTexture(pgpu::Texture* texture, TextureType wrapType, uint32_t newFlags) {
  delete internal;
  texture->AddRef();
  internal = new (kMem_Graphics) TextureInternal(texture);
  internal->renderTarget = (flags & kTEXFLAG_RenderTarget) || IsDepthFormat(format);
  internal->srgb = (flags & kTEXFLAG_SRGB) ? 1 : 0;
  type = wrapType;
  flags = newFlags;
  levels = uint8_t(texture->LevelCount());
  if (!((newFlags & kTEXFLAG_KeepFormat) && wrapType != kTEXTYPE_Volume))
    format = TextureFormatFromD3D(texture->GetFormat());
  width = uint16_t(texture->Width());
  height = uint16_t(texture->Height());
  depth = wrapType == kTEXTYPE_Volume ? uint16_t(texture->Depth()) : 0;
}

void Texture::WrapSurface(Surface* surface, uint32_t newFlags) {
  delete internal;
  surface->AddRef();
  internal = new (kMem_Graphics) TextureInternal(surface);
  internal->renderTarget = (flags & kTEXFLAG_RenderTarget) || IsDepthFormat(format);
  internal->srgb = (flags & kTEXFLAG_SRGB) ? 1 : 0;
  type = kTEXTYPE_Bitmap;
  flags = newFlags | kTEXFLAG_Surface;
  levels = 1;
  format = TextureFormatFromD3D(surface->Desc().format);
  width = uint16_t(surface->Desc().width);
  height = uint16_t(surface->Desc().height);
  depth = 0;
}

Result Texture::Lock(uint32_t level, void** bits, int32_t* pitch, uint32_t lockFlags) {
  if (!internal) return kErr_InvalidCall;
  const uint32_t d3d = D3DLockFlags(lockFlags);
  Result r;
  if (flags & kTEXFLAG_Surface) {
    r = D3DSurface()->LockRect(&internal->lockedRect, d3d);
  } else if (type == kTEXTYPE_Volume) {
    r = D3DTexture()->LockBox(level, &internal->lockedBox, d3d);
    if (!Failed(r)) *bits = internal->lockedBox.bits, *pitch = internal->lockedBox.rowPitch;
  } else {
    // Cube textures lock their +X face.
    r = D3DTexture()->LockRect(0, level, &internal->lockedRect, d3d);
  }
  if (Failed(r)) return r;
  if (type != kTEXTYPE_Volume || (flags & kTEXFLAG_Surface))
    *bits = internal->lockedRect.bits, *pitch = internal->lockedRect.pitch;
  ++lockCount;
  return kOk;
}

void Texture::Unlock(uint32_t level) {
  if (lockCount == 0 || !internal) return;
  if (flags & kTEXFLAG_Surface) D3DSurface()->UnlockRect();
  else if (type == kTEXTYPE_Volume) D3DTexture()->UnlockBox(level);
  else D3DTexture()->UnlockRect(0, level);
  --lockCount;
}

uint32_t Texture::GetMemorySize() const {
  uint64_t texels = 0;
  for (uint32_t i = 0; i < levels; ++i) texels += uint64_t(width >> i) * (height >> i);
  return uint32_t(texels * TextureBitsPerTexel(format) / 8);
}

void Texture::Release() {
  if (Manager()) Manager()->UnbindTexture(this);
  delete internal;
  internal = nullptr;
  MemoryManager::Instance().Free(extension);
  extension = nullptr;
  delete sh;
  sh = nullptr;
  flags = 0;
  width = height = depth = 0;
  levels = 0;
  type = 0;
  format = 0;
  lockCount = 0;
}

TextureList::TextureList() {}

TextureList::~TextureList() { Shutdown(); }

Texture* TextureList::Create(TextureFormat format, uint32_t width, uint32_t height, uint32_t levels,
                             uint32_t flags) {
  if (IsBlockFormat(format) && (width % 4 || height % 4)) return nullptr;
  auto* t = new (kMem_Texture) Texture(flags, width, height, format, levels, kTEXTYPE_Bitmap, true);
  if (!t->internal) {
    delete t;
    return nullptr;
  }
  m_textures.Add(t);
  return t;
}

Texture* TextureList::CreateForSurface(TextureFormat format, uint32_t width, uint32_t height) {
  if (IsBlockFormat(format) && (width % 4 || height % 4)) return nullptr;
  auto* t =
      new (kMem_RenderTarget) Texture(kTEXFLAG_Surface | kTEXFLAG_RenderTarget | kTEXFLAG_NoRestore,
                                      width, height, format, 1, kTEXTYPE_Bitmap, false);
  m_textures.Add(t);
  return t;
}

Texture* TextureList::CreateDepthStencil(uint32_t width, uint32_t height, uint32_t flags) {
  auto* t = new (kMem_RenderTarget)
      Texture(flags, width, height, kTEXFMT_D24S8, 1, kTEXTYPE_Bitmap, true);
  if (!t->internal) {
    delete t;
    return nullptr;
  }
  m_textures.Add(t);
  return t;
}

void TextureList::Remove(Texture*& texture, bool free) {
  if (!texture) return;
  if (texture->flags & kTEXFLAG_Placeholder) {
    if (free) {
      delete texture;
      texture = nullptr;
    }
    return;
  }
  const int index = m_textures.Find(texture);
  if (index >= 0) m_textures.RemoveAtSwap(uint32_t(index));
  if (texture->flags & kTEXFLAG_Alias) m_aliases.Remove(texture);
  if (g_graphicsManager) g_graphicsManager->UnbindTexture(texture);
  if (free) {
    m_deletions[0].Add(texture);
    texture = nullptr;
    return;
  }
  // The caller keeps its record, now empty; the contents wait in a record of their own.
  auto* contents = new (kMem_Texture) Texture(0, 0, 0, kTEXFMT_8888, 0, kTEXTYPE_Bitmap, false);
  Texture& t = *texture;
  auto swapField = [](auto& a, auto& b) {
    auto keep = a;
    a = b;
    b = keep;
  };
  swapField(t.internal, contents->internal);
  swapField(t.flags, contents->flags);
  swapField(t.width, contents->width);
  swapField(t.height, contents->height);
  swapField(t.depth, contents->depth);
  swapField(t.levels, contents->levels);
  swapField(t.type, contents->type);
  swapField(t.format, contents->format);
  swapField(t.lockCount, contents->lockCount);
  swapField(t.extension, contents->extension);
  swapField(t.sh, contents->sh);
  t.flags = kTEXFLAG_Placeholder;
  m_deletions[0].Add(contents);
}

void TextureList::FlushDeletions() {
  for (Texture* t : m_deletions[1]) delete t;
  m_deletions[1].Clear();
  Array<Texture*> older = static_cast<Array<Texture*>&&>(m_deletions[1]);
  m_deletions[1] = static_cast<Array<Texture*>&&>(m_deletions[0]);
  m_deletions[0] = static_cast<Array<Texture*>&&>(older);
}

void TextureList::ReleaseDeviceObjects() {
  for (Texture* t : m_textures)
    if (t->flags & (kTEXFLAG_RenderTarget | kTEXFLAG_Dynamic)) {
      delete t->internal;
      t->internal = nullptr;
    }
}

void TextureList::RestoreDeviceObjects() {
  for (Texture* t : m_textures)
    if ((t->flags & (kTEXFLAG_RenderTarget | kTEXFLAG_Dynamic)) &&
        !(t->flags & (kTEXFLAG_NoRestore | kTEXFLAG_Alias)) && !t->internal)
      t->CreateDeviceObject();
  for (int32_t i = m_aliases.NextIndex(-1); i >= 0; i = m_aliases.NextIndex(i)) {
    auto& entry = m_aliases.EntryAt(uint32_t(i));
    if (pgpu::Texture* source = entry.value->D3DTexture())
      entry.key->WrapD3DTexture(source, TextureType(entry.value->type), entry.key->flags);
  }
}

void TextureList::Shutdown() {
  for (int pass = 0; pass < 2; ++pass) FlushDeletions();
  for (Texture* t : m_textures) delete t;
  m_textures.Free();
  m_aliases.Clear();
  for (Array<Texture*>& d : m_deletions) d.Free();
}
