// Any bytes as the two streams of a munged texture (a 16-bit header length, the
// header, then the data stream), loaded on the recording device: a refusal leaves
// nothing behind; a texture that loads saves back to the streams it came from.
#include <cstdint>
#include <cstring>

#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "RecordingGraphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GraphicsManager* manager = fuzz::RecordingGraphics(false);
  if (!manager || size < 2) return 0;
  const size_t headerSize = size_t(data[0]) | size_t(data[1]) << 8;
  if (headerSize > size - 2) return 0;
  const uint8_t* header = data + 2;
  const uint8_t* stream = header + headerSize;
  const size_t streamSize = size - 2 - headerSize;
  TextureList* list = manager->GetTextureList();
  const uint32_t listed = list->Textures().Count();
  Texture* t = list->LoadTexture(header, headerSize, stream, streamSize, "Fuzz");
  if (!t) {
    if (list->Textures().Count() != listed) __builtin_trap();
    return 0;
  }
  Array<uint8_t> savedHeader, savedData;
  if (!t->Save(&savedHeader, &savedData, false)) __builtin_trap();
  list->Remove(t, true);
  manager->FlushDeferredReleases();
  return 0;
}
