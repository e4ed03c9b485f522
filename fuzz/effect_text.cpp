// Any bytes as an effect's text: read, and when accepted its timeline assigned
// through the editing view (sorted), written, read back and deleted. Must end,
// stay inside its buffers and leak nothing.
#include <cstdint>
#include <cstdlib>

#include "core/Log.h"
#include "effects/Effect.h"
#include "effects/EffectsStartup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    InitEffectsGlobals();
    return true;
  }();
  (void)ready;
  if (size > 1 << 16) return 0;
  Effect* effect = ReadEffectText(reinterpret_cast<const char*>(data), uint32_t(size), "fuzz");
  if (!effect) return 0;
  effect->SetTimeline(effect->GetTimeline());
  for (uint32_t i = 1; i < effect->Events().Count(); ++i)
    if (effect->Events()[i]->m_startTime < effect->Events()[i - 1]->m_startTime) abort();
  const String text = WriteEffectText(*effect);
  Effect* back = ReadEffectText(text.CStr(), text.Length(), "fuzz");
  if (!back || back->Events().Count() != effect->Events().Count()) abort();
  delete back;
  delete effect;
  return 0;
}
