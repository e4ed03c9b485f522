// Any bytes as a combatdemo hit script: the reader either refuses it with a
// message naming the file and a line, or hands out commands whose units were all
// declared, whose types are damage types and whose numbers are finite. Must end.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "HitScript.h"
#include "combat/CombatEnums.h"
#include "combat/CombatStartup.h"
#include "core/Thread.h"

namespace {
bool Setup() {
  InitMainThread();
  InitCombatGlobals();
  RegisterCombatEnumerations();
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<combat_demo::Command> script;
  std::string error;
  if (!combat_demo::ParseHitScript(text, "fuzz.hits", script, error)) {
    if (error.rfind("fuzz.hits:", 0) != 0) abort();
    return 0;
  }
  std::set<std::string> units;
  for (const combat_demo::Command& c : script) {
    if (c.verb == combat_demo::Command::kUnit) units.insert(c.name);
    else if (c.verb != combat_demo::Command::kStep && c.verb != combat_demo::Command::kCase &&
             !units.count(c.name))
      abort();
    if (c.verb == combat_demo::Command::kHit &&
        (!IsDamageType(c.type) || !std::isfinite(c.damage) ||
         (!c.by.empty() && !units.count(c.by))))
      abort();
  }
  return 0;
}
