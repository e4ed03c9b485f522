// Any bytes as a TrueType face through font creation on the recording device, with
// the height taken from the first byte: a refusal leaves no font behind; a font that
// is made lays out and draws every byte value, and goes again with the others.
#include <cstdint>
#include <cstring>

#include "gfx/FontManager.h"
#include "gfx/GraphicsManager.h"
#include "RecordingGraphics.h"

namespace {

GraphicsManager* Setup() {
  GraphicsManager* manager = fuzz::RecordingGraphics();
  if (manager) manager->CreateFontManager();
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GraphicsManager* manager = Setup();
  if (!manager || size < 1) return 0;
  FontManager* fonts = manager->GetFontManager();
  const int height = 1 + data[0] % 48;
  Font* font = fonts->CreateFontFromMemory(data + 1, size - 1, "Fuzz", height);
  if (!font) {
    if (fonts->FontCount() != 0) __builtin_trap();
    return 0;
  }
  char all[256];
  for (int i = 0; i < 255; ++i) all[i] = char(i + 1);
  all[255] = 0;
  font->DrawText(0, 0, 0xFFFFFFFF, all);
  fonts->Flush(nullptr);
  fonts->DestroyFonts();
  manager->FlushDeferredReleases();
  return 0;
}
