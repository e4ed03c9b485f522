#pragma once
// DDS images with the classic 124-byte header: reading one into a description of
// its surfaces (2D, cube, volume) and writing one from such a description. Only the
// formats the texture records can hold are accepted. Pure byte work: any thread.
#include <cstddef>
#include <cstdint>

#include "core/String.h"
#include "gfx/TextureFormat.h"

struct DdsImage {
  TextureType type = kTEXTYPE_Bitmap;
  TextureFormat format = kTEXFMT_8888;
  uint32_t width = 0, height = 0;
  uint32_t depth = 0;  // 0 for 2D and cube images
  uint32_t levels = 0;
  uint32_t faces = 1;  // 6 for cube images
  const uint8_t* data =
      nullptr;  // surfaces: face-major, then level; a volume level holds its slices
  size_t dataSize = 0;

  // Bytes of one level of one face (all slices of a volume level).
  size_t LevelSize(uint32_t level) const;
  // Offset of (face, level) from data.
  size_t SurfaceOffset(uint32_t face, uint32_t level) const;
  // Bytes of every surface.
  size_t TotalSize() const;
};

// Levels of a full mip chain down to 1×1(×1).
uint32_t FullMipChain(uint32_t width, uint32_t height, uint32_t depth);
// Bytes of a width × height image of a format (blocks of 4×4 for block formats).
size_t ImageBytes(uint32_t format, uint32_t width, uint32_t height);
// Row pitch in bytes of one row of texels, or of one row of 4×4 blocks.
size_t RowBytes(uint32_t format, uint32_t width);

// Fills *image from the bytes (which must outlive it). False with *error naming the
// field and value that refused it.
bool ReadDdsImage(const void* bytes, size_t size, DdsImage* image, String* error);
// The DDS file of an image whose data holds TotalSize() bytes. False (with *error)
// for a format no DDS header here can name.
bool WriteDdsImage(const DdsImage& image, Array<uint8_t>* out, String* error);
