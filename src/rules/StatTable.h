#pragma once
// Game statistics by name: one global table, one a team and one a player. Each
// statistic keeps every value appended to it, in order; names keep the order
// they first appeared in. A hook hears each change of a player's table.
// Main (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"

struct StatValue {
  enum Kind : uint8_t { kInt, kUInt64, kName, kText };
  Kind kind = kInt;
  int64_t number = 0;
  uint64_t identity = 0;
  Name name;
  WString text;

  static StatValue Int(int64_t value);
  static StatValue UInt64(uint64_t value);
  static StatValue FromName(const Name& value);
  static StatValue Text(const WString& value);
};

class StatTable {
 public:
  struct Stat {
    Name name;
    Array<StatValue> values{kMem_Gameplay};
  };

  // Adds the value to the named statistic, making it when the name is new.
  void Append(const Name& name, const StatValue& value);
  // The statistic's values, or null when it was never set.
  const Array<StatValue>* Find(const Name& name) const;
  // A counter: a statistic holding one 32-bit unsigned value, 0 when absent.
  uint32_t GetCounter(const Name& name) const;
  // The counter becomes value (made by the first write; older values go).
  void SetCounter(const Name& name, uint32_t value);
  // Read, add 1, write back.
  void IncrementCounter(const Name& name) { SetCounter(name, GetCounter(name) + 1u); }
  uint32_t Count() const { return m_stats.Count(); }
  void Clear();

  // The process's tables.
  static StatTable& Global();
  // Teams 0 to 12; null for another.
  static StatTable* Team(int team);
  // The player's table, the array grown to hold it; null for a negative index.
  static StatTable* Player(int player);
  static uint32_t PlayerCount();
  // Appends to the player's table, then tells the hook.
  static void AppendPlayerValue(int player, const Name& name, const StatValue& value);
  // Adds 1 to the player's counter, then tells the hook.
  static void IncrementPlayerCounter(int player, const Name& name);
  // Every table emptied (the player tables go).
  static void ClearAll();
  using ChangedHook = void (*)(int player);
  static void SetChangedHook(ChangedHook hook);

 private:
  Array<Stat*> m_stats{kMem_Gameplay};

 public:
  StatTable() = default;
  ~StatTable() { Clear(); }
  StatTable(const StatTable&) = delete;
  StatTable& operator=(const StatTable&) = delete;
};
