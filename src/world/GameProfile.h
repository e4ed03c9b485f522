#pragma once
// The player's game profile as far as the world feeds it: progress towards
// unlocks, kept per unlock event under the profile's lock. There are no unlock
// definitions yet, so no progress earns a reward and nothing is queued for
// saving. The session manager holds the running game's profile (one or none).
#include <cstdint>
#include <mutex>

#include "core/Array.h"
#include "core/HashTable.h"
#include "reflect/TypeSpelling.h"

// Unlock events; only "kULE_None" is named so far.
enum UnlockableEventType : int32_t {
  kULE_None = 0,
};
DECLARE_TYPE_SPELLING(UnlockableEventType, "enum UnlockableEventType");

class UnlockProgress {
 public:
  // 0 when the event has none.
  float GetEventValue(UnlockableEventType event) const;
  void SetEventValue(UnlockableEventType event, float value);
  // The rewards `value` newly earns; none while there are no unlock definitions.
  void EvaluateRewards(UnlockableEventType event, float value, Array<int32_t>& out) const;

 private:
  HashTable<int32_t, float> m_values{kMem_Gameplay};
};

class GameProfile {
 public:
  // Guards the progress: any thread may read it for saving.
  std::mutex& Lock() { return m_lock; }
  UnlockProgress& GetUnlockProgress() { return m_unlockProgress; }
  // Adds `amount` to the event's progress under the lock; kULE_None counts nothing.
  void AddUnlockEventProgress(UnlockableEventType event, float amount);
  // Whether a save of the unlocks was asked for (never, while nothing is earned).
  bool IsUnlocksSaveQueued() const { return m_unlocksSaveQueued; }

 private:
  std::mutex m_lock;
  UnlockProgress m_unlockProgress;
  bool m_unlocksSaveQueued = false;
};
