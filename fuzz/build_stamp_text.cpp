// Arbitrary bytes as the stored text form of a build stamp and as a text file's
// contents: nothing is read outside the bytes, a stamp read writes out again and
// reads back the same, and every object made is freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "game/ResourceBuildStamp.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rs_Descriptor* type = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    RegisterResourceBuildStampType();
    return ResourceBuildStampDescriptor();
  }();
  if (size > (1 << 16)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  void* object = Rs_ObjectManagerBase::LoadText(type->GetManager(), type, bytes.data(),
                                                uint32_t(bytes.size()));
  type->GetManager()->DeleteObject(type, object);

  void* slot = nullptr;
  {
    TextInputDataStream in(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()));
    type->GetReadFn()(&slot, in);
  }
  if (auto* stamp = static_cast<ResourceBuildStamp*>(slot)) {
    TextOutputDataStream out;
    type->GetWriteFn()(stamp, out);
    const String& text = out.GetText();
    void* again = nullptr;
    TextInputDataStream in(text.CStr(), uint32_t(text.Length()));
    type->GetReadFn()(&again, in);
    auto* back = static_cast<ResourceBuildStamp*>(again);
    if (!back || back->m_sourceChange != stamp->m_sourceChange ||
        back->m_timeStamp != stamp->m_timeStamp || !(back->m_info == stamp->m_info))
      abort();
    type->GetManager()->DeleteObject(type, again);
    type->GetManager()->DeleteObject(type, slot);
  }
  return 0;
}
