// Any bytes as text drawn in the DejaVu mono face through the sprite on the recording
// device: every byte lays out, long text flushes through the ring, nothing is refused.
#include <cstdint>
#include <string>

#include "gfx/FontManager.h"
#include "gfx/GraphicsManager.h"
#include "RecordingGraphics.h"

namespace {

Font* Setup(FontManager** fonts) {
  GraphicsManager* manager = fuzz::RecordingGraphics();
  if (!manager) return nullptr;
  *fonts = manager->CreateFontManager();
  return (*fonts)->CreateFont(kFontStyle_Mono, "MonoFont", 12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FontManager* fonts = nullptr;
  static Font* font = Setup(&fonts);
  if (!font) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const float x = size ? float(int8_t(data[0])) : 0.f;
  font->DrawText(x, 16, 0xFFFFFFFF, text.c_str());
  if (font->TextWidth(text.c_str()) < 0) __builtin_trap();
  fonts->Flush(nullptr);
  return 0;
}
