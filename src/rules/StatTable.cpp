/*
 * Keeps named lists of values in tables that are made on first use and live until ClearAll. A name
 * is found by walking the table's statistics in order, so a lookup costs more as names are added.
 * Changes made through AppendPlayerValue and IncrementPlayerCounter reach the hook; writing
 * straight to the table that Player returns does not.
 */
#include "rules/StatTable.h"

#include "core/MemoryManager.h"
#include "world/WorldEnums.h"

// Each maker fills one payload field and leaves the others at their defaults, so a reader must
// look at `kind` before choosing a field.
StatValue StatValue::Int(int64_t value) {
  StatValue v;
  v.kind = kInt;
  v.number = value;
  return v;
}

StatValue StatValue::UInt64(uint64_t value) {
  StatValue v;
  v.kind = kUInt64;
  v.identity = value;
  return v;
}

StatValue StatValue::FromName(const Name& value) {
  StatValue v;
  v.kind = kName;
  v.name = value;
  return v;
}

StatValue StatValue::Text(const WString& value) {
  StatValue v;
  v.kind = kText;
  v.text = value;
  return v;
}

void StatTable::Append(const Name& name, const StatValue& value) {
  for (Stat* stat : m_stats)
    if (stat->name == name) {
      stat->values.Add(value);
      return;
    }
  // Statistics are allocated singly and held by pointer, so the array Find returned stays at its
  // address while other names are added, until Clear deletes it.
  Stat* stat = new (kMem_Gameplay) Stat;
  stat->name = name;
  stat->values.Add(value);
  m_stats.Add(stat);
}

const Array<StatValue>* StatTable::Find(const Name& name) const {
  for (const Stat* stat : m_stats)
    if (stat->name == name) return &stat->values;
  return nullptr;
}

uint32_t StatTable::GetCounter(const Name& name) const {
  const Array<StatValue>* values = Find(name);
  if (!values || values->IsEmpty()) return 0;
  // The newest value counts, cut to 32 bits. A last value of another kind reads as 0, because only
  // Int sets `number`.
  return uint32_t((*values)[values->Count() - 1].number);
}

void StatTable::SetCounter(const Name& name, uint32_t value) {
  for (Stat* stat : m_stats)
    if (stat->name == name) {
      // The history is dropped so the list holds one value. An increment at 4294967295 wraps to 0.
      stat->values.Clear();
      stat->values.Add(StatValue::Int(int64_t(value)));
      return;
    }
  Append(name, StatValue::Int(int64_t(value)));
}

void StatTable::Clear() {
  for (Stat* stat : m_stats) delete stat;
  m_stats.Free();
}

namespace {

StatTable* g_global = nullptr;
StatTable* g_teams[kTeamCount] = {};
Array<StatTable*>* g_players = nullptr;
StatTable::ChangedHook g_hook = nullptr;

}  // namespace

StatTable& StatTable::Global() {
  if (!g_global) g_global = new (kMem_Gameplay) StatTable;
  return *g_global;
}

StatTable* StatTable::Team(int team) {
  if (team < 0 || team >= kTeamCount) return nullptr;
  if (!g_teams[team]) g_teams[team] = new (kMem_Gameplay) StatTable;
  return g_teams[team];
}

// Asking for a player also makes the tables below it: Player(3) with no tables yet makes four, and
// PlayerCount then returns 4.
StatTable* StatTable::Player(int player) {
  if (player < 0) return nullptr;
  if (!g_players) g_players = new (kMem_Gameplay) Array<StatTable*>(kMem_Gameplay);
  while (g_players->Count() <= uint32_t(player)) g_players->Add(new (kMem_Gameplay) StatTable);
  return (*g_players)[uint32_t(player)];
}

uint32_t StatTable::PlayerCount() { return g_players ? g_players->Count() : 0; }

void StatTable::AppendPlayerValue(int player, const Name& name, const StatValue& value) {
  StatTable* table = Player(player);
  if (!table) return;
  table->Append(name, value);
  // Called after the write, so the hook sees the new value; a negative player index returns before
  // this.
  if (g_hook) g_hook(player);
}

void StatTable::IncrementPlayerCounter(int player, const Name& name) {
  StatTable* table = Player(player);
  if (!table) return;
  table->IncrementCounter(name);
  if (g_hook) g_hook(player);
}

// References and pointers handed out earlier dangle after this. The globals go back to null so the
// next request makes a fresh table; the hook stays set and is not called.
void StatTable::ClearAll() {
  delete g_global;
  g_global = nullptr;
  for (StatTable*& team : g_teams) {
    delete team;
    team = nullptr;
  }
  if (g_players) {
    for (StatTable* table : *g_players) delete table;
    delete g_players;
    g_players = nullptr;
  }
}

void StatTable::SetChangedHook(ChangedHook hook) { g_hook = hook; }
