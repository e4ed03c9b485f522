// Any bytes as an audio bank: the reader stays inside the buffer, an accepted bank
// decodes (or is refused with a reason) without reading past its data.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/AudioFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  paudio::Bank bank;
  std::string error;
  if (!paudio::ReadBank(data, size, &bank, &error)) {
    if (error.empty() || !bank.sounds.empty()) __builtin_trap();
    return 0;
  }
  for (const paudio::SubSound& s : bank.sounds) {
    std::vector<float> pcm;
    if (paudio::DecodeSubSound(s, &pcm, &error)) {
      if (pcm.size() != size_t(s.frames) * s.channels) __builtin_trap();
    } else if (error.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
