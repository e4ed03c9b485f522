#include "audio/SoundManager.h"

SoundManager& SoundManager::Instance() {
  static SoundManager manager;
  return manager;
}

SoundInstance* SoundManager::PlayCueWithRange(const SoundCue& cue, vec3 position,
                                              float innerDistance, float outerDistance) {
  (void)cue;
  (void)position;
  (void)innerDistance;
  (void)outerDistance;
  return nullptr;
}
