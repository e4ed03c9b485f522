/*
 * Keeps one localised line in a few bytes: an owned C string, a flag, a slot number of the shared
 * cue table and a volume as a half float. The reflected attributes go through the getters and
 * setters, which turn this packed form into String, SoundCue and decibels and back. A setter
 * cannot return a failure, so a refused volume is left in a flag of the thread, which the reader
 * takes afterwards.
 */
#include "audio/LineCodeData.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/MemoryManager.h"
#include "core/math/HalfFloat.h"
#include "core/math/Scalar.h"

REFLECT_DEFINE_STRUCT(LineCodeData, "class LineCodeData")

namespace {

// Stays set until TakeRefusedVolume clears it, so a mark nobody took would be charged to the next
// record read on this thread.
thread_local bool g_lineVolumeRefused = false;

Attribute* LineAttributeUnwritten(Attribute* attribute) {
  attribute->SetFlags(attribute->GetFlags() & ~uint32_t(kAF_Persistent));
  return attribute;
}

Attribute* LineAttributeWrittenUnlessDefault(Attribute* attribute) {
  attribute->SetFlags(attribute->GetFlags() | kAF_SkipDefault);
  return attribute;
}

// Null stays null, so a copy of a record without text has none either.
char* CopyLineText(const char* text) {
  if (!text) return nullptr;
  const size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(AllocOrDie(size, 1, kMem_Localization));
  memcpy(copy, text, size);
  return copy;
}

}  // namespace

// Text and LoadIntoMemory are left out of the output at their default; SoundCue and VolumeDB carry
// no such flag. Character, Emotion and WaveFile are declared so that they can be read, but lose
// the persistent flag, so they are not written back.
void LineCodeData::DeclareAttributes(AttributeList& list) {
  using L = LineCodeData;
  LineAttributeWrittenUnlessDefault(
      AddAttribute(list, new (kMem_Attribute)
                             AccessorAttribute<String, L>("Text", &L::GetText, &L::SetText)))
      ->SetDefault(Any(String()));
  LineAttributeWrittenUnlessDefault(
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, L>(
                             "LoadIntoMemory", &L::GetLoadIntoMemory, &L::SetLoadIntoMemory)))
      ->SetDefault(Any(false));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<SoundCue, L>(
                         "SoundCue", &L::GetSoundCue, &L::SetSoundCue));
  AddAttribute(list, new (kMem_Attribute)
                         AccessorAttribute<float, L>("VolumeDB", &L::GetVolumeDB, &L::SetVolumeDB));
  LineAttributeUnwritten(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Name, L>(
                                                "Character", &L::GetDropped, &L::SetDropped)));
  LineAttributeUnwritten(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Name, L>(
                                                "Emotion", &L::GetDropped, &L::SetDropped)));
  LineAttributeUnwritten(AddAttribute(
      list, new (kMem_Attribute)
                AccessorAttribute<String, L>("WaveFile", &L::GetDroppedText, &L::SetDroppedText)));
}

LineCodeData::~LineCodeData() { MemoryManager::Instance().Free(m_text); }

LineCodeData::LineCodeData(const LineCodeData& other)
    : Object(),
      m_text(CopyLineText(other.m_text)),
      m_loadIntoMemory(other.m_loadIntoMemory),
      m_cue(other.m_cue),
      m_volume(other.m_volume) {}

// The new text is copied before the old one is freed. Without the self test the record would free
// and replace its own text for nothing.
LineCodeData& LineCodeData::operator=(const LineCodeData& other) {
  if (this == &other) return *this;
  char* text = CopyLineText(other.m_text);
  MemoryManager::Instance().Free(m_text);
  m_text = text;
  m_loadIntoMemory = other.m_loadIntoMemory;
  m_cue = other.m_cue;
  m_volume = other.m_volume;
  return *this;
}

// Only the text changes hands: the source is left with null, so its destructor does not free the
// string a second time, and it keeps its flag, cue and volume.
LineCodeData::LineCodeData(LineCodeData&& other) noexcept
    : Object(),
      m_text(std::exchange(other.m_text, nullptr)),
      m_loadIntoMemory(other.m_loadIntoMemory),
      m_cue(other.m_cue),
      m_volume(other.m_volume) {}

LineCodeData& LineCodeData::operator=(LineCodeData&& other) noexcept {
  if (this == &other) return *this;
  MemoryManager::Instance().Free(m_text);
  m_text = std::exchange(other.m_text, nullptr);
  m_loadIntoMemory = other.m_loadIntoMemory;
  m_cue = other.m_cue;
  m_volume = other.m_volume;
  return *this;
}

String LineCodeData::GetText() const { return String(m_text ? m_text : ""); }

void LineCodeData::SetText(const String& text) {
  MemoryManager::Instance().Free(m_text);
  m_text = text.IsEmpty() ? nullptr : CopyLineText(text.CStr());
}

// The record holds just the index, so after LineCueTable::Clear this gives the empty cue until the
// slot is filled again, perhaps by another cue.
SoundCue LineCodeData::GetSoundCue() const { return LineCueTable::Get(m_cue); }

void LineCodeData::SetSoundCue(const SoundCue& cue) { m_cue = uint8_t(LineCueTable::Intern(cue)); }

float LineCodeData::GetGain() const { return HalfToFloat(m_volume); }

float LineCodeData::GetVolumeDB() const { return GainToDecibels(HalfToFloat(m_volume)); }

// The decibels are stored as a linear gain: 0 dB is 1.0, the half 0x3C00 that a new record starts
// with. Rounding to a half means GetVolumeDB may differ slightly from what was set.
void LineCodeData::SetVolumeDB(float decibels) {
  if (!std::isfinite(decibels)) {
    g_lineVolumeRefused = true;
    return;
  }
  const float gain = DecibelsToGain(decibels);
  // FloatToHalf takes the bit pattern of the float, not its value; a plain conversion to an
  // integer would turn a gain of 0.5 into 0.
  uint32_t bits;
  memcpy(&bits, &gain, 4);
  m_volume = FloatToHalf(bits);
}

bool LineCodeData::TakeRefusedVolume() { return std::exchange(g_lineVolumeRefused, false); }
