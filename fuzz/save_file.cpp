// Any bytes as a save file: the header, length word and final zero are checked
// before the text is taken. Must stay inside the bytes and leak nothing.
#include <cstdint>

#include "rules/SaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  String text;
  uint32_t magic = 0, version = 0, length = 0;
  const int32_t status = SaveFile::ParseBytes(data, size, kSaveMagic_Game, kSaveVersion_Game, false,
                                              &magic, &version, &length, text);
  if (status == kSaveStatus_Ok && text.Length() + (length ? 1 : 0) != length) __builtin_trap();
  SaveFile::ParseBytes(data, size, 0, 0, true, &magic, &version, &length, text);
  return 0;
}
