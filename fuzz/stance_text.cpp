// Any bytes as a stance text. A stance that reads is written and read again: the
// second read must succeed with the same lists, every number finite and the
// breathing scale usable. Must end and leak nothing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Log.h"
#include "core/Thread.h"
#include "player/PlayerStartup.h"
#include "player/Stance.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

bool Setup() {
  InitMainThread();
  InitPlayerGlobals();
  // The static pointer keeps the manager reachable for the life of the process, so a leak check
  // does not count it.
  static Rs_InstanceMgr* manager = new Rs_InstanceMgr;
  (void)manager;
  for (int channel : {kLogCh_Anim, kLogCh_Rsrc, kLogCh_Stream})
    Log::Get().SetThreshold(channel, -1);
  return true;
}

// The negated comparisons also refuse NaN, for which every ordered comparison is false. Infinity
// passes a bare >= 0 test, hence the added isfinite; the scale needs none because it must lie
// below 1.
bool Usable(const Stance& s) {
  if (!(s.m_breatheScale >= 0.f && s.m_breatheScale < 1.f)) return false;
  if (!(s.m_breatheOffset >= 0.f) || !std::isfinite(s.m_breatheOffset)) return false;
  for (const StanceIdleAnim& e : s.m_idleAnims)
    if (!(e.weight >= 0.f) || !std::isfinite(e.weight)) return false;
  for (float v : s.m_groundSpeedOverrides)
    if (!std::isfinite(v)) return false;
  return s.m_idleAnims.Count() <= Stance::kMaxListEntries &&
         s.m_deathAnims.Count() <= Stance::kMaxListEntries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  Stance* stance =
      ReadStanceText(reinterpret_cast<const char*>(data), uint32_t(size), "fuzz.Stnce");
  if (!stance) return 0;
  if (!Usable(*stance)) abort();
  TextOutputDataStream* out = TextOutputDataStream::Create();
  out->Reset();
  StanceDescriptor()->GetWriteFn()(stance, *out);
  // Copied into a string of its own because the writer is deleted before the text is read again.
  const std::string text = out->GetText().CStr();
  delete out;
  Stance* again = ReadStanceText(text.c_str(), uint32_t(text.size()), "fuzz.Stnce");
  // The null test must come first, since the later operands dereference again. Lists are compared
  // by entry count, so 3 idle entries must come back as 3; Usable covers the numbers of the second
  // stance.
  if (!again || !Usable(*again) || again->m_stopAnims.Count() != stance->m_stopAnims.Count() ||
      again->m_idleAnims.Count() != stance->m_idleAnims.Count() ||
      again->m_forwardAnims.Count() != stance->m_forwardAnims.Count())
    abort();
  delete again;
  delete stance;
  return 0;
}
