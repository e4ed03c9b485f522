// Any bytes as saved-state text: read, written, read back. Must end, stay inside
// its buffers and leak nothing (prototype references included).
#include <cstdint>
#include <cstdlib>

#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/WorldRegistration.h"
#include "world/level/LevelData.h"
#include "world/level/SaveData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    InitWorldGlobals();
    // A prototype the fix-ups can name.
    auto* prototype = new RTTIPrototype;
    RTTIPrototype::RegisterClass("Crate", prototype);
    prototype->Release();
    // Withdrawn before the leak check looks.
    atexit([] {
      if (RTTIPrototype* crate = RTTIPrototype::Find("Crate")) RTTIPrototype::Unregister(crate);
    });
    return true;
  }();
  (void)ready;
  // An empty buffer would be read up to a terminator it does not have.
  if (size == 0 || size > 1u << 20) return 0;
  SaveData saved;
  {
    TextInputDataStream in(reinterpret_cast<const char*>(data), uint32_t(size));
    ReadSaveDataText(in, saved);
  }
  TextOutputDataStream out;
  WriteSaveDataText(out, saved);
  const String& text = out.GetText();
  SaveData back;
  TextInputDataStream again(text.CStr(), text.Length());
  ReadSaveDataText(again, back);
  return 0;
}
