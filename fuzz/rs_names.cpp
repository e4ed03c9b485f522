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

namespace {

class NamedPack : public RsFile {
 public:
  NamedPack(std::vector<std::string> names, std::vector<const Rs_Descriptor*> types)
      : RsFile("fuzz", kInitialFlags_Cacheable),
        m_names(std::move(names)),
        m_types(std::move(types)) {}
  const char* GetResourceName(int32_t i) override { return m_names[size_t(i)].c_str(); }
  const Rs_Descriptor* GetDescriptor(int32_t i) override { return m_types[size_t(i)]; }
  int32_t GetResourceCount() override { return int32_t(m_names.size()); }
  int32_t GetDevice() override { return kDevice_OpticalDisc; }
  File* OpenFile(bool, int32_t, String*) override { return nullptr; }
  void CloseFile(File*, int32_t) override {}
  void GetReadRange(int32_t, int64_t* o, int32_t* s, int32_t* h, int32_t* u) override {
    *o = 0, *s = -1, *h = 0, *u = 0;
  }
  bool GetEntryInfo(const uint8_t*, const Rs_Descriptor*, int32_t, RsEntryInfo*, int32_t, int32_t,
                    uint32_t, void*) override {
    return false;
  }
  bool Rebuild(int32_t, const Rs_Descriptor*) override { return false; }
  bool Register() override {
    Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
    const uint32_t base = mgr->RegisterFile(uint32_t(m_names.size()), this);
    for (uint32_t i = 0; i < m_names.size(); ++i) mgr->SetInstanceType(base + i, m_types[i]);
    SetBaseIndex(base);
    return true;
  }

 private:
  std::vector<std::string> m_names;
  std::vector<const Rs_Descriptor*> m_types;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RsDemoTypes& t = RegisterRsDemoTypes();
  static Rs_InstanceMgr* mgr = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    auto* m = new Rs_InstanceMgr;
    auto* pack = new NamedPack({"ui/title", "Localized/frFR/ui/title", "chars/hero", "a.b/c"},
                               {t.anim, t.anim, t.anim, t.levelList});
    pack->EnsureRegistered();
    Rs_RegisterFileNames(1, pack);
    auto* single = new NamedPack({"proto/x.prto"}, {t.loose});
    single->EnsureRegistered();
    Rs_RegisterFileNames(0, single);
    return m;
  }();
  const Rs_Descriptor* types[] = {t.anim, t.levelList, t.loose, t.blob, t.mission};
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
