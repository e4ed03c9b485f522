// Any bytes as a save text, restored by rules without a running world: the save
// data, the mission tree and the checkpoint are read, whatever the bytes hold.
// The restored state is written and restored again. Must end, stay inside its
// buffers and leak nothing (missions of a tree read twice included).
#include <cstdint>

#include "rules/GameRules.h"
#include "rules/SaveGameData.h"
#include "world/WorldRegistration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    InitWorldGlobals();
    return true;
  }();
  (void)ready;
  if (size > 1u << 20) return 0;
  String text;
  text.Assign(reinterpret_cast<const char*>(data), int(size));
  GameRules rules;
  rules.RestoreSaveState(text);
  SaveGameData saved;
  rules.FillSaveGameData(saved, false);
  String again;
  rules.BuildSaveText(again, saved);
  GameRules second;
  second.RestoreSaveState(again);
  return 0;
}
