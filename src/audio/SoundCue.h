#pragma once
// A cue: the name of a sound event, resolved against the audio manager's cue
// table on first use. A value type; main thread.
#include <cstdint>

#include "core/Name.h"

// A sound event by name, its index in the cue table cached on first use.
struct SoundCue {
  Name name;
  int32_t eventIndex = -1;  // until resolved
  uint8_t flag = 0;

  // True when the name is in the cue table.
  bool Resolve();
  // The index of the event's parameter of that name; -1 when the cue does not
  // resolve to an event (a plain channel sound has none), its flag word is set,
  // or the event has no such parameter.
  int32_t FindParameter(const Name& parameter);
  // Seconds, from the cue table (filled by the programmer reports whether or not
  // the kit runs); 0 for a cue the table does not hold.
  float GetLength();
};
