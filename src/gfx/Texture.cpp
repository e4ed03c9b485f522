/*
 * Creates, wraps, locks, loads, saves and frees GPU textures through records that can outlive
 * their device objects. The two Wrap methods install a counted device object and refresh the
 * record's size, format and levels from it, so creation, loading, aliasing and restoring end
 * there. The list owns its records, can drop and rebuild the device objects of render targets and
 * dynamic textures, and rebinds aliases after their sources. Removed contents pass through two
 * deletion lists and die on the second flush. Load and Save share one layout: a header of 32-bit
 * words and a length-prefixed DDS image.
 */
#include "gfx/Texture.h"

#include <cstring>

#include "core/Log.h"
#include "gfx/DdsImage.h"
#include "gfx/GraphicsManager.h"
#include "gfx/SHEnvironment.h"
#include "gfx/TextureRsMgr.h"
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

// Indexed by TextureFormat, so its order must be the enum's. kToD3D below follows the same order;
// a new format needs an entry at the same position in both.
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

// kFmt_Unknown marks formats without a device counterpart here; TextureFormatFromD3D can never
// return those.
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
// Null until there is a graphics manager. CreateDeviceObject and Load both test for that and fail.
Device* TheDevice() { return g_graphicsManager ? g_graphicsManager->GetDevice() : nullptr; }

// Translates the low four bits one by one and drops higher ones: 0x9 becomes kLock_Discard |
// kLock_ReadOnly.
uint32_t D3DLockFlags(uint32_t flags) {
  uint32_t out = 0;
  if (flags & 0x1) out |= kLock_Discard;
  if (flags & 0x2) out |= kLock_DoNotWait;
  if (flags & 0x4) out |= kLock_NoOverwrite;
  if (flags & 0x8) out |= kLock_ReadOnly;
  return out;
}

}  // namespace

const char* TextureFormatName(TextureFormat format) {
  return format < kTEXFMT_Count ? kFormatNames[format] : "kTEXFMT_Unknown";
}

Format TextureFormatToD3D(uint32_t format) {
  return format < kTEXFMT_Count ? kToD3D[format] : kFmt_Unknown;
}

TextureFormat TextureFormatFromD3D(Format format) {
  // Ten-bit colour does not read back as itself: it counts as 8888.
  if (format == kFmt_Unknown || format == kFmt_A2R10G10B10) return kTEXFMT_8888;
  // The first match wins. kFmt_Unknown had to be caught above because the table holds it several
  // times: the scan would answer kTEXFMT_DXN, the first of them.
  for (uint32_t f = 0; f < kTEXFMT_Count; ++f)
    if (kToD3D[f] == format) return TextureFormat(f);
  return kTEXFMT_8888;
}

// Block formats count as an average per texel: a DXT1 block of 4×4 texels takes 8 bytes, and 64
// bits over 16 texels make 4.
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
      // The remaining formats take 32 bits. The 32 in the test is the last format index, so a
      // number beyond the enum gives 0.
      return format <= 32 ? 32 : 0;
  }
}

bool IsDepthFormat(uint32_t f) {
  return f == kTEXFMT_D24X8 || f == kTEXFMT_D24S8 || f == kTEXFMT_D24FS8;
}

// The swizzled formats are tested as one range and must stay adjacent in the enum. The size checks
// of the Create methods and the row count of CopySurface depend on this answer.
bool IsBlockFormat(uint32_t f) {
  return f == kTEXFMT_DXT1 || f == kTEXFMT_DXT3 || f == kTEXFMT_DXT5 || f == kTEXFMT_DXN ||
         f == kTEXFMT_DXT5A || (f >= kTEXFMT_DXT1_SWIZZLE_GGGA && f <= kTEXFMT_DXN_SWIZZLE_GGGR);
}

void RegisterTextureEnums() {
  EnumRegistry::Register("kTEXTYPE_Bitmap", kTEXTYPE_Bitmap);
  EnumRegistry::Register("kTEXTYPE_Cubemap", kTEXTYPE_Cubemap);
  EnumRegistry::Register("kTEXTYPE_Volume", kTEXTYPE_Volume);
  // Names come from kFormatNames, so a format added to that table is registered without a change
  // here.
  for (uint32_t f = 0; f < kTEXFMT_Count; ++f)
    EnumRegistry::Register(kFormatNames[f], TextureFormat(f));
}

// Gives back the reference that the Wrap methods took with AddRef. Deleting the internal record is
// thus how a texture lets go of its device object.
TextureInternal::~TextureInternal() {
  if (object) object->Release();
}

// A constructor cannot return failure: when creation fails, internal stays null, and the list's
// Create methods test that. Sizes are narrowed to 16 bits and the level count to 8.
Texture::Texture(uint32_t flags, uint32_t width, uint32_t height, TextureFormat format,
                 uint32_t levels, TextureType type, bool createNow)
    : flags(flags),
      width(uint16_t(width)),
      height(uint16_t(height)),
      levels(uint8_t(levels)),
      type(type),
      format(format) {
  // Starts each usage record 0x10000000 frames in the past. The unsigned subtraction may wrap: at
  // frame 100 it stores 0xF0000064, and 100 minus that is again 0x10000000, so age differences
  // still come out right.
  const uint32_t frame = FrameNumber.load(std::memory_order_relaxed);
  for (TextureUsageRecord& u : usage)
    u = TextureUsageRecord{int32_t(0x80000000u), frame - 0x10000000u};
  if (createNow) CreateDeviceObject();
}

Texture::~Texture() { Release(); }

// internal->object holds either a texture or a surface, and kTEXFLAG_Surface alone tells which.
// This method and D3DSurface cast on its word, so at most one of them returns non-null, and the
// flag must change together with the object.
pgpu::Texture* Texture::D3DTexture() const {
  return internal && !(flags & kTEXFLAG_Surface) ? static_cast<pgpu::Texture*>(internal->object)
                                                 : nullptr;
}

pgpu::Surface* Texture::D3DSurface() const {
  return internal && (flags & kTEXFLAG_Surface) ? static_cast<pgpu::Surface*>(internal->object)
                                                : nullptr;
}

// Builds the device object from the record's description. On false, for want of a device or
// because it refused, internal and the description are as before.
bool Texture::CreateDeviceObject() {
  Device* device = TheDevice();
  if (!device) return false;
  const Format d3dFormat = TextureFormatToD3D(format);
  // Depth bitmaps used as render targets become plain surfaces, not textures, so D3DTexture is
  // null for them and they can be neither aliased nor saved.
  if (type == kTEXTYPE_Bitmap && IsDepthFormat(format) && (flags & kTEXFLAG_RenderTarget)) {
    uint32_t samples = 0, w = width, h = height;
    // With kTEXFLAG_Alias the samples are paid for by a smaller surface: a 1024×512 record asks
    // for 512×256 at four samples, or 512×512 at two. WrapSurface then stores the reduced size in
    // the record.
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
    // The wrapper takes a reference of its own, so the one from creation is dropped right after.
    // The texture path below ends the same way.
    WrapSurface(surface, flags);
    surface->Release();
    return true;
  }
  // The type limits which flags count for creation: cubemaps honour a subset and volumes none. The
  // work is done on a copy because the record must keep its full flags, which ReleaseDeviceObjects
  // and RestoreDeviceObjects read later.
  uint32_t f = flags;
  if (type == kTEXTYPE_Cubemap) f &= 0x40 | 0x80 | 0x100 | 0x800;
  if (type == kTEXTYPE_Volume) f = 0;
  Pool pool = kPool_Managed;
  // Render targets and dynamic textures go to the default pool. ReleaseDeviceObjects tests the
  // same two flags, so keep both places in step.
  if (f & (kTEXFLAG_RenderTarget | kTEXFLAG_Dynamic)) pool = kPool_Default;
  else if (f & kTEXFLAG_SystemMemory) pool = kPool_SystemMem;
  uint32_t usageFlags = 0;
  if (f & kTEXFLAG_RenderTarget)
    usageFlags |= f & kTEXFLAG_DepthUsage ? kUsage_DepthStencil : kUsage_RenderTarget;
  if (f & kTEXFLAG_Dynamic) usageFlags |= kUsage_Dynamic;
  // A level count of 13 is passed to the device as 0. WrapD3DTexture afterwards stores the count
  // the texture reports.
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

// Replaces whatever the record held and adds a reference, so the caller keeps its own and must
// still release it. Extension and coefficients are left alone.
void Texture::WrapD3DTexture(pgpu::Texture* texture, TextureType wrapType, uint32_t newFlags) {
  delete internal;
  texture->AddRef();
  internal = new (kMem_Graphics) TextureInternal(texture);
  // Reads the old flags and format, so this must come before both are overwritten below. Callers
  // rely on it: Load puts the header's flags into the record just for these two lines.
  internal->renderTarget = (flags & kTEXFLAG_RenderTarget) || IsDepthFormat(format);
  internal->srgb = (flags & kTEXFLAG_SRGB) ? 1 : 0;
  type = wrapType;
  flags = newFlags;
  levels = uint8_t(texture->LevelCount());
  // Reading the format back can lose it: a kTEXFMT_A2R10G10B10 texture returns as kTEXFMT_8888.
  // kTEXFLAG_KeepFormat retains the record's own format, except for volumes.
  if (!((newFlags & kTEXFLAG_KeepFormat) && wrapType != kTEXTYPE_Volume))
    format = TextureFormatFromD3D(texture->GetFormat());
  width = uint16_t(texture->Width());
  height = uint16_t(texture->Height());
  depth = wrapType == kTEXTYPE_Volume ? uint16_t(texture->Depth()) : 0;
}

// The surface counterpart of WrapD3DTexture, with the same reference rule and the same need to
// read the old flags first. It adds kTEXFLAG_Surface itself, since the accessors would otherwise
// cast the object to a texture.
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

// Locks one level and returns its bits and row pitch. The face counts just for cubemaps, and a
// surface ignores the level too. On failure, bits, pitch and lockCount stay untouched. A volume's
// slice pitch is not returned; it remains in internal->lockedBox.
Result Texture::Lock(uint32_t level, void** bits, int32_t* pitch, uint32_t lockFlags,
                     uint32_t face) {
  if (!internal) return kErr_InvalidCall;
  const uint32_t d3d = D3DLockFlags(lockFlags);
  Result r;
  if (flags & kTEXFLAG_Surface) {
    r = D3DSurface()->LockRect(&internal->lockedRect, d3d);
  } else if (type == kTEXTYPE_Volume) {
    r = D3DTexture()->LockBox(level, &internal->lockedBox, d3d);
    if (!Failed(r)) *bits = internal->lockedBox.bits, *pitch = internal->lockedBox.rowPitch;
  } else {
    r = D3DTexture()->LockRect(type == kTEXTYPE_Cubemap ? face : 0, level, &internal->lockedRect,
                               d3d);
  }
  if (Failed(r)) return r;
  // The volume branch has already filled the outputs from its box; surfaces, bitmaps and cubemaps
  // share lockedRect.
  if (type != kTEXTYPE_Volume || (flags & kTEXFLAG_Surface))
    *bits = internal->lockedRect.bits, *pitch = internal->lockedRect.pitch;
  ++lockCount;
  return kOk;
}

// Does nothing without a successful Lock before it. Pass the same level and face as to Lock, as
// the record does not remember them.
void Texture::Unlock(uint32_t level, uint32_t face) {
  if (lockCount == 0 || !internal) return;
  if (flags & kTEXFLAG_Surface) D3DSurface()->UnlockRect();
  else if (type == kTEXTYPE_Volume) D3DTexture()->UnlockBox(level);
  else D3DTexture()->UnlockRect(type == kTEXTYPE_Cubemap ? face : 0, level);
  --lockCount;
}

uint32_t Texture::GetMemorySize() const {
  uint64_t texels = 0;
  for (uint32_t i = 0; i < levels; ++i) {
    // Volumes halve their slices per level but keep at least one: depth 4 counts 4, 2, 1 and then
    // 1 again.
    const uint32_t slices = type == kTEXTYPE_Volume && (depth >> i) ? depth >> i : 1;
    texels += uint64_t(width >> i) * (height >> i) * slices;
  }
  // The loop summed one face. A cubemap of 256×256 DXT1 with one level has 65536 × 6 texels at 4
  // bits, which is 196608 bytes.
  if (type == kTEXTYPE_Cubemap) texels *= 6;
  return uint32_t(texels * TextureBitsPerTexel(format) / 8);
}

// Empties the record but leaves it alive and reusable, which Load and Shutdown count on. The
// manager must unbind the texture first, while its device object still exists. The handle is kept,
// and clearing flags also drops kTEXFLAG_Placeholder.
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

TextureList::TextureList() { TextureRsMgr::SetTextureList(this); }

TextureList::~TextureList() {
  Shutdown();
  // Another list may have registered itself since, and its registration must survive this one.
  if (TextureRsMgr::GetTextureList() == this) TextureRsMgr::SetTextureList(nullptr);
}

// Returns a record owned by the list, or null when the device refuses. Block formats need edges
// that are multiples of 4: 130×128 in DXT1 is refused before the device is asked, as 130 % 4 is 2.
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

Texture* TextureList::CreateCube(TextureFormat format, uint32_t size, uint32_t levels,
                                 uint32_t flags) {
  if (IsBlockFormat(format) && size % 4) return nullptr;
  auto* t = new (kMem_Texture) Texture(flags, size, size, format, levels, kTEXTYPE_Cubemap, true);
  if (!t->internal) {
    delete t;
    return nullptr;
  }
  m_textures.Add(t);
  return t;
}

// Makes a record without a device object, so a null internal is no failure here; the surface is to
// be supplied through WrapSurface. kTEXFLAG_NoRestore keeps RestoreDeviceObjects from creating one
// in its place.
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

// Takes a texture out of the list. With free the record itself is queued and the caller's pointer
// nulled; without it the caller keeps the record as a placeholder, and its contents are queued
// instead.
void TextureList::Remove(Texture*& texture, bool free) {
  if (!texture) return;
  // A placeholder has already given up its contents and its place in the list, so it can be
  // deleted at once. Without free there is nothing left to do.
  if (texture->flags & kTEXFLAG_Placeholder) {
    if (free) {
      delete texture;
      texture = nullptr;
    }
    return;
  }
  // Removal moves the last record into the gap, so indices into m_textures do not stay valid. A
  // texture that is not in the list is still queued below.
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
  // The fresh record's empty values move into the caller's. Handle and usage are not swapped,
  // because they belong to the record rather than to its contents. A new content field must be
  // added here and in SwapContents.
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

// Deletes what was queued before the previous flush, then moves the newer queue up. A texture
// removed before flush 1 goes from list 0 to list 1 there and is deleted in flush 2.
void TextureList::FlushDeletions() {
  for (Texture* t : m_deletions[1]) delete t;
  m_deletions[1].Clear();
  // Exchanges the two arrays by moves, so the emptied one becomes the next list 0.
  Array<Texture*> older = static_cast<Array<Texture*>&&>(m_deletions[1]);
  m_deletions[1] = static_cast<Array<Texture*>&&>(m_deletions[0]);
  m_deletions[0] = static_cast<Array<Texture*>&&>(older);
}

// Drops the device objects of default-pool textures but keeps their records, whose size, format
// and flags RestoreDeviceObjects needs to build them again.
void TextureList::ReleaseDeviceObjects() {
  for (Texture* t : m_textures)
    if (t->flags & (kTEXFLAG_RenderTarget | kTEXFLAG_Dynamic)) {
      delete t->internal;
      t->internal = nullptr;
    }
}

// Recreates sources first and aliases second: an alias shares its source's device texture and must
// pick up the new one. Records that still have an internal are skipped in the first loop.
void TextureList::RestoreDeviceObjects() {
  for (Texture* t : m_textures)
    if ((t->flags & (kTEXFLAG_RenderTarget | kTEXFLAG_Dynamic)) &&
        !(t->flags & (kTEXFLAG_NoRestore | kTEXFLAG_Alias)) && !t->internal)
      t->CreateDeviceObject();
  // The table maps alias to source. An alias whose source has no device texture at this point is
  // left as it is.
  for (int32_t i = m_aliases.NextIndex(-1); i >= 0; i = m_aliases.NextIndex(i)) {
    auto& entry = m_aliases.EntryAt(uint32_t(i));
    if (pgpu::Texture* source = entry.value->D3DTexture())
      entry.key->WrapD3DTexture(source, TextureType(entry.value->type), entry.key->flags);
  }
}

void TextureList::Shutdown() {
  // Two flushes are needed to empty both queues, since the first one deletes list 1 and just moves
  // list 0 up.
  for (int pass = 0; pass < 2; ++pass) FlushDeletions();
  for (Texture* t : m_textures) {
    // A resource instance still owns this record and frees it later: only its
    // contents go with the device.
    if (t->handle != Texture::kNoHandle) {
      t->Release();
      // Release cleared the flags, so the mark is set after it. A later Remove with free then
      // deletes the record directly instead of queueing it.
      t->flags = kTEXFLAG_Placeholder;
      continue;
    }
    delete t;
  }
  m_textures.Free();
  m_aliases.Clear();
  for (Array<Texture*>& d : m_deletions) d.Free();
}

namespace {

constexpr uint32_t kPlainTag = 0x54787472;      // "rtxT"
constexpr uint32_t kExtensionTag = 0x5253415f;  // "_ASR"
constexpr uint32_t kPlainHeaderSize = 36;
constexpr uint32_t kExtensionSize = 32;
// Three colour channels of nine 4-byte floats: 3 × 36 = 108. With the 36-byte plain header and the
// 32-byte extension, a full header takes 176 bytes.
constexpr uint32_t kCoefficientsSize = 108;
constexpr uint32_t kMaxEdge = 16384;

// Reads a little-endian word byte by byte, so p needs no alignment.
uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends the value 36 as 24 00 00 00, or as 00 00 00 24 when bigEndian is set. Load reads
// little-endian words, so it takes back just the former.
void PutWord(Array<uint8_t>* out, uint32_t v, bool bigEndian) {
  if (bigEndian) v = __builtin_bswap32(v);
  for (int k = 0; k < 4; ++k) out->Add(uint8_t(v >> (8 * k)));
}

const char* PoolText(Pool pool) {
  return pool == kPool_Default ? "default" : pool == kPool_SystemMem ? "system memory" : "managed";
}

// Rows of one surface: texel rows, or rows of 4×4 blocks.
uint32_t RowCount(uint32_t format, uint32_t height) {
  // Partial blocks count as whole ones: a height of 10 gives (10 + 3) / 4 = 3 block rows.
  return IsBlockFormat(format) ? (height + 3) / 4 : height;
}

// An edge never falls below 1: in a 256×16 texture, level 5 is 8×1, not 8×0.
uint32_t MipEdge(uint32_t edge, uint32_t level) { return edge >> level ? edge >> level : 1; }

// Copies one surface between tightly packed bytes and a locked pitch.
void CopySurface(uint8_t* locked, int32_t pitch, const uint8_t* packed, uint32_t format, uint32_t w,
                 uint32_t h, bool toLocked) {
  // Copies row by row because the pitch may exceed the row's own bytes; that padding is not
  // touched. With toLocked false the packed side is written despite its const, so it must point to
  // writable memory, as in Save.
  const size_t row = RowBytes(format, w);
  for (uint32_t r = 0, rows = RowCount(format, h); r < rows; ++r) {
    uint8_t* at = locked + size_t(r) * size_t(pitch);
    if (toLocked) memcpy(at, packed + r * row, row);
    else memcpy(const_cast<uint8_t*>(packed) + r * row, at, row);
  }
}

}  // namespace

// Fills the record from a header and a data stream. Everything is validated, and the device
// texture created, before the record is touched, so a false return leaves the earlier contents in
// place. The header's format is range-checked, but the texture takes the image's.
bool Texture::Load(const void* headerBytes, size_t headerSize, const void* dataBytes,
                   size_t dataSize, const char* name) {
  const auto* h = static_cast<const uint8_t*>(headerBytes);
  const auto* d = static_cast<const uint8_t*>(dataBytes);
  String why;
  auto fail = [&](const String& reason) {
    LOG_ERROR(kLogCh_Render, "Texture \"%s\": %s", name ? name : "", reason.CStr());
    return false;
  };
  if (headerSize < kPlainHeaderSize)
    return fail(String::Formatted("header of %zu bytes is shorter than 36", headerSize));
  const uint32_t version = Word(h), hType = Word(h + 4), hFormat = Word(h + 8),
                 hFlags = Word(h + 12), hWidth = Word(h + 16), hHeight = Word(h + 20),
                 hDepth = Word(h + 24), hLevels = Word(h + 28), tag = Word(h + 32);
  if (version != 0) return fail(String::Formatted("version %u is not 0", version));
  if (hType > kTEXTYPE_Volume) return fail(String::Formatted("type %u is above 2", hType));
  if (hFormat >= kTEXFMT_Count) return fail(String::Formatted("format %u is above 32", hFormat));
  if (hWidth == 0 || hWidth > kMaxEdge || hHeight == 0 || hHeight > kMaxEdge || hDepth > kMaxEdge ||
      (hType == kTEXTYPE_Volume && hDepth == 0))
    return fail(
        String::Formatted("size %u x %u x %u is outside 1 to 16384", hWidth, hHeight, hDepth));
  if (tag != kPlainTag && tag != kExtensionTag)
    return fail(String::Formatted("tag 0x%08X is unknown", tag));
  const uint8_t* extensionBytes = nullptr;
  if (tag == kExtensionTag) {
    // Tested before any extension byte is read: the tag promises 32 bytes of extension plus 108 of
    // coefficients behind the first 36.
    if (headerSize < kPlainHeaderSize + kExtensionSize + kCoefficientsSize)
      return fail(String::Formatted("header of %zu bytes is too short for its extension (176)",
                                    headerSize));
    extensionBytes = h + kPlainHeaderSize;
  }
  // Must precede the size test below, where dataSize - 4 would wrap around for a shorter stream.
  if (dataSize < 4)
    return fail(String::Formatted("data stream of %zu bytes has no image size", dataSize));
  const uint32_t n = Word(d);
  if (n > dataSize - 4)
    return fail(
        String::Formatted("image size %u is past the data stream's %zu bytes", n, dataSize - 4));
  DdsImage image;
  if (!ReadDdsImage(d + 4, n, &image, &why)) return fail(why);
  if (image.type != hType)
    return fail(String::Formatted("type %u is not the image's %u", hType, uint32_t(image.type)));
  if (image.width != hWidth || image.height != hHeight || image.depth != hDepth)
    return fail(String::Formatted("size %u x %u x %u is not the image's %u x %u x %u", hWidth,
                                  hHeight, hDepth, image.width, image.height, image.depth));
  // The header may ask for fewer levels than the image has. With 9 in the image, 4 gives 4, while
  // 0 gives 9, and 12 also gives 9 with a warning.
  uint32_t useLevels = image.levels;
  if (hLevels > image.levels)
    LOG_WARN(kLogCh_Render, "Texture \"%s\": %u levels asked, the image holds %u", name ? name : "",
             hLevels, image.levels);
  else if (hLevels != 0) useLevels = hLevels;

  Device* device = TheDevice();
  if (!device) return fail(String("no graphics device"));
  const Format d3dFormat = TextureFormatToD3D(image.format);
  pgpu::Texture* t = nullptr;
  Result r;
  if (image.type == kTEXTYPE_Cubemap)
    r = device->CreateCubeTexture(image.width, useLevels, 0, d3dFormat, kPool_Managed, &t);
  else if (image.type == kTEXTYPE_Volume)
    r = device->CreateVolumeTexture(image.width, image.height, image.depth, useLevels, 0, d3dFormat,
                                    kPool_Managed, &t);
  else
    r = device->CreateTexture(image.width, image.height, useLevels, 0, d3dFormat, kPool_Managed,
                              &t);
  if (Failed(r) || !t)
    return fail(
        String::Formatted("device refused a %u x %u x %u texture of %u levels, format "
                          "%u, %s pool: 0x%08X",
                          image.width, image.height, image.depth, useLevels, uint32_t(image.format),
                          PoolText(kPool_Managed), uint32_t(r)));
  for (uint32_t face = 0; face < image.faces; ++face)
    for (uint32_t level = 0; level < useLevels; ++level) {
      const uint8_t* src = image.data + image.SurfaceOffset(face, level);
      const uint32_t w = MipEdge(image.width, level), ht = MipEdge(image.height, level);
      if (image.type == kTEXTYPE_Volume) {
        pgpu::LockedBox box{};
        if (Failed(t->LockBox(level, &box, 0))) continue;
        // Slices lie back to back in the image but slicePitch apart in the locked box, so source
        // and target advance by different steps.
        const size_t slice = ImageBytes(image.format, w, ht);
        for (uint32_t z = 0, slices = MipEdge(image.depth, level); z < slices; ++z)
          CopySurface(static_cast<uint8_t*>(box.bits) + size_t(z) * size_t(box.slicePitch),
                      box.rowPitch, src + z * slice, image.format, w, ht, true);
        t->UnlockBox(level);
      } else {
        pgpu::LockedRect rect{};
        if (Failed(t->LockRect(face, level, &rect, 0))) continue;
        CopySurface(static_cast<uint8_t*>(rect.bits), rect.pitch, src, image.format, w, ht, true);
        t->UnlockRect(face, level);
      }
    }
  // The record changes only now that everything was accepted.
  Release();
  format = uint8_t(image.format);
  flags = hFlags;  // the internal record takes its sRGB and target flags from these
  // Adds its own reference, hence the Release that follows. The zero flags also make it take the
  // format from the device texture.
  WrapD3DTexture(t, TextureType(image.type), 0);
  t->Release();
  // Keeping sRGB lets a saved texture munge back as what it was.
  flags = hFlags & kTEXFLAG_SRGB;
  if (extensionBytes) {
    bool any = false;
    for (uint32_t k = 0; k < kExtensionSize; ++k) any = any || extensionBytes[k];
    // An extension of zero bytes is not stored, and Save writes zeros for a missing one, so
    // nothing is lost. The coefficients are kept whenever the extension tag is present.
    if (any) {
      extension = MemoryManager::Instance().Alloc(kExtensionSize, 16, kMem_Texture);
      memcpy(extension, extensionBytes, kExtensionSize);
    }
    sh = new (kMem_Texture) SHEnvironment();
    const uint8_t* c = extensionBytes + kExtensionSize;
    for (int k = 0; k < SHEnvironment::kCoefficients; ++k) {
      // Channels are stored one after another, 36 bytes apart, so coefficient 2 of green sits at
      // 36 + 8 = 44. The words are copied as bits, not converted, to become floats.
      uint32_t words[3] = {Word(c + 4 * k), Word(c + 36 + 4 * k), Word(c + 72 + 4 * k)};
      memcpy(&sh->red[k], &words[0], 4);
      memcpy(&sh->green[k], &words[1], 4);
      memcpy(&sh->blue[k], &words[2], 4);
    }
  }
  return true;
}

// Appends to both arrays without clearing them, so the caller passes empty ones to get a stream
// that Load accepts. The texture must not be a surface and must have its device object.
bool Texture::Save(Array<uint8_t>* header, Array<uint8_t>* data, bool bigEndian) const {
  pgpu::Texture* t = D3DTexture();
  if (!t) {
    LOG_ERROR(kLogCh_Render, "A texture without a device texture cannot be saved");
    return false;
  }
  // The first eight header words in the order Load reads them, with version 0 in front; the tag
  // follows as the ninth.
  const uint32_t words[8] = {0, type, format, flags, width, height, depth, levels};
  for (uint32_t w : words) PutWord(header, w, bigEndian);
  // Either part alone forces the long header, since the tag covers both. The absent part is
  // written as a zero block or a default SHEnvironment.
  if (extension || sh) {
    PutWord(header, kExtensionTag, bigEndian);
    uint32_t block[8] = {};
    if (extension) memcpy(block, extension, sizeof block);
    for (uint32_t w : block) PutWord(header, w, bigEndian);
    SHEnvironment zero;
    const SHEnvironment& c = sh ? *sh : zero;
    for (const float* channel : {c.red, c.green, c.blue})
      for (int k = 0; k < SHEnvironment::kCoefficients; ++k) {
        uint32_t w;
        memcpy(&w, &channel[k], 4);
        PutWord(header, w, bigEndian);
      }
  } else {
    PutWord(header, kPlainTag, bigEndian);
  }
  DdsImage image;
  image.type = TextureType(type);
  image.format = TextureFormat(format);
  image.width = width;
  image.height = height;
  image.depth = type == kTEXTYPE_Volume ? depth : 0;
  image.levels = levels;
  image.faces = type == kTEXTYPE_Cubemap ? 6 : 1;
  const size_t total = image.TotalSize();
  // The limit is 64 MiB of pixels, 67108864 bytes, tested before the buffer is allocated and
  // before the 32-bit Resize.
  if (total >= (size_t(1) << 26)) {
    LOG_ERROR(kLogCh_Render, "Texture of %zu bytes is too large to save", total);
    return false;
  }
  Array<uint8_t> pixels(kMem_Texture);
  pixels.Resize(uint32_t(total));
  for (uint32_t face = 0; face < image.faces; ++face)
    for (uint32_t level = 0; level < image.levels; ++level) {
      uint8_t* dst = pixels.Data() + image.SurfaceOffset(face, level);
      const uint32_t w = MipEdge(image.width, level), ht = MipEdge(image.height, level);
      if (image.type == kTEXTYPE_Volume) {
        pgpu::LockedBox box{};
        if (Failed(t->LockBox(level, &box, kLock_ReadOnly))) continue;
        const size_t slice = ImageBytes(image.format, w, ht);
        for (uint32_t z = 0, slices = MipEdge(image.depth, level); z < slices; ++z)
          CopySurface(static_cast<uint8_t*>(box.bits) + size_t(z) * size_t(box.slicePitch),
                      box.rowPitch, dst + z * slice, image.format, w, ht, false);
        t->UnlockBox(level);
      } else {
        pgpu::LockedRect rect{};
        if (Failed(t->LockRect(face, level, &rect, kLock_ReadOnly))) continue;
        CopySurface(static_cast<uint8_t*>(rect.bits), rect.pitch, dst, image.format, w, ht, false);
        t->UnlockRect(face, level);
      }
    }
  // The image merely points at the pixels, so the buffer has to live until WriteDdsImage returns.
  image.data = pixels.Data();
  Array<uint8_t> dds(kMem_Texture);
  String why;
  if (!WriteDdsImage(image, &dds, &why)) {
    LOG_ERROR(kLogCh_Render, "Texture not saved: %s", why.CStr());
    return false;
  }
  // The length prefix that Load checks against the rest of the data stream. It follows bigEndian,
  // while the DDS bytes behind it are copied unchanged.
  PutWord(data, dds.Count(), bigEndian);
  for (uint8_t b : dds) data->Add(b);
  return true;
}

// Makes a second record for the source's device texture, with its own reference to it. Null when
// the source is null, has no device object or is a surface.
Texture* TextureList::CreateAlias(Texture* source, uint32_t aliasFlags) {
  pgpu::Texture* object = source ? source->D3DTexture() : nullptr;
  if (!object) return nullptr;
  auto* t = new (kMem_RenderTarget)
      Texture(aliasFlags | kTEXFLAG_Alias, 0, 0, kTEXFMT_8888, 0, kTEXTYPE_Bitmap, false);
  t->WrapD3DTexture(object, TextureType(source->type), aliasFlags | kTEXFLAG_Alias);
  m_textures.Add(t);
  // RestoreDeviceObjects uses this entry to rebind the alias; Remove erases it because of
  // kTEXFLAG_Alias, which is therefore set above whatever the caller passes.
  m_aliases.Insert(t, source);
  return t;
}

Texture* TextureList::AliasSource(Texture* alias) const {
  auto* entry = const_cast<HashTable<Texture*, Texture*>&>(m_aliases).Find(alias);
  return entry ? entry->value : nullptr;
}

// The record joins the list after a successful load, so on failure it can be deleted directly
// without going through Remove.
Texture* TextureList::LoadTexture(const void* header, size_t headerSize, const void* data,
                                  size_t dataSize, const char* name) {
  auto* t = new (kMem_Texture) Texture(0, 0, 0, kTEXFMT_8888, 0, kTEXTYPE_Bitmap, false);
  if (!t->Load(header, headerSize, data, dataSize, name)) {
    delete t;
    return nullptr;
  }
  m_textures.Add(t);
  return t;
}

// Exchanges what two records show while each keeps its address, handle and usage, so holders of
// either pointer see the other's contents. Null arguments or the same record twice do nothing.
void TextureList::SwapContents(Texture* a, Texture* b) {
  if (!a || !b || a == b) return;
  if (g_graphicsManager) {
    g_graphicsManager->UnbindTexture(a);
    g_graphicsManager->UnbindTexture(b);
  }
  // Must be read before the swap, which exchanges the flags too.
  const bool aPlaceholder = a->flags & kTEXFLAG_Placeholder;
  const bool bPlaceholder = b->flags & kTEXFLAG_Placeholder;
  auto swapField = [](auto& x, auto& y) {
    auto keep = x;
    x = y;
    y = keep;
  };
  swapField(a->internal, b->internal);
  swapField(a->flags, b->flags);
  swapField(a->width, b->width);
  swapField(a->height, b->height);
  swapField(a->depth, b->depth);
  swapField(a->levels, b->levels);
  swapField(a->type, b->type);
  swapField(a->format, b->format);
  swapField(a->lockCount, b->lockCount);
  swapField(a->extension, b->extension);
  swapField(a->sh, b->sh);
  // The list holds records with real contents: follow the contents.
  if (aPlaceholder != bPlaceholder) {
    // If a was the placeholder, it now has the contents and b is empty, so the slot that held b
    // gets a. Without this the list would own an empty record and lose the real one. When both
    // were real or both empty, the list needs no change.
    Texture* nowReal = aPlaceholder ? a : b;
    Texture* nowEmpty = aPlaceholder ? b : a;
    const int index = m_textures.Find(nowEmpty);
    if (index >= 0) m_textures[uint32_t(index)] = nowReal;
  }
}
