// Any bytes as a texture source: the first byte picks PNG or .texgen and the
// settings (plain 8888, or DXT1/DXT5 with gamma); the rest is the source. A refusal
// names a reason; an accepted source gives streams the texture loader reads back.
#include <cstdint>
#include <string>

#include "TextureSource.h"
#include "gfx/DdsImage.h"
#include "gfx/GraphicsManager.h"

namespace {

struct Setup {
  TextureRsMgr::MungeParams plain, compressed, bumps;
  Setup() {
    RegisterGraphicsTypes();
    compressed.defaults.compressedFormat = kTEXFMT_DXT1;
    compressed.defaults.enableGamma = true;
    compressed.defaults.maxSize = 32;
    TextureRsMgr::Tweak tweak;
    tweak.SetMatchName(String("*_n"));
    tweak.compressedFormat = kTEXFMT_DXT5;
    tweak.maxMips = 2;
    bumps.tweakParams.Add(tweak);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const TextureSourceKind kind = mode & 1 ? TextureSourceKind::kTexgen : TextureSourceKind::kPng;
  const TextureRsMgr::MungeParams& params = (mode >> 1) % 3 == 0   ? setup.plain
                                            : (mode >> 1) % 3 == 1 ? setup.compressed
                                                                   : setup.bumps;
  Array<uint8_t> header, stream;
  std::string error;
  // Small sources only: the work per texel is what a fuzzer should not spend time on.
  if (!MungeTextureSource("fuzz", kind, data + 1, size - 1, "Fuzz/T_n", params, &header, &stream,
                          &error, 128 * 128)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (header.Count() != 36 || stream.Count() < 4) __builtin_trap();
  DdsImage image;
  String why;
  if (!ReadDdsImage(stream.Data() + 4, stream.Count() - 4, &image, &why)) __builtin_trap();
  if (image.levels == 0 || image.width == 0 || image.height == 0) __builtin_trap();
  return 0;
}
