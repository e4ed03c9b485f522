// Any bytes as a story's text. Nothing is read outside the bytes, every object
// made is freed, and an accepted story writes a text that reads back as the
// same text.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/LanguageManager.h"
#include "core/LineCode.h"
#include "core/Log.h"
#include "reflect/Language.h"
#include "resources/Rs_InstanceMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    new Rs_InstanceMgr;
    RegisterLanguageEnum();
    RegisterStoryType();
    return true;
  }();
  (void)registered;
  if (size > (1 << 16)) return 0;
  std::vector<char> bytes(data, data + size);  // exact size, for ASan
  std::unique_ptr<Story> story(ReadStoryText(bytes.data(), uint32_t(bytes.size())));
  if (story) {
    const String once = WriteStoryText(*story);
    std::unique_ptr<Story> again(ReadStoryText(once.CStr(), once.Length()));
    if (!again || WriteStoryText(*again) != once) __builtin_trap();
  }
  if (LineCode::Count() > 100000) LineCode::ReleaseNames();
  return 0;
}
