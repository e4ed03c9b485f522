/*
 * Keeps the player's options, checkpoints and unlock progress behind one lock and turns progress
 * and checkpoints to and from text. Changes are handed to a save queue, which moves on when Update
 * or FlushSaveQueue calls ProcessOne, so one of them has to keep running. Unlock values live in a
 * hash table and pass through a sorted list on their way to text; checkpoints are written and read
 * as they are.
 */
#include "rules/GameProfile.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/Log.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/GameSession.h"

REFLECT_DEFINE_STRUCT(UnlockEventValue, "struct UnlockEventValue")

void UnlockEventValue::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, UnlockEventValue, event, "Event");
  REFLECT_MEMBER(list, UnlockEventValue, value, "Value");
}

// An event never recorded reads as 0, so adding 2 to a new event stores 2.
float UnlockProgress::GetEventValue(UnlockableEventType event) const {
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

namespace {

// A text of one plain object: its class name, then its attributes.
template <class T>
void WriteObjectText(const T& object, String& out) {
  TextOutputDataStream stream;
  WriteValueObject(stream, &object, TypeIdOf<T>(), T::GetAttributes());
  out = stream.GetText();
}

// Empty text or another class name returns false before the target is touched. An error during the
// attributes also returns false, but by then some of them may have been set.
template <class T>
bool ReadObjectText(const String& text, const char* className, T& into) {
  if (text.Length() == 0) return false;
  TextInputDataStream stream(text.CStr(), text.Length());
  Name name;
  stream.ReadTokenName(name);
  if (stream.HasError() || strcmp(name.CStr(), className) != 0) return false;
  ReadAttributes(&into, T::GetAttributes(), stream);
  return !stream.HasError();
}

// The events in ascending order, as the text holds them.
struct UnlockList : Object {
  REFLECT_DECLARE_STRUCT(UnlockList)

 public:
  Array<UnlockEventValue> events{kMem_Temp1};
};

}  // namespace

// The type is spelled as UnlockProgress, the class name that ReadText expects at the start of the
// text.
REFLECT_DEFINE_STRUCT(UnlockList, "class UnlockProgress")

void UnlockList::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, UnlockList, events, "Events");
}

void PrepareProfileSaveTypes() {
  (void)UnlockList::GetAttributes();
  (void)UnlockEventValue::GetAttributes();
  (void)GameCheckpoints::GetAttributes();
  (void)CheckpointData::GetAttributes();
  (void)DLCManifest::GetAttributes();
  // The first text spells the names the writer uses.
  String text;
  // The texts are thrown away; only the act of writing matters, so default objects serve.
  UnlockProgress().WriteText(text);
  GameCheckpoints().WriteText(text);
}

// The entries come out in the table's own order; sorting by event makes equal progress give equal
// text. Events are unique keys, so no ties arise.
void UnlockProgress::WriteText(String& out) const {
  UnlockList list;
  for (int32_t i = m_values.NextIndex(-1); i >= 0; i = m_values.NextIndex(i)) {
    UnlockEventValue* entry = list.events.AddDefault();
    entry->event = m_values.EntryAt(uint32_t(i)).key;
    entry->value = m_values.EntryAt(uint32_t(i)).value;
  }
  // Insertion sort: a handful of events.
  for (uint32_t i = 1; i < list.events.Count(); ++i)
    for (uint32_t j = i; j > 0 && list.events[j - 1].event > list.events[j].event; --j) {
      const UnlockEventValue swap = list.events[j];
      list.events[j] = list.events[j - 1];
      list.events[j - 1] = swap;
    }
  WriteObjectText(list, out);
}

// Parses into a local list first, so a text that fails leaves the current values alone. A good
// text replaces them all, and if an event occurs twice the later value stands.
bool UnlockProgress::ReadText(const String& text) {
  UnlockList list;
  if (!ReadObjectText(text, "UnlockProgress", list)) return false;
  m_values.Clear();
  for (const UnlockEventValue& entry : list.events)
    SetEventValue(UnlockableEventType(entry.event), entry.value);
  return true;
}

REFLECT_DEFINE_STRUCT(GameCheckpoints, "class GameCheckpoints")

void GameCheckpoints::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, GameCheckpoints, checkpoints, "Checkpoints");
}

void GameCheckpoints::WriteText(String& out) const { WriteObjectText(*this, out); }

// Reads straight into this object, with no list in between; an empty text or a wrong class name
// still leaves it unchanged.
bool GameCheckpoints::ReadText(const String& text) {
  return ReadObjectText(text, "GameCheckpoints", *this);
}

// Asks for both, so that a save being written counts as busy even when none is pending.
bool GameProfile::IsBusy() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_saveQueue.GetPendingCount() > 0 || m_saveQueue.IsWriting();
}

void GameProfile::AddUnlockEventProgress(UnlockableEventType event, float amount) {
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
  if (!rewards.IsEmpty()) {
    m_unlocksSaveQueued = true;
    QueueUnlocksSave(m_saveQueue, m_unlockProgress);
  }
}

void GameProfile::ApplyOptions(PlayerOptions& out) {
  std::lock_guard<std::mutex> hold(m_lock);
  out = m_options.options;
}

// Queues all three under one hold of the lock, so no change by another locked method falls between
// them.
void GameProfile::SaveAll() {
  std::lock_guard<std::mutex> hold(m_lock);
  QueuePrefsSave(m_saveQueue, m_options);
  QueueCheckpointsSave(m_saveQueue, m_checkpoints);
  QueueUnlocksSave(m_saveQueue, m_unlockProgress);
  m_changed = false;
}

void GameProfile::RecordNamedSave(int slot, const String& fileName, const String& description,
                                  float value) {
  // The list grows up to the slot, so this limit holds it to 1024 entries at most.
  if (slot < 0 || slot > 1023) {
    LOG_WARN(kLogCh_Game, "named save \"%s\": slot %d is out of range", fileName.CStr(), slot);
    return;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  // Missing slots are filled with default entries: slot 5 in an empty list makes six, and 0 to 4
  // keep an empty file name, which means not reached.
  Array<CheckpointData>& list = m_checkpoints.checkpoints;
  while (list.Count() <= uint32_t(slot)) list.AddDefault();
  list[uint32_t(slot)].fileName = fileName;
  list[uint32_t(slot)].title = description;
  list[uint32_t(slot)].timePlayed = value;
  QueueCheckpointsSave(m_saveQueue, m_checkpoints);
  m_changed = true;
}

void GameProfile::Update() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_saveQueue.ProcessOne();
}

// Drives the queue until nothing is pending, but for kFlushRounds rounds at most, so it can return
// with saves left. The lock is released before each pause, letting other threads use the profile
// meanwhile. A null pause means an ordinary sleep.
void GameProfile::FlushSaveQueue(void (*pause)(int milliseconds)) {
  for (int round = 0; round < kFlushRounds; ++round) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_saveQueue.GetPendingCount() == 0) break;
      m_saveQueue.ProcessOne();
    }
    if (pause) pause(kFlushPauseMs);
    else std::this_thread::sleep_for(std::chrono::milliseconds(kFlushPauseMs));
  }
  // The idle report of the last write.
  std::lock_guard<std::mutex> hold(m_lock);
  m_saveQueue.ProcessOne();
}

// Every profile a session manager holds is the game's.
GameProfile* GameProfile::Active() {
  // A null profile stays null through the cast; the type itself is not checked at run time.
  return static_cast<GameProfile*>(SessionManager::Instance().GetGameProfile());
}
