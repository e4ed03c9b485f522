#pragma once
// The signed-in player's profile as far as the game feeds it: its options
// ("prefs.sav"), the chapters reached ("chkpnts.sav"), progress towards unlocks
// ("unlocks.sav"), and the save queue every file goes through. Its lock guards
// the queue and the records: the main thread queues and reads under it, the
// profile's update writes one record a frame under it. The session manager
// holds the running game's profile (one or none).
#include <cstdint>
#include <mutex>

#include "core/Array.h"
#include "core/HashTable.h"
#include "reflect/Attribute.h"
#include "reflect/TypeSpelling.h"
#include "rules/CheckpointData.h"
#include "rules/SaveFile.h"
#include "world/SessionRules.h"
#include "world/WorldEnums.h"
#include "world/sync/SetupData.h"

// One event's progress as the unlocks text holds it.
struct UnlockEventValue : Object {
  REFLECT_DECLARE_STRUCT(UnlockEventValue)

 public:
  int32_t event = 0;
  float value = 0.f;
};

class UnlockProgress {
 public:
  // 0 when the event has none.
  float GetEventValue(UnlockableEventType event) const;
  void SetEventValue(UnlockableEventType event, float value);
  // The rewards `value` newly earns; none while there are no unlock definitions.
  void EvaluateRewards(UnlockableEventType event, float value, Array<int32_t>& out) const;
  // "UnlockProgress" with its events in ascending order, so equal progress
  // always writes the same text.
  void WriteText(String& out) const;
  // Replaces the progress; false (progress unchanged) when the text is not one.
  bool ReadText(const String& text);

 private:
  HashTable<int32_t, float> m_values{kMem_Gameplay};
};

// The options record: the player options under the class name "GameOptions".
class GameOptions {
 public:
  PlayerOptions options;
  void WriteText(String& out) const { options.WriteText(out); }
  // Over the current values; false when the text is not an options text.
  bool ReadText(const String& text) { return options.ReadText(text.CStr(), text.Length()); }
};

// The chapters reached, index = chapter number - 1.
class GameCheckpoints : public Object {
  REFLECT_DECLARE_STRUCT(GameCheckpoints)

 public:
  Array<CheckpointData> checkpoints{kMem_Gameplay};
  void WriteText(String& out) const;
  bool ReadText(const String& text);
};

// Builds the attribute lists of the profile's save texts, kept for the process
// (the program counts its blocks after start-up).
void PrepareProfileSaveTypes();

class GameProfile : public SessionProfile {
 public:
  // The session manager's profile of the running game, or null.
  static GameProfile* Active();

  // Rounds and pause of the flush before a game ends.
  static constexpr int kFlushRounds = 299;
  static constexpr int kFlushPauseMs = 33;

  // Guards the records and the queue: any thread may read them for saving.
  std::mutex& Lock() { return m_lock; }
  SaveWriteQueue& GetSaveQueue() { return m_saveQueue; }
  UnlockProgress& GetUnlockProgress() { return m_unlockProgress; }
  GameOptions& GetOptions() { return m_options; }
  GameCheckpoints& GetCheckpoints() { return m_checkpoints; }
  // Whether saves may be written (the storage was found).
  bool IsStorageReady() const { return m_storageReady; }
  void SetStorageReady(bool ready) { m_storageReady = ready; }
  bool IsChanged() const { return m_changed; }
  void SetChanged(bool changed) { m_changed = changed; }
  // A record waits or was written by the last update.
  bool IsBusy();

  // Adds `amount` to the event's progress under the lock; kULE_None counts nothing.
  void AddUnlockEventProgress(UnlockableEventType event, float amount) override;
  // Whether a save of the unlocks was asked for (never, while nothing is earned).
  bool IsUnlocksSaveQueued() const { return m_unlocksSaveQueued; }

  // The options the starting game takes.
  void ApplyOptions(PlayerOptions& out);
  // Queues the options, the chapters and the unlocks again.
  void SaveAll();
  // Remembers a named save in its chapter slot (index = slot; grows the list)
  // and queues the chapter list. `value` is the rules' figure for the save.
  void RecordNamedSave(int slot, const String& fileName, const String& description, float value);
  // One record of the queue, under the lock (once a frame).
  void Update();
  // Writes what waits before a game ends: up to kFlushRounds rounds, each
  // followed by a pause of kFlushPauseMs while records are pending. The pause
  // is the caller's to choose in tests (null: sleep).
  void FlushSaveQueue(void (*pause)(int milliseconds) = nullptr);

 private:
  std::mutex m_lock;
  SaveWriteQueue m_saveQueue;
  UnlockProgress m_unlockProgress;
  GameOptions m_options;
  GameCheckpoints m_checkpoints;
  bool m_storageReady = true;
  bool m_changed = false;
  bool m_unlocksSaveQueued = false;
};
