#pragma once
// The audio manager's record of one sound category (a kit event category) and
// of one duck: the game's volume, mute and pause state of a category over its
// designed level, and the timed or held lowering of named categories that the
// per-step fade follows. Main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"

struct SoundCategory {
  Name name;
  bool muted = false;
  bool paused = false;
  float volume = 1.f;
  float duck = 1.f;          // current duck level, 0..1
  float designVolume = 1.f;  // the kit category's volume when the record was made
  float emphasis = 1.f;      // the emphasis envelope's factor
  uint32_t category = 0;     // the kit's category; 0 without a kit

  // What the kit is given: 0 when muted, else the product of the four factors.
  float KitVolume() const { return muted ? 0.f : volume * duck * designVolume * emphasis; }
};

struct CategoryDuck {
  Array<Name> categories{kMem_Sound};
  Array<float> volumes{kMem_Sound};  // at least as many as categories
  float seconds = -1.f;              // remaining; -1 until removed
  int32_t id = -1;
};
