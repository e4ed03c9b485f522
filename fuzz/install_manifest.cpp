// Arbitrary bytes as the install manifest: the reader counts errors and keeps the
// lists it could read, and never crashes or reads past the text.
#include <cstdint>
#include <vector>

#include "core/Log.h"
#include "resources/Rs_HdInstall.h"
#include "resources/demo/RsDemoTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    RegisterRsDemoTypes();
    return RegisterInstallManifestClass();
  }();
  (void)ready;
  if (size > 0x100000) return 0;
  // An exact copy, so a read past the end is the sanitizer's to see.
  std::vector<char> text(data, data + size);
  InstallManifest manifest;
  const int32_t errors = Rs_HdInstall::ParseManifest(text.data(), uint32_t(text.size()), &manifest);
  if (errors < 0) __builtin_trap();
  for (const Array<String>* list :
       {&manifest.m_ps3Sfo, &manifest.m_packfiles, &manifest.m_soundBanks})
    for (const String& s : *list)
      if (s.CStr() == nullptr) __builtin_trap();
  return 0;
}
