/*
 * Keeps a running total per unlock event. UnlockProgress does no locking itself; GameProfile holds
 * its lock around the calls.
 */
#include "world/GameProfile.h"

float UnlockProgress::GetEventValue(UnlockableEventType event) const {
  // A plain lookup: an event without an entry reads as 0, so a first amount of 2.5 is stored as
  // 2.5.
  const auto* entry = const_cast<HashTable<int32_t, float>&>(m_values).Find(int32_t(event));
  return entry ? entry->value : 0.0f;
}

void UnlockProgress::SetEventValue(UnlockableEventType event, float value) {
  *m_values.FindOrInsert(int32_t(event), value) = value;
}

void UnlockProgress::EvaluateRewards(UnlockableEventType event, float value,
                                     Array<int32_t>& out) const {
  (void)event;
  (void)value;
  (void)out;
}

void GameProfile::AddUnlockEventProgress(UnlockableEventType event, float amount) {
  // Returns before the lock, so kULE_None gets no entry here.
  if (event == kULE_None) return;
  float value;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    value = m_unlockProgress.GetEventValue(event);
  }
  value += amount;
  std::lock_guard<std::mutex> hold(m_lock);
  m_unlockProgress.SetEventValue(event, value);
  Array<int32_t> rewards(kMem_Gameplay);
  m_unlockProgress.EvaluateRewards(event, value, rewards);
  if (!rewards.IsEmpty()) m_unlocksSaveQueued = true;
}
