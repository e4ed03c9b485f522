// Arbitrary bytes as the stored text form of a reflected resource, for a type
// with a default object and for an abstract one; and as a text file's contents.
// Nothing may be read outside the bytes, and every object made must be freed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "resources/RsManager.h"
#include "resources/demo/RsDemoTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RsDemoTypes& types = [&]() -> const RsDemoTypes& {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    return RegisterRsDemoTypes();
  }();
  if (size > (1 << 16)) return 0;
  // An exact-size copy so ASan sees any read past the end.
  std::vector<uint8_t> bytes(data, data + size);
  for (Rs_Descriptor* d : {types.levelList, types.mission}) {
    void* object =
        Rs_ObjectManagerBase::LoadText(d->GetManager(), d, bytes.data(), uint32_t(bytes.size()));
    d->GetManager()->DeleteObject(d, object);
  }
  void* object = Rs_LoadTextResource(reinterpret_cast<const char*>(bytes.data()),
                                     uint32_t(bytes.size()), types.levelList);
  types.levelList->GetManager()->DeleteObject(types.levelList, object);
  return 0;
}
