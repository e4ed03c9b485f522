#include "resources/ObjectDataType.h"

#include <atomic>

#include "core/Log.h"
#include "resources/RsManager.h"

namespace {

// Stands only until the level library takes the type over; nothing loads through it.
class NoObjectDataManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return nullptr; }
  void DeleteObject(const Rs_Descriptor*, void*) override {}
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor* descriptor, const uint32_t*, uint32_t*,
                   MemFile*, RsFile*) override {
    // The exchange returns the old value, so exactly one caller sees false and logs, even when
    // several threads load at the same moment.
    if (!m_logged.exchange(true))
      LOG_WARN(kLogCh_Rsrc, "'%s' does not load: this program has no level library",
               descriptor->GetName());
    return nullptr;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}

 private:
  std::atomic<bool> m_logged{false};
};

NoObjectDataManager g_noObjectData;
Rs_Descriptor g_objectDataDescriptor("ObjectData", "ObjDt", "Object Data", 0, kRsCat_World,
                                     kRsFlag_KeepExtension, 0, 1, &g_noObjectData);

}  // namespace

Rs_Descriptor* ObjectDataDescriptor() { return &g_objectDataDescriptor; }
