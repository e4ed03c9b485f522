#pragma once
// Texture types, formats and record flags, and what each format means to the device
// and to memory accounting; for code that names formats without the records.
#include <cstdint>

#include "platform/gpu/Gpu.h"

enum TextureType : uint8_t { kTEXTYPE_Bitmap = 0, kTEXTYPE_Cubemap = 1, kTEXTYPE_Volume = 2 };

// 32 bits wide: munge parameters hold -1 for "no format".
enum TextureFormat : int32_t {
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

// "kTEXFMT_8888" and the others; "kTEXFMT_Unknown" past the last.
const char* TextureFormatName(TextureFormat format);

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
