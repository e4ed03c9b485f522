// Arbitrary names keyed under arbitrary demo types and looked up in a registry
// that holds a small pack, a single-resource file and localised aliases. The
// one-pass key must equal the key of the normalised name, and a handle found
// must name an entry of the type that was asked for.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Log.h"
#include "resources/RsFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsDemoTypes.h"
#include "resources/demo/RsFakeContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RsDemoTypes& t = RegisterRsDemoTypes();
  static Rs_InstanceMgr* mgr = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    auto* m = new Rs_InstanceMgr;
    auto* pack = new RsFakeContainer("fuzz", {{"ui/title", t.anim},
                                              {"Localized/frFR/ui/title", t.anim},
                                              {"chars/hero", t.anim},
                                              {"a.b/c", t.record}});
    pack->EnsureRegistered();
    Rs_RegisterFileNames(1, pack);
    auto* single = new RsFakeContainer("fuzz", {{"proto/x.prto", t.loose}});
    single->EnsureRegistered();
    Rs_RegisterFileNames(0, single);
    return m;
  }();
  const Rs_Descriptor* types[] = {t.anim, t.record, t.loose, t.blob, t.mission};
  // Names separated by 0 bytes; the byte before each picks the type.
  size_t at = 0;
  while (at < size) {
    const Rs_Descriptor* type = types[data[at] % 5];
    ++at;
    size_t end = at;
    while (end < size && data[end] != 0) ++end;
    const std::string name(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;

    char normalized[RsNameKey::kBufferSize];
    const size_t n = RsNameKey::Normalize(
        name.c_str(), (type->GetFlags() & kRsFlag_KeepExtension) != 0, normalized);
    if (!(RsNameKey::Make(name.c_str(), type) ==
          RsNameKey::FromNormalized(normalized, n, type->GetTypeHash())))
      __builtin_trap();
    RsHandle h;
    RsRef<RsDemoBinary>::FromName(&h, name.c_str(), type);
    if (RsHandleIsValid(h)) {
      if (!mgr->IsValidIndex(RsHandleIndex(h))) __builtin_trap();
      if (mgr->GetDescriptorOf(RsHandleIndex(h)) != type) __builtin_trap();
    }
  }
  return 0;
}
