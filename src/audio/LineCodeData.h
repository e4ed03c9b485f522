#pragma once
// LineCodeData: one localised line's playback record: its text, whether its
// sound loads into memory, its sound cue (an index into one process-wide table
// of 64 cues) and its volume (a linear gain kept as a half float). These are the
// accessors its reflected attributes read and write. Main thread only.
#include <cstdint>

#include "audio/SoundManager.h"
#include "core/String.h"

class LineCodeData {
 public:
  // Entry 0 stands for no cue; 1 to 63 fill in order of first use.
  static constexpr int kCueTableSize = 64;

  LineCodeData() = default;
  ~LineCodeData();
  LineCodeData(const LineCodeData&) = delete;
  LineCodeData& operator=(const LineCodeData&) = delete;

  // "" when there is none; an empty text leaves none.
  String GetText() const;
  void SetText(const String& text);
  bool GetLoadIntoMemory() const { return m_loadIntoMemory != 0; }
  void SetLoadIntoMemory(bool load) { m_loadIntoMemory = load ? 1 : 0; }
  // A copy of the table's entry.
  SoundCue GetSoundCue() const;
  // The cue's entry (found, or the first free one); the empty cue, or a cue the
  // full table has no room for, gives entry 0.
  void SetSoundCue(const SoundCue& cue);
  uint8_t GetSoundCueIndex() const { return m_cue; }
  // Decibels from -60 to 0.
  float GetVolumeDB() const;
  void SetVolumeDB(float decibels);

  // The table (tests); entry 0 is never written.
  static const SoundCue& CueAt(int index);
  // Every entry back to the empty name (the program's end).
  static void ClearCueTable();

 private:
  char* m_text = nullptr;
  uint8_t m_loadIntoMemory = 0;
  uint8_t m_cue = 0;
  uint16_t m_volume = 0x3C00;  // 1.0
};
