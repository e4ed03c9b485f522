// Any bytes as a filter chain's text. Nothing is read outside the bytes, every
// object made is freed, a chain that loads is one the check accepts, and its
// clone is a chain of its own that deletes apart from it.
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/SoundDSP.h"
#include "core/Log.h"
#include "reflect/ReflectRegistration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    RegisterSoundDSPClasses();
    return true;
  }();
  (void)registered;
  if (size > (1 << 16)) return 0;
  std::vector<char> bytes(data, data + size);
  String why;
  SoundDSP* chain = ReadSoundDSPText(bytes.data(), uint32_t(bytes.size()), &why);
  if (!chain) return 0;
  if (!CheckSoundDSPChain(chain).IsEmpty()) __builtin_trap();
  SoundDSP* clone = chain->Clone();
  if (!clone) __builtin_trap();
  int depth = 0;
  for (SoundDSP *a = chain, *b = clone; a || b; a = a->next, b = b->next, ++depth) {
    if (!a || !b || a == b || a->GetType() != b->GetType()) __builtin_trap();
    for (int i = 0; i < a->ParameterCount(); ++i)
      if (a->ParameterValue(i) != b->ParameterValue(i)) __builtin_trap();
  }
  if (depth > SoundDSP::kMaxChain) __builtin_trap();
  delete chain;
  delete clone;
  return 0;
}
