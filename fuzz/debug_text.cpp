// Any bytes as text drawn in the DejaVu mono face through the sprite on the recording
// device: every byte lays out, long text flushes through the ring, nothing is refused.
#include <cstdint>
#include <string>

#include "core/KQApp.h"
#include "gfx/FontManager.h"
#include "gfx/GraphicsManager.h"
#include "platform/gpu/RecordingDevice.h"

namespace {

pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
KQApp::WindowRecord g_window{nullptr, {0, 0}, nullptr, nullptr, nullptr};

pgpu::System* MakeSystem(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }
void IgnoreFatal(const char*, const char*, int) {}

Font* Setup(FontManager** fonts) {
  g_trace.SetEnabled(false);
  pgpu::SetSystemFactory(&MakeSystem, nullptr);
  GraphicsManager::SetFatalHandler(&IgnoreFatal);
  RegisterGraphicsTypes();
  int w = 64, h = 64;
  GraphicsManager* manager =
      GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &g_window);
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
