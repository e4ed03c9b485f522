#pragma once
// The sound cues of localised lines: one process-wide table of 64 slots that
// line records point into by index, so a record keeps one byte for its cue.
// Slot 0 means no cue and is never filled. Any thread (one lock): string tables
// are read on loader threads.
#include <cstdint>

#include "audio/SoundCue.h"

class LineCueTable {
 public:
  static constexpr int kSize = 64;

  // 0 for the empty cue; else the slot holding the cue's name, or the first
  // empty slot, which takes a copy of the cue; 0 when all 63 hold other names.
  static int Intern(const SoundCue& cue);
  // A copy of the slot; the empty cue for 0 or an index outside the table.
  static SoundCue Get(int index);
  // Every slot back to the empty cue (the program's end, and tests).
  static void Clear();
};
