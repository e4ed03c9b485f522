// Any bytes as level text: read (with the derivation of the tile copies and
// ranges), written, read back and deleted. Must end, stay inside its buffers and
// leak nothing.
#include <cstdint>

#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/WorldRegistration.h"
#include "world/level/LevelData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Resource names are looked up in a registry that opens no files, so no tile
  // ever loads and the derivation runs over references alone.
  static Rs_InstanceMgr* const instances = [] {
    InitWorldGlobals();
    return new Rs_InstanceMgr;
  }();
  (void)instances;
  if (size > 1u << 20) return 0;
  LevelData* level = ReadLevelDataText(reinterpret_cast<const char*>(data), uint32_t(size));
  if (!level) return 0;
  TextOutputDataStream out;
  WriteLevelDataText(out, *level);
  delete level;
  const String& text = out.GetText();
  delete ReadLevelDataText(text.CStr(), text.Length());
  return 0;
}
