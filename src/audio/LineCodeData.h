#pragma once
// LineCodeData: one localised line's record: its text, whether its sound loads
// into memory, its sound cue (a slot of the line cue table) and its volume (a
// linear gain kept as a half float). Its reflected attributes are the text form
// of string tables. A record belongs to one thread at a time.
#include <cstdint>

#include "audio/LineCueTable.h"
#include "core/Name.h"
#include "core/String.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"

class LineCodeData : public Object {
  REFLECT_DECLARE_STRUCT(LineCodeData)

 public:
  LineCodeData() = default;
  ~LineCodeData();
  // Copies own their text.
  LineCodeData(const LineCodeData& other);
  LineCodeData& operator=(const LineCodeData& other);
  LineCodeData(LineCodeData&& other) noexcept;
  LineCodeData& operator=(LineCodeData&& other) noexcept;

  // "" when there is none; an empty text leaves none.
  String GetText() const;
  void SetText(const String& text);
  // The stored text, null for none.
  const char* TextOrNull() const { return m_text; }
  bool GetLoadIntoMemory() const { return m_loadIntoMemory != 0; }
  void SetLoadIntoMemory(bool load) { m_loadIntoMemory = load ? 1 : 0; }
  // A copy of the line cue table's slot.
  SoundCue GetSoundCue() const;
  // The cue's slot; the empty cue, or a cue the full table has no room for,
  // gives slot 0.
  void SetSoundCue(const SoundCue& cue);
  uint8_t GetSoundCueIndex() const { return m_cue; }
  // Decibels from -60 to 0.
  float GetVolumeDB() const;
  // A non-finite value leaves the volume and marks the record refused for the
  // reader on this thread (TakeRefusedVolume).
  void SetVolumeDB(float decibels);
  float GetGain() const;

  // Whether a non-finite VolumeDB was set on this thread since the last call.
  static bool TakeRefusedVolume();

 private:
  // Authoring fields the game has no use for: read and dropped.
  Name GetDropped() const { return Name(); }
  void SetDropped(const Name&) {}
  String GetDroppedText() const { return String(); }
  void SetDroppedText(const String&) {}

  char* m_text = nullptr;
  uint8_t m_loadIntoMemory = 0;
  uint8_t m_cue = 0;
  uint16_t m_volume = 0x3C00;  // 1.0
};
DECLARE_CLASS_SPELLING(LineCodeData, "class LineCodeData");
template <>
struct ValueCodec<LineCodeData> : DefaultsFirstCodec<LineCodeData> {};
