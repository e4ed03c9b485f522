// Waiting for one instance belongs with read completion; until that side is
// built, a wait returns at once (the caller then sees no object) and says so once.
#include <atomic>

#include "core/Log.h"
#include "resources/Rs_InstanceMgr.h"

void Rs_InstanceMgr::WaitForLoad(const Rs_Descriptor*, uint32_t) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Warn, "waiting for a load is not built yet");
}
