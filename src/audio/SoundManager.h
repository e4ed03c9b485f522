#pragma once
// The sound manager as far as the world asks of it before the sound system
// exists: sound is off, so nothing starts and every request answers null. Main
// thread.
#include "core/math/Vec.h"

struct SoundCue;

// A playing sound owned by whoever started it; deleting it stops it.
class SoundInstance {
 public:
  virtual ~SoundInstance() = default;
};

class SoundManager {
 public:
  static SoundManager& Instance();
  bool IsRunning() const { return false; }
  // A playing instance of the cue at the position, fading between the two
  // distances, owned by the caller; null while sound is off or the cue is empty.
  SoundInstance* PlayCueWithRange(const SoundCue& cue, vec3 position, float innerDistance,
                                  float outerDistance);
};
