#pragma once
// The damage response table: an ordered list of rules, each pairing conditions
// on a hit (types, directions, amounts, impulse, blocking, knock-down,
// no-interrupt, a probability) with the response state to clone and enter when
// the rule wins. A resource ("DamageResponseTable", "DmgRT") read from the text
// form of reflected data. The per-type candidate lists are built as the table is
// read, so a loaded table is only read, from any world.
#include <cstdint>

#include "combat/CombatEnums.h"
#include "core/Array.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "world/StateMachine.h"

struct DamagePair {
  REFLECT_DECLARE_STRUCT(DamagePair)

 public:
  DamagePair() = default;
  // Copies clone the response (the pair owns it).
  DamagePair(const DamagePair& other);
  DamagePair& operator=(const DamagePair& other);
  DamagePair(DamagePair&& other) noexcept;
  DamagePair& operator=(DamagePair&& other) noexcept;
  ~DamagePair();

  bool GetBlocking() const { return m_blockingInternal; }
  void SetBlocking(bool value) {
    m_blockingInternal = value;
    m_blockingSet = true;
  }
  bool GetNoInterrupt() const { return m_noInterruptInternal; }
  void SetNoInterrupt(bool value) {
    m_noInterruptInternal = value;
    m_noInterruptSet = true;
  }
  bool GetKnockedDown() const { return m_knockedDownInternal; }
  void SetKnockedDown(bool value) {
    m_knockedDownInternal = value;
    m_knockedDownSet = true;
  }

  float m_probability = 1.f;
  float m_minDamage = -3.402823466e38f;
  float m_minOverdamage = -3.402823466e38f;
  float m_minImpulseMag = 0.f;
  Array<DamageTypes> m_damageTypes{kMem_GameRsrc};
  Array<Directions> m_directions{kMem_GameRsrc};
  bool m_blockingInternal = false;
  bool m_blockingSet = false;
  bool m_noInterruptInternal = false;
  bool m_noInterruptSet = false;
  bool m_knockedDownInternal = false;
  bool m_knockedDownSet = false;
  KQ::State* m_response = nullptr;  // owned
  // Not reflected: one bit a direction the pair applies to (all when it names
  // none), set as the table's candidate lists are built.
  uint8_t m_directionMask = 0x1F;
};
DECLARE_CLASS_SPELLING(DamagePair, "struct DamagePair");

struct DamageResponseTable {
  REFLECT_DECLARE_STRUCT(DamageResponseTable)

 public:
  // The pairs that may answer a type, in table order; empty for a value outside
  // the types.
  void GetCandidates(int32_t type, Array<const DamagePair*>& out) const;
  // The same list in place (no copy).
  const Array<const DamagePair*>& CandidatesOf(int32_t type) const;
  // Fills the per-type lists from the pairs; a table read from data has it done.
  void BuildCandidates();
  bool IsBuilt() const { return m_built; }

  Array<DamagePair> m_damagePairs{kMem_GameRsrc};

 private:
  bool m_built = false;
  Array<const DamagePair*> m_candidates[kDamageTypeCount];
};
DECLARE_CLASS_SPELLING(DamageResponseTable, "struct DamageResponseTable");

Rs_Descriptor* DamageResponseTableDescriptor();
RS_DESCRIPTOR_OF(DamageResponseTable, DamageResponseTableDescriptor());
// Start-up: registers the type (nothing when registered).
void RegisterDamageResponseTableType();

// Reads a table from text: null when it is malformed or fails a check (each
// problem logged on "Game" naming `source`, the pair and the value). For tools,
// tests and the resource type.
DamageResponseTable* ReadDamageResponseTable(const char* text, uint32_t length, const char* source);
// The text form of a table.
void WriteDamageResponseTable(const DamageResponseTable& table, String& out);
