// The two streams of a munged texture of a given shape, its data bytes counting up:
// what the texture type's reader takes from a pack.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Array.h"
#include "core/String.h"
#include "gfx/DdsImage.h"

namespace test_support {

struct MungedTexture {
  std::vector<uint8_t> header, data;
};

inline void PutWord(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
}

// With `extension`, the header carries the extension tag, an all-zero block and
// 27 coefficients k / 2.
inline MungedTexture MakeMungedTexture(TextureType type, TextureFormat format, uint32_t w,
                                       uint32_t h, uint32_t d, uint32_t levels, uint32_t flags,
                                       bool extension = false) {
  DdsImage image;
  image.type = type;
  image.format = format;
  image.width = w;
  image.height = h;
  image.depth = d;
  image.levels = levels;
  image.faces = type == kTEXTYPE_Cubemap ? 6 : 1;
  std::vector<uint8_t> pixels(image.TotalSize());
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = uint8_t(k * 13 + 5);
  image.data = pixels.data();
  Array<uint8_t> dds;
  String error;
  EXPECT_TRUE(WriteDdsImage(image, &dds, &error)) << error.CStr();
  MungedTexture m;
  for (uint32_t word : {0u, uint32_t(type), uint32_t(format), flags, w, h, d, levels})
    PutWord(&m.header, word);
  if (extension) {
    PutWord(&m.header, 0x5253415f);
    for (int k = 0; k < 8; ++k) PutWord(&m.header, 0);
    for (int k = 0; k < 27; ++k) {
      const float c = float(k) * 0.5f;
      uint32_t word;
      memcpy(&word, &c, 4);
      PutWord(&m.header, word);
    }
  } else {
    PutWord(&m.header, 0x54787472);
  }
  PutWord(&m.data, dds.Count());
  m.data.insert(m.data.end(), dds.Data(), dds.Data() + dds.Count());
  return m;
}

}  // namespace test_support
