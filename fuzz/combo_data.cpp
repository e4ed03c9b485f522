// Any bytes as a combo pose and a combo record (the text before the first zero
// byte is the pose, the rest the record). What reads is written and read again
// with the same moves and hot weapons, its damage window is computed, and the
// pose's moves are drawn from 300 times with a generator seeded from the bytes:
// every draw gives a record or none, never a crash. Must end and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "core/Thread.h"
#include "core/math/Random.h"
#include "player/combo/ComboData.h"
#include "player/combo/ComboStartup.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

bool Setup() {
  InitMainThread();
  InitComboGlobals();
  static Rs_InstanceMgr* manager = new Rs_InstanceMgr;
  (void)manager;
  for (int channel : {kLogCh_Game, kLogCh_Rsrc, kLogCh_Stream, kLogCh_Anim})
    Log::Get().SetThreshold(channel, -1);
  return true;
}

template <class T>
String Written(const T& object) {
  TextOutputDataStream stream;
  RsClassTextFunctions<T>::Write(&object, stream);
  return stream.GetText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  const char* text = reinterpret_cast<const char*>(data);
  const void* zero = memchr(data, 0, size);
  const size_t poseLength = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
  const size_t animAt = zero ? poseLength + 1 : size;
  ComboPose* pose = ReadComboPoseText(text, uint32_t(poseLength), "fuzz.CbPos");
  ComboAnim* anim = ReadComboAnimText(text + animAt, uint32_t(size - animAt), "fuzz.CbAnm");
  if (pose) {
    const String again = Written(*pose);
    ComboPose* copy = ReadComboPoseText(again.CStr(), again.Length(), "again.CbPos");
    if (!copy || copy->m_transitions.Count() != pose->m_transitions.Count() ||
        copy->m_evasionTransitions.Count() != pose->m_evasionTransitions.Count())
      abort();
    delete copy;
    uint32_t seed = 0;
    for (size_t i = 0; i < size && i < 4; ++i) seed = seed << 8 | data[i];
    Random random(seed);
    const uint32_t moves = pose->m_transitions.Count();
    for (int tick = 0; moves && tick < 300; ++tick) {
      RsRef<ComboAnim> drawnAnim;
      RsRef<ComboPose> drawnPose;
      if (DrawComboTransition(pose->m_transitions[uint32_t(tick) % moves], random, &drawnAnim,
                              &drawnPose) &&
          drawnAnim.IsNull())
        abort();
    }
  }
  if (anim) {
    const String again = Written(*anim);
    ComboAnim* copy = ReadComboAnimText(again.CStr(), again.Length(), "again.CbAnm");
    if (!copy || copy->m_hotWeapons.Count() != anim->m_hotWeapons.Count()) abort();
    delete copy;
    anim->ComputeDamageWindow();
    if (anim->m_hasDamageWindow != (anim->m_damageWindowEnd - anim->m_damageWindowStart > 0.f))
      abort();
  }
  delete pose;
  delete anim;
  return 0;
}
