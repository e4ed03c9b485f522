// Any bytes as "Data/Config/Unmunged.cfg": every pair collected is two words of a
// line (no blanks, no comment mark) whose type the resource registry knows. Must
// stay inside its buffers and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "resources/Blob.h"
#include "resources/Rs_Descriptor.h"
#include "script/Console.h"

namespace {

bool Setup() {
  RegisterBlobType();
  return true;
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  Array<UnmungedEntry> entries(kMem_TitleMisc);
  ParseUnmungedConfig(reinterpret_cast<const char*>(data), size, &entries);
  for (const UnmungedEntry& e : entries) {
    Check(!e.name.IsEmpty() && !e.type.IsEmpty());
    Check(strpbrk(e.name.CStr(), " \t\r\n#") == nullptr);
    Check(Rs_DescriptorRegistry::Instance().FindByName(e.type.CStr()) != nullptr);
  }
  return 0;
}
