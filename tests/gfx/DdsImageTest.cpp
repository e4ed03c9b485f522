// DDS images: every accepted format and shape written and read back, surface
// layout, and each refusal with its message.
#include "gfx/DdsImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Writes v at the offset with its lowest byte first, the order of DDS header fields. 120 at offset
// 4 becomes the bytes 0x78, 0, 0, 0. The vector is not grown, so at + 4 must lie within it.
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// A written image of the description with data bytes 0, 1, 2 ...
std::vector<uint8_t> Written(DdsImage image) {
  std::vector<uint8_t> data(image.TotalSize());
  // The bytes run 1, 8, 15 and so on, wrapping at 256. As 7 is odd, all 256 values appear before
  // the run repeats, so data read from a slightly wrong offset does not match.
  for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 7 + 1);
  // The image is this function's own copy and points at a local vector. That is enough, because
  // the result is built from the bytes written to out.
  image.data = data.data();
  Array<uint8_t> out;
  String error;
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_TRUE(WriteDdsImage(image, &out, &error)) << error.CStr();
  return std::vector<uint8_t>(out.Data(), out.Data() + out.Count());
}

// Describes an image without giving it data; Written supplies that. The face count follows from
// the type: 6 for a cube map and 1 for the others.
DdsImage Shape(TextureType type, TextureFormat format, uint32_t w, uint32_t h, uint32_t d,
               uint32_t levels) {
  DdsImage image;
  image.type = type;
  image.format = format;
  image.width = w;
  image.height = h;
  image.depth = d;
  image.levels = levels;
  image.faces = type == kTEXTYPE_Cubemap ? 6 : 1;
  return image;
}

TEST(DdsTest, EveryFormatAndShapeReadsBackAsWritten) {
  const TextureFormat formats[] = {
      kTEXFMT_8888,    kTEXFMT_0888,          kTEXFMT_4444,         kTEXFMT_1555,
      kTEXFMT_0555,    kTEXFMT_565,           kTEXFMT_A2R10G10B10,  kTEXFMT_A8,
      kTEXFMT_L8,      kTEXFMT_L16,           kTEXFMT_V16U16,       kTEXFMT_DXT1,
      kTEXFMT_DXT3,    kTEXFMT_DXT5,          kTEXFMT_A16B16G16R16, kTEXFMT_R16F,
      kTEXFMT_G16R16F, kTEXFMT_A16B16G16R16F, kTEXFMT_R32F,         kTEXFMT_A32B32G32R32F,
  };
  for (TextureFormat f : formats) {
    for (TextureType type : {kTEXTYPE_Bitmap, kTEXTYPE_Cubemap, kTEXTYPE_Volume}) {
      // Volumes are tried only in formats that are not block compressed.
      if (type == kTEXTYPE_Volume && IsBlockFormat(f)) continue;
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " type " << int(type));
      // The cube is 16x16 since its faces are square; the others are 16x8, and the volume has 4
      // slices. Three levels bring the 16x8 shape down to 4x2, lower than one 4x4 block, so the
      // block formats also cover a partly filled block.
      const DdsImage shape =
          Shape(type, f, 16, type == kTEXTYPE_Cubemap ? 16 : 8, type == kTEXTYPE_Volume ? 4 : 0, 3);
      const std::vector<uint8_t> bytes = Written(shape);
      DdsImage image;
      String error;
      ASSERT_TRUE(ReadDdsImage(bytes.data(), bytes.size(), &image, &error)) << error.CStr();
      EXPECT_EQ(image.format, f);
      EXPECT_EQ(image.type, type);
      EXPECT_EQ(image.width, shape.width);
      EXPECT_EQ(image.height, shape.height);
      EXPECT_EQ(image.depth, shape.depth);
      EXPECT_EQ(image.levels, 3u);
      EXPECT_EQ(image.faces, shape.faces);
      // The pixels start after the 4-byte magic and the 124-byte header. The image points into the
      // caller's bytes and holds no copy, so those bytes must outlive it.
      EXPECT_EQ(image.data, bytes.data() + 128);
      EXPECT_EQ(bytes.size(), 128 + image.TotalSize());
      // Writing what was read gives the same bytes.
      Array<uint8_t> again;
      ASSERT_TRUE(WriteDdsImage(image, &again, &error));
      EXPECT_EQ(std::vector<uint8_t>(again.Data(), again.Data() + again.Count()), bytes);
    }
  }
}

TEST(DdsTest, SurfaceSizesAndOffsets) {
  struct Row {
    const char* name;
    DdsImage shape;
    // The level size covers one face. The offset counts from the start of the pixel data, not of
    // the file, and the total takes in all faces.
    uint32_t face, level;
    size_t levelSize, offset, total;
  } rows[] = {
      // 4 bytes a texel: 16x8, 8x4, 4x2.
      {"2D chain", Shape(kTEXTYPE_Bitmap, kTEXFMT_8888, 16, 8, 0, 3), 0, 2, 32, 512 + 128, 672},
      // DXT1 keeps one 8-byte block for levels under 4x4.
      {"DXT1 tail", Shape(kTEXTYPE_Bitmap, kTEXFMT_DXT1, 8, 8, 0, 4), 0, 3, 8, 32 + 8 + 8, 56},
      {"DXT5 odd", Shape(kTEXTYPE_Bitmap, kTEXFMT_DXT5, 12, 4, 0, 1), 0, 0, 48, 0, 48},
      // Faces hold whole chains: face 2 starts after two chains of 64 + 16 bytes.
      {"cube face", Shape(kTEXTYPE_Cubemap, kTEXFMT_L8, 8, 8, 0, 2), 2, 1, 16, 160 + 64, 480},
      // A volume level holds its slices, which halve too.
      {"volume", Shape(kTEXTYPE_Volume, kTEXFMT_A8, 4, 4, 4, 3), 0, 1, 8, 64, 64 + 8 + 1},
  };
  // In the cube row a face's chain is 8x8 plus 4x4 texels, 80 bytes, so level 1 of face 2 lies at
  // 2 * 80 + 64 = 224 and six faces take 480. In the DXT5 row, 12x4 texels are three blocks of 16
  // bytes. The volume shrinks from 64 texels to 2x2x2 = 8 and then to 1.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.shape.LevelSize(r.level), r.levelSize);
    EXPECT_EQ(r.shape.SurfaceOffset(r.face, r.level), r.offset);
    EXPECT_EQ(r.shape.TotalSize(), r.total);
  }
  // The longest side sets the length of the chain, depth included: 1024 down to 1 is 11 levels,
  // 64x1 gives 7, and 4x4x32 gives 6 because of its depth.
  EXPECT_EQ(FullMipChain(1024, 1024, 0), 11u);
  EXPECT_EQ(FullMipChain(64, 1, 0), 7u);
  EXPECT_EQ(FullMipChain(4, 4, 32), 6u);
  EXPECT_EQ(FullMipChain(1, 1, 0), 1u);
}

TEST(DdsTest, RefusalsNameFieldAndValue) {
  // The first image has 8x8 and 4x4 texels of 4 bytes, 256 + 64 = 320 bytes of data, which the
  // short data row below counts on.
  const std::vector<uint8_t> good = Written(Shape(kTEXTYPE_Bitmap, kTEXFMT_8888, 8, 8, 0, 2));
  // Six faces of four 8-byte blocks make 192 bytes. The row that writes 0x1E00 keeps the cube map
  // bit 0x200 and three face bits, so its message counts 3 faces.
  const std::vector<uint8_t> goodCube = Written(Shape(kTEXTYPE_Cubemap, kTEXFMT_DXT1, 8, 8, 0, 1));
  const std::vector<uint8_t> goodVolume = Written(Shape(kTEXTYPE_Volume, kTEXFMT_L8, 4, 4, 2, 1));
  // Offsets from the file's start: header at 4, pixel format at 76, caps2 at 112.
  struct Row {
    const char* name;
    const std::vector<uint8_t>* base;
    // Spoils a copy of the base image, so that a row's refusal comes from its own change and the
    // rows do not affect each other.
    std::function<void(std::vector<uint8_t>*)> change;
    const char* message;
  } rows[] = {
      {"empty", &good, [](std::vector<uint8_t>* b) { b->clear(); },
       "DDS image of 0 bytes is shorter than its header (128)"},
      {"magic", &good, [](std::vector<uint8_t>* b) { Put32(b, 0, 0x12345678); },
       "DDS magic 0x12345678 is not 0x20534444"},
      {"header size", &good, [](std::vector<uint8_t>* b) { Put32(b, 4, 120); },
       "DDS header size 120 is not 124"},
      {"pixel format size", &good, [](std::vector<uint8_t>* b) { Put32(b, 76, 24); },
       "DDS pixel format size 24 is not 32"},
      {"FourCC", &good,
       [](std::vector<uint8_t>* b) {
         // Flag 4 says that the pixel format is given by the FourCC at offset 84, so both fields
         // have to change together.
         Put32(b, 80, 4);
         Put32(b, 84, 0x32495441);  // "ATI2"
       },
       "DDS FourCC 'ATI2' is not supported"},
      {"numbered FourCC", &good,
       [](std::vector<uint8_t>* b) {
         Put32(b, 80, 4);
         Put32(b, 84, 115);
       },
       "DDS FourCC 115 is not supported"},
      {"DX10", &good,
       [](std::vector<uint8_t>* b) {
         Put32(b, 80, 4);
         Put32(b, 84, 0x30315844);
         // The DX10 header follows the 128 bytes of the plain one and starts with the DXGI format,
         // which the message quotes. Here the write lands on the first pixel bytes.
         Put32(b, 128, 98);
       },
       "DDS image with a DX10 header (DXGI format 98) is not supported"},
      {"masks", &good, [](std::vector<uint8_t>* b) { Put32(b, 92, 0xFF); },
       "DDS pixel format is not supported: flags 0x41, 32 bits, masks 0xFF 0xFF00 0xFF "
       "0xFF000000"},
      {"bit count", &good, [](std::vector<uint8_t>* b) { Put32(b, 88, 24); },
       "DDS pixel format is not supported: flags 0x41, 24 bits"},
      {"width 0", &good, [](std::vector<uint8_t>* b) { Put32(b, 16, 0); },
       "DDS size 0 x 8 is outside 1 to 16384"},
      {"height too large", &good, [](std::vector<uint8_t>* b) { Put32(b, 12, 16385); },
       "DDS size 8 x 16385 is outside 1 to 16384"},
      {"cube without six faces", &goodCube, [](std::vector<uint8_t>* b) { Put32(b, 112, 0x1E00); },
       "DDS cube map with 3 faces (caps2 0x1E00) needs all six"},
      {"volume of depth 0", &goodVolume, [](std::vector<uint8_t>* b) { Put32(b, 24, 0); },
       "DDS volume of depth 0 is outside 1 to 16384"},
      {"levels past the chain", &good, [](std::vector<uint8_t>* b) { Put32(b, 28, 5); },
       "DDS mip count 5 is more than the 4 levels of a 8 x 8 chain"},
      {"short data", &good, [](std::vector<uint8_t>* b) { b->resize(b->size() - 1); },
       "DDS image data has 319 bytes where its levels need 320"},
      {"short cube", &goodCube, [](std::vector<uint8_t>* b) { b->resize(b->size() - 8); },
       "DDS image data has 184 bytes where its levels need 192"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> bytes = *r.base;
    r.change(&bytes);
    DdsImage image;
    String error;
    EXPECT_FALSE(ReadDdsImage(bytes.data(), bytes.size(), &image, &error));
    // rfind with position 0 can match only at the very start, so this tests that the error begins
    // with the expected text. Some rows leave out the tail of the message.
    EXPECT_EQ(std::string(error.CStr()).rfind(r.message, 0), 0u) << error.CStr();
  }
}

TEST(DdsTest, WriterRefusesFormatsWithoutAPixelFormat) {
  for (TextureFormat f : {kTEXFMT_DXN, kTEXFMT_G32R32F, kTEXFMT_D24S8, kTEXFMT_G8R8}) {
    Array<uint8_t> out;
    String error;
    EXPECT_FALSE(WriteDdsImage(Shape(kTEXTYPE_Bitmap, f, 4, 4, 0, 1), &out, &error));
    // The wording is left open, but a refusal must say something.
    EXPECT_STRNE(error.CStr(), "");
  }
}

}  // namespace
