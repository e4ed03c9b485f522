/*
 * Hands out small indices for sound cues and gives the cues back by index, each access under one
 * lock.
 */
#include "audio/LineCueTable.h"

#include <mutex>

namespace {

struct LineCueSlots {
  std::mutex lock;
  SoundCue slots[LineCueTable::kSize];
};

LineCueSlots& CueSlots() {
  static LineCueSlots table;
  return table;
}

}  // namespace

// Slots fill upwards from 1 without gaps, so the first empty one ends the search. Only names are
// compared: a second cue of the same name gets the first one's slot.
int LineCueTable::Intern(const SoundCue& cue) {
  if (cue.name.IsEmpty()) return 0;
  LineCueSlots& t = CueSlots();
  std::lock_guard<std::mutex> guard(t.lock);
  for (int i = 1; i < kSize; ++i) {
    if (t.slots[i].name == cue.name) return i;
    if (t.slots[i].name.IsEmpty()) {
      t.slots[i] = cue;
      return i;
    }
  }
  return 0;
}

SoundCue LineCueTable::Get(int index) {
  if (index <= 0 || index >= kSize) return SoundCue();
  LineCueSlots& t = CueSlots();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.slots[index];
}

void LineCueTable::Clear() {
  LineCueSlots& t = CueSlots();
  std::lock_guard<std::mutex> guard(t.lock);
  for (SoundCue& slot : t.slots) slot = SoundCue();
}
