/*
 * Reads and writes DDS images and computes where each surface lies in their data. Both directions
 * share one table of pixel formats: the reader searches it by the header's fields, the writer by
 * texture format. The size functions build on each other, from a row to an image, a level and a
 * whole face, and the reader uses their total to check that the data is complete. A read image
 * points into the caller's bytes, which must outlive it.
 */
#include "gfx/DdsImage.h"

#include <cstring>

namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kPixelFormatSize = 32;
constexpr uint32_t kMaxEdge = 16384;

enum : uint32_t {
  kDDSD_Caps = 0x1,
  kDDSD_Height = 0x2,
  kDDSD_Width = 0x4,
  kDDSD_Pitch = 0x8,
  kDDSD_PixelFormat = 0x1000,
  kDDSD_MipMapCount = 0x20000,
  kDDSD_LinearSize = 0x80000,
  kDDSD_Depth = 0x800000,
};
enum : uint32_t {
  kDDPF_AlphaPixels = 0x1,
  kDDPF_Alpha = 0x2,
  kDDPF_FourCC = 0x4,
  kDDPF_RGB = 0x40,
  kDDPF_Luminance = 0x20000,
  kDDPF_BumpDuDv = 0x80000,
};
enum : uint32_t { kCaps_Complex = 0x8, kCaps_Texture = 0x1000, kCaps_MipMap = 0x400000 };
enum : uint32_t { kCaps2_Cube = 0x200, kCaps2_AllFaces = 0xFC00, kCaps2_Volume = 0x200000 };

// How each format is named in a pixel-format block: by FourCC (or a format number in
// the FourCC field), or by flags, bit count and masks.
struct PixelFormatRow {
  TextureFormat format;
  uint32_t flags;
  uint32_t fourCC;
  uint32_t bits;
  uint32_t masks[4];  // r, g, b, a
};

// The first character lands in the lowest byte, as Read32 sees it in the file: 'DXT1' gives
// 0x31545844. Going through uint8_t keeps a negative char from spreading its sign bits.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// No two rows share the same key, so the reader's search finds at most one. A new row must differ
// from the others in FourCC, or in kind, bit count or masks.
const PixelFormatRow kPixelFormats[] = {
    {kTEXFMT_8888, kDDPF_RGB | kDDPF_AlphaPixels, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {kTEXFMT_0888, kDDPF_RGB, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}},
    {kTEXFMT_4444, kDDPF_RGB | kDDPF_AlphaPixels, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}},
    {kTEXFMT_1555, kDDPF_RGB | kDDPF_AlphaPixels, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}},
    {kTEXFMT_0555, kDDPF_RGB, 0, 16, {0x7C00, 0x3E0, 0x1F, 0}},
    {kTEXFMT_565, kDDPF_RGB, 0, 16, {0xF800, 0x7E0, 0x1F, 0}},
    {kTEXFMT_A2R10G10B10,
     kDDPF_RGB | kDDPF_AlphaPixels,
     0,
     32,
     {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}},
    {kTEXFMT_A8, kDDPF_Alpha, 0, 8, {0, 0, 0, 0xFF}},
    {kTEXFMT_L8, kDDPF_Luminance, 0, 8, {0xFF, 0, 0, 0}},
    {kTEXFMT_L16, kDDPF_Luminance, 0, 16, {0xFFFF, 0, 0, 0}},
    {kTEXFMT_V16U16, kDDPF_BumpDuDv, 0, 32, {0xFFFF, 0xFFFF0000, 0, 0}},
    {kTEXFMT_DXT1, kDDPF_FourCC, FourCC('D', 'X', 'T', '1'), 0, {}},
    {kTEXFMT_DXT3, kDDPF_FourCC, FourCC('D', 'X', 'T', '3'), 0, {}},
    {kTEXFMT_DXT5, kDDPF_FourCC, FourCC('D', 'X', 'T', '5'), 0, {}},
    {kTEXFMT_A16B16G16R16, kDDPF_FourCC, 36, 0, {}},
    {kTEXFMT_R16F, kDDPF_FourCC, 111, 0, {}},
    {kTEXFMT_G16R16F, kDDPF_FourCC, 112, 0, {}},
    {kTEXFMT_A16B16G16R16F, kDDPF_FourCC, 113, 0, {}},
    {kTEXFMT_R32F, kDDPF_FourCC, 114, 0, {}},
    {kTEXFMT_A32B32G32R32F, kDDPF_FourCC, 116, 0, {}},
};

// Assembled byte by byte, so the result is little-endian on any host and the pointer need not be
// aligned.
uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Write32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// A FourCC as text when it is printable, else as a number.
void DescribeFourCC(uint32_t code, String* out) {
  char text[5];
  bool printable = true;
  for (int k = 0; k < 4; ++k) {
    text[k] = char(code >> (8 * k));
    // The text form is used only if all four bytes lie in 0x20 to 0x7E; a numeric code such as 36
    // is printed as a number.
    printable = printable && text[k] >= 0x20 && text[k] < 0x7F;
  }
  text[4] = 0;
  if (printable) out->Format("'%s'", text);
  else out->Format("%u", code);
}

const PixelFormatRow* RowOf(uint32_t format) {
  for (const PixelFormatRow& r : kPixelFormats)
    if (uint32_t(r.format) == format) return &r;
  return nullptr;
}

uint32_t Shrink(uint32_t edge, uint32_t level) {
  // Shifting a 32-bit value by 32 or more is undefined, hence the guard. An edge stops at 1: 5
  // gives 5, 2, 1, 1 for levels 0 to 3.
  const uint32_t e = level < 32 ? edge >> level : 0;
  return e ? e : 1;
}

}  // namespace

// Counts the levels until the longest edge has shrunk to 1: 256 x 64 x 1 takes eight halvings and
// so has 9 levels.
uint32_t FullMipChain(uint32_t width, uint32_t height, uint32_t depth) {
  uint32_t edge = width > height ? width : height;
  if (depth > edge) edge = depth;
  uint32_t levels = 1;
  while (edge > 1) edge >>= 1, ++levels;
  return levels;
}

// For block formats this is a row of 4 x 4 blocks, not of texels. A block's 16 texels take bits *
// 16 / 8 = bits * 2 bytes, so at 4 bits a width of 10 needs 3 blocks of 8 bytes, 24 in all.
size_t RowBytes(uint32_t format, uint32_t width) {
  if (IsBlockFormat(format)) {
    const size_t blocks = (size_t(width) + 3) / 4;
    return (blocks ? blocks : 1) * (TextureBitsPerTexel(format) * 2);
  }
  // Rounded up to whole bytes, with no further row alignment.
  return (size_t(width) * TextureBitsPerTexel(format) + 7) / 8;
}

size_t ImageBytes(uint32_t format, uint32_t width, uint32_t height) {
  if (IsBlockFormat(format)) {
    const size_t rows = (size_t(height) + 3) / 4;
    return RowBytes(format, width) * (rows ? rows : 1);
  }
  return RowBytes(format, width) * height;
}

// The size of one level of one face; a volume's level includes its slices, whose number halves
// along with the edges.
size_t DdsImage::LevelSize(uint32_t level) const {
  const size_t slices = type == kTEXTYPE_Volume ? Shrink(depth, level) : 1;
  return ImageBytes(format, Shrink(width, level), Shrink(height, level)) * slices;
}

// Faces follow one another, each with its complete mip chain. For a 4 x 4 cube at 32 bits with 3
// levels a chain is 64 + 16 + 4 = 84 bytes, so face 2, level 1 starts at 2 * 84 + 64 = 232.
size_t DdsImage::SurfaceOffset(uint32_t face, uint32_t level) const {
  size_t chain = 0;
  for (uint32_t l = 0; l < levels; ++l) chain += LevelSize(l);
  size_t offset = chain * face;
  for (uint32_t l = 0; l < level; ++l) offset += LevelSize(l);
  return offset;
}

// The offset of the face one past the last equals the size of all the chains.
size_t DdsImage::TotalSize() const { return SurfaceOffset(faces, 0); }

// Checks the header step by step and returns false with a message at the first thing it cannot
// accept. The image is reset at the start and filled along the way, so after a failure its fields
// may be partly set and should not be used.
bool ReadDdsImage(const void* bytes, size_t size, DdsImage* image, String* error) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  *image = DdsImage();
  if (size < 4 + kHeaderSize) {
    error->Format("DDS image of %zu bytes is shorter than its header (128)", size);
    return false;
  }
  if (Read32(p) != kMagic) {
    error->Format("DDS magic 0x%08X is not 0x%08X", Read32(p), kMagic);
    return false;
  }
  // Field offsets below count from behind the magic number, so h + 72 is byte 76 of the file.
  const uint8_t* h = p + 4;
  if (Read32(h) != kHeaderSize) {
    error->Format("DDS header size %u is not 124", Read32(h));
    return false;
  }
  const uint32_t flags = Read32(h + 4);
  const uint32_t height = Read32(h + 8), width = Read32(h + 12);
  const uint32_t depthField = Read32(h + 20);
  const uint32_t mipCount = Read32(h + 24);
  const uint8_t* pf = h + 72;
  if (Read32(pf) != kPixelFormatSize) {
    error->Format("DDS pixel format size %u is not 32", Read32(pf));
    return false;
  }
  const uint32_t pfFlags = Read32(pf + 4), fourCC = Read32(pf + 8), bits = Read32(pf + 12);
  const uint32_t masks[4] = {Read32(pf + 16), Read32(pf + 20), Read32(pf + 24), Read32(pf + 28)};
  const uint32_t caps2 = Read32(h + 108);
  size_t offset = 4 + kHeaderSize;

  const PixelFormatRow* found = nullptr;
  if (pfFlags & kDDPF_FourCC) {
    if (fourCC == FourCC('D', 'X', '1', '0')) {
      // The extra header begins right behind the 128 bytes and may be cut off, so its format
      // number is read only when its 20 bytes are there; it serves the message alone.
      const uint32_t dxgi = size >= offset + 20 ? Read32(p + offset) : 0;
      error->Format("DDS image with a DX10 header (DXGI format %u) is not supported", dxgi);
      return false;
    }
    for (const PixelFormatRow& r : kPixelFormats)
      if ((r.flags & kDDPF_FourCC) && r.fourCC == fourCC) found = &r;
    if (!found) {
      String name;
      DescribeFourCC(fourCC, &name);
      error->Format("DDS FourCC %s is not supported", name.CStr());
      return false;
    }
  } else {
    const uint32_t kinds = kDDPF_RGB | kDDPF_Alpha | kDDPF_Luminance | kDDPF_BumpDuDv;
    for (const PixelFormatRow& r : kPixelFormats) {
      if (r.flags & kDDPF_FourCC) continue;
      const bool alpha = (pfFlags & kDDPF_AlphaPixels) != 0;
      const bool rowAlpha = (r.flags & kDDPF_AlphaPixels) != 0;
      if ((r.flags & kinds) != (pfFlags & kinds) || r.bits != bits) continue;
      // The alpha flag has to agree only for RGB rows; for the other kinds the mask comparison
      // below decides.
      if ((r.flags & kDDPF_RGB) && alpha != rowAlpha) continue;
      // RGB files without the alpha flag may still carry an alpha mask. It is ignored, so 32 bits
      // with 0xFF000000 in that field matches the 0888 row.
      const uint32_t alphaMask = (r.flags & kDDPF_RGB) && !alpha ? 0 : masks[3];
      if (r.masks[0] == masks[0] && r.masks[1] == masks[1] && r.masks[2] == masks[2] &&
          r.masks[3] == alphaMask)
        found = &r;
    }
    if (!found) {
      error->Format(
          "DDS pixel format is not supported: flags 0x%X, %u bits, masks 0x%X 0x%X 0x%X 0x%X",
          pfFlags, bits, masks[0], masks[1], masks[2], masks[3]);
      return false;
    }
  }
  image->format = found->format;

  if (width == 0 || height == 0 || width > kMaxEdge || height > kMaxEdge) {
    error->Format("DDS size %u x %u is outside 1 to 16384", width, height);
    return false;
  }
  image->width = width;
  image->height = height;
  if (caps2 & kCaps2_Cube) {
    if ((caps2 & kCaps2_AllFaces) != kCaps2_AllFaces) {
      uint32_t faces = 0;
      // Walks the six face bits 0x400 to 0x8000 to give the message its count.
      for (uint32_t bit = 0x400; bit <= 0x8000; bit <<= 1) faces += (caps2 & bit) ? 1 : 0;
      error->Format("DDS cube map with %u faces (caps2 0x%X) needs all six", faces, caps2);
      return false;
    }
    if (width != height) {
      error->Format("DDS cube map of %u x %u is not square", width, height);
      return false;
    }
    image->type = kTEXTYPE_Cubemap;
    image->faces = 6;
  } else if (caps2 & kCaps2_Volume) {
    if (!(flags & kDDSD_Depth) || depthField == 0 || depthField > kMaxEdge) {
      error->Format("DDS volume of depth %u is outside 1 to 16384", depthField);
      return false;
    }
    image->type = kTEXTYPE_Volume;
    image->depth = depthField;
  }
  if (IsBlockFormat(image->format) && image->type == kTEXTYPE_Volume) {
    error->Format("DDS volume in block format %u is not supported", uint32_t(image->format));
    return false;
  }
  const uint32_t chain = FullMipChain(width, height, image->depth);
  // The count is used only when its flag is set and it is not 0; otherwise the image has one
  // level.
  const uint32_t levels = (flags & kDDSD_MipMapCount) && mipCount ? mipCount : 1;
  // Besides refusing impossible chains (10 levels for 256 x 64, which has 9), this bounds the
  // loops in SurfaceOffset.
  if (levels > chain) {
    error->Format("DDS mip count %u is more than the %u levels of a %u x %u chain", levels, chain,
                  width, height);
    return false;
  }
  image->levels = levels;
  // TotalSize reads the format, type, edges, faces and levels, so it can be called only once they
  // are all set.
  const size_t need = image->TotalSize();
  // The subtraction cannot wrap, because the size was checked against the header at the start.
  // Surplus bytes at the end are accepted and left out of dataSize.
  if (size - offset < need) {
    error->Format("DDS image data has %zu bytes where its levels need %zu", size - offset, need);
    return false;
  }
  image->data = p + offset;
  image->dataSize = need;
  return true;
}

// Writes header and data into `out`, which is left untouched when the call fails. image.data must
// hold TotalSize bytes in the order SurfaceOffset describes.
bool WriteDdsImage(const DdsImage& image, Array<uint8_t>* out, String* error) {
  const PixelFormatRow* row = RowOf(image.format);
  if (!row) {
    error->Format("format %u has no DDS pixel format", uint32_t(image.format));
    return false;
  }
  const size_t dataSize = image.TotalSize();
  const size_t total = 4 + kHeaderSize + dataSize;
  // The whole file must stay below 67108864 bytes, which also keeps the 32-bit casts below exact.
  if (total >= (size_t(1) << 26)) {
    error->Format("DDS image of %zu bytes is too large to write", total);
    return false;
  }
  out->Resize(uint32_t(total));
  uint8_t* p = out->Data();
  // Fields not written below, such as the reserved ones, thus read as 0.
  memset(p, 0, 4 + kHeaderSize);
  Write32(p, kMagic);
  uint8_t* h = p + 4;
  const bool block = IsBlockFormat(image.format);
  uint32_t flags = kDDSD_Caps | kDDSD_Height | kDDSD_Width | kDDSD_PixelFormat | kDDSD_MipMapCount |
                   (block ? kDDSD_LinearSize : kDDSD_Pitch);
  if (image.type == kTEXTYPE_Volume) flags |= kDDSD_Depth;
  Write32(h, kHeaderSize);
  Write32(h + 4, flags);
  Write32(h + 8, image.height);
  Write32(h + 12, image.width);
  // The flags chosen above tell which meaning this field has: the bytes of the top level for block
  // formats, of one row otherwise. A 256 x 256 image gives 32768 at 4 bits in blocks, and 1024 at
  // plain 32 bits.
  Write32(h + 16, uint32_t(block ? ImageBytes(image.format, image.width, image.height)
                                 : RowBytes(image.format, image.width)));
  Write32(h + 20, image.type == kTEXTYPE_Volume ? image.depth : 0);
  Write32(h + 24, image.levels);
  uint8_t* pf = h + 72;
  Write32(pf, kPixelFormatSize);
  Write32(pf + 4, row->flags);
  Write32(pf + 8, row->fourCC);
  Write32(pf + 12, row->bits);
  for (int k = 0; k < 4; ++k) Write32(pf + 16 + 4 * k, row->masks[k]);
  uint32_t caps = kCaps_Texture;
  if (image.levels > 1) caps |= kCaps_Complex | kCaps_MipMap;
  uint32_t caps2 = 0;
  if (image.type == kTEXTYPE_Cubemap) {
    caps |= kCaps_Complex;
    caps2 = kCaps2_Cube | kCaps2_AllFaces;
  } else if (image.type == kTEXTYPE_Volume) {
    caps |= kCaps_Complex;
    caps2 = kCaps2_Volume;
  }
  Write32(h + 104, caps);
  Write32(h + 108, caps2);
  // Skipped for an empty image, as memcpy must not be given a null pointer even for 0 bytes.
  if (dataSize) memcpy(p + 4 + kHeaderSize, image.data, dataSize);
  return true;
}
