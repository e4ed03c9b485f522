#pragma once
// The audio manager's configuration, as the application hands it over: the kit's
// memory, channels and codecs, the optional features and the project key. The
// configuration keys that fill it are read by the game's settings.
#include <cstdint>

#include "audio/SoundCue.h"
#include "core/Name.h"
#include "core/String.h"
#include "platform/audio/AudioFormats.h"

struct SoundConfig {
  void* windowRecord = nullptr;
  int32_t memoryMB = 32;
  int32_t secondMemoryMB = 0;
  int32_t voiceCacheMaxMB = 0;
  int32_t voiceCacheBufferMB = 0;
  int32_t virtualChannels = 256;
  int32_t realChannels = 32;
  int32_t pcmCodecs = 16;
  int32_t adpcmCodecs = 32;
  int32_t compressedCodecs = 32;
  int32_t value6 = 6;  // the software mixer's most input channels
  bool enabled = true;
  bool distantLowpass = false;
  bool environmentalReverb = false;
  bool near2DBlend = false;
  bool auditioning = false;
  bool profiling = false;
  bool fsCallbacks = false;
  bool recording = false;   // "soundRecording": script may open the microphone
  bool frameFlag6 = false;  // bit 6 of the application's flags word: the kit's no-sound output
  float dopplerScale = 0.0f;
  Name name1, name2;
  SoundCue bleepCue;
  // The key event projects and banks are scrambled with; audiotool reads it too.
  // Held in place: the configuration lives in static records, past the heap checks.
  char projectKey[64] = "KQSoundKey";
  static_assert(sizeof(paudio::kDefaultProjectKey) == paudio::kProjectKeyLength + 1);
  // The key's text, kProjectKeyLength characters when it is usable.
  const char* ProjectKey() const { return projectKey; }
  void SetProjectKey(const char* key);
};
