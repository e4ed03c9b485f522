#pragma once
// Starting the audio kit from the configuration: its memory pool, advanced
// settings, output driver and format, the event system (retried once in stereo
// when the output cannot make its buffer), the media path under the read root,
// the 3D settings and the stream buffer. Main thread.
#include <cstddef>
#include <cstdint>

#include "audio/SoundConfig.h"
#include "core/String.h"
#include "platform/audio/AudioKit.h"

struct SoundKit {
  paudio::EventSystem* kit = nullptr;  // null: the game runs without sound
  void* pool = nullptr;                // the kit's memory block, category "Sound"
  size_t poolBytes = 0;
  bool drivers = false;  // an output driver was there (its speaker mode was read)
  int speakerMode = 0;
  String mediaPath;                // ends in "/"
  uint64_t voiceCacheCeiling = 0;  // bytes
  uint64_t voiceCacheTrim = 0;     // bytes
};

// Runs the start-up; on any refused call (past the fall-backs) releases what it
// made, logs one "Sound" line and answers a SoundKit without a kit.
SoundKit StartSoundKit(const SoundConfig& config, const paudio::KitOptions& options);
// Releases the kit and frees its pool; the record is empty afterwards.
void StopSoundKit(SoundKit* kit);
