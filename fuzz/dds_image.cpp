// Any bytes as a DDS image: a refusal names a reason; an accepted image's surfaces
// lie inside the bytes, and writing it back reads back as the same description.
#include <cstdint>
#include <cstring>

#include "gfx/DdsImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DdsImage image;
  String error;
  if (!ReadDdsImage(data, size, &image, &error)) {
    if (error.Length() == 0) __builtin_trap();
    return 0;
  }
  if (image.data < data || image.data + image.TotalSize() > data + size) __builtin_trap();
  if (image.TotalSize() > (size_t(1) << 22)) return 0;  // keep round trips cheap
  Array<uint8_t> written;
  if (!WriteDdsImage(image, &written, &error)) __builtin_trap();
  DdsImage again;
  if (!ReadDdsImage(written.Data(), written.Count(), &again, &error)) __builtin_trap();
  if (again.format != image.format || again.type != image.type || again.width != image.width ||
      again.height != image.height || again.depth != image.depth || again.levels != image.levels ||
      memcmp(again.data, image.data, image.TotalSize()) != 0)
    __builtin_trap();
  return 0;
}
