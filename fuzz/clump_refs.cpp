// Arbitrary bytes as a clump file registered over an empty instance table, and
// as the text of an immediate clump. Every clump found must answer members inside
// the handle list; every reference must count its members in and out evenly.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Log.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsDemoTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rs_InstanceMgr* instances = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    RegisterRsDemoTypes();
    return new Rs_InstanceMgr;
  }();
  const bool eager = size && (data[0] & 1);
  if (Rs_Clump::LoadClumpBytes(data, size, "fuzz", eager)) {
    for (const char* name : {"level1", "a", "list.DRec"}) {
      Rs_ClumpRef* ref = Rs_ClumpRef::CreateByName(name);
      if (!ref) continue;
      if (ref->GetClump()->GetHandle(ref->GetMemberCount()) != kRsNullHandle) __builtin_trap();
      ref->AddRef(2);
      ref->AddRef(-2);
      ref->IsFullyLoaded();
      delete ref;
    }
    Rs_Clump::ResolveSome();
  }
  Rs_Clump::Shutdown();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (Rs_ClumpRef* ref = Rs_ClumpRef::CreateImmediate(text.c_str())) {
    const Array<RsHandle>& extras = ref->GetExtras();
    for (uint32_t i = 1; i < extras.Count(); ++i)
      if (RsHandleIndex(extras[i - 1]) > RsHandleIndex(extras[i])) __builtin_trap();
    delete ref;
  }
  for (uint32_t i = 0; i < instances->GetEntryCount(); ++i)
    if (instances->GetEntry(i)->Refs() != 0) __builtin_trap();
  return 0;
}
