// Arbitrary bytes as a pack's header file. A header that parses must give every
// entry a type, a terminated name and an info record inside its own tables; a
// refused one must leave them all empty.
#include <cstdint>
#include <cstring>

#include "core/Log.h"
#include "resources/RsPackHeader.h"
#include "resources/Rs_Descriptor.h"
#include "resources/demo/RsDemoTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    RegisterRsDemoTypes();
    return true;
  }();
  (void)ready;
  RsPackHeader pack;
  if (!pack.Parse(data, size, Rs_DescriptorRegistry::Instance(), "fuzz.~p")) {
    if (pack.Entries().Count() || pack.Descriptors().Count() || pack.InfoRecords().Count() ||
        pack.InfoIndices().Count())
      __builtin_trap();
    return 0;
  }
  const RsPack& h = pack.Header();
  if (h.typeCount > RsPack::kMaxTypes || pack.Descriptors().Count() != h.typeCount)
    __builtin_trap();
  if (pack.Entries().Count() != h.entryCount || pack.InfoIndices().Count() != h.entryCount)
    __builtin_trap();
  for (uint32_t i = 0; i < pack.Descriptors().Count(); ++i)
    if (!pack.Descriptors()[i]) __builtin_trap();
  for (uint32_t i = 0; i < pack.Entries().Count(); ++i) {
    const RsPackEntry& e = pack.Entries()[i];
    if (e.TypeNumber() >= h.typeCount || pack.InfoIndices()[i] >= pack.InfoRecords().Count())
      __builtin_trap();
    if (e.NameOffset() + std::strlen(pack.GetName(i)) >= h.nameBlobSize) __builtin_trap();
  }
  return 0;
}
