#include "audio/LineCodeData.h"

#include <cstring>

#include "core/MemoryManager.h"
#include "core/math/HalfFloat.h"
#include "core/math/Scalar.h"

namespace {

SoundCue* CueTable() {
  static SoundCue table[LineCodeData::kCueTableSize];
  return table;
}

}  // namespace

LineCodeData::~LineCodeData() { MemoryManager::Instance().Free(m_text); }

String LineCodeData::GetText() const { return String(m_text ? m_text : ""); }

void LineCodeData::SetText(const String& text) {
  MemoryManager::Instance().Free(m_text);
  m_text = nullptr;
  if (text.IsEmpty()) return;
  const size_t size = text.Length() + 1;
  m_text = static_cast<char*>(MemoryManager::Instance().Alloc(size, 1, kMem_Localization));
  if (m_text) memcpy(m_text, text.CStr(), size);
}

SoundCue LineCodeData::GetSoundCue() const { return CueTable()[m_cue]; }

void LineCodeData::SetSoundCue(const SoundCue& cue) {
  m_cue = 0;
  if (cue.name.IsEmpty()) return;
  SoundCue* table = CueTable();
  for (int i = 1; i < kCueTableSize; ++i) {
    if (table[i].name == cue.name) {
      m_cue = uint8_t(i);
      return;
    }
    if (table[i].name.IsEmpty()) {
      table[i] = cue;
      m_cue = uint8_t(i);
      return;
    }
  }
}

float LineCodeData::GetVolumeDB() const { return GainToDecibels(HalfToFloat(m_volume)); }

void LineCodeData::SetVolumeDB(float decibels) {
  const float gain = DecibelsToGain(decibels);
  uint32_t bits;
  memcpy(&bits, &gain, 4);
  m_volume = FloatToHalf(bits);
}

const SoundCue& LineCodeData::CueAt(int index) { return CueTable()[index]; }

void LineCodeData::ClearCueTable() {
  for (int i = 0; i < kCueTableSize; ++i) CueTable()[i] = SoundCue();
}
