// Any bytes as a damage response table. A table that reads is written and read
// again with the same pairs, and answers a choice for every damage type on
// results made from the bytes: each answer is one of its own pairs' responses.
// Must end and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "combat/CoDamageable.h"
#include "combat/CombatStartup.h"
#include "combat/DamageResponseTable.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

bool Setup() {
  InitMainThread();
  InitCombatGlobals();
  static Rs_InstanceMgr* manager = new Rs_InstanceMgr;
  (void)manager;
  for (int channel : {kLogCh_Game, kLogCh_Rsrc, kLogCh_Stream, kLogCh_Anim})
    Log::Get().SetThreshold(channel, -1);
  return true;
}

float FloatAt(const uint8_t* data, size_t size, size_t at) {
  float v = 0.f;
  if (size >= 4) memcpy(&v, data + (at % (size - 3)), 4);
  return v;
}

bool Owns(const DamageResponseTable& t, const KQ::State* s) {
  for (const DamagePair& p : t.m_damagePairs)
    if (p.m_response == s) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  DamageResponseTable* table =
      ReadDamageResponseTable(reinterpret_cast<const char*>(data), uint32_t(size), "fuzz.DmgRT");
  if (!table) return 0;
  String text;
  WriteDamageResponseTable(*table, text);
  DamageResponseTable* again = ReadDamageResponseTable(text.CStr(), text.Length(), "again");
  if (!again || again->m_damagePairs.Count() != table->m_damagePairs.Count()) abort();
  delete again;
  CoDamageable damageable;
  for (int type = 0; type < kDamageTypeCount; ++type) {
    DamageResult r;
    r.Info.Type = DamageTypes(type);
    r.Info.Impulse = {FloatAt(data, size, 3 * type), 0.f, 0.f};
    r.DamageDealt = FloatAt(data, size, 7 * type + 1);
    r.HitDirection = Directions(type % kDIRECTION_Num);
    const KQ::State* chosen = damageable.ChooseFrom(*table, r, (type & 1) != 0);
    if (chosen && !Owns(*table, chosen)) abort();
  }
  delete table;
  return 0;
}
