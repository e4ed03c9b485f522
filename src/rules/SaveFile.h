#pragma once
// Every file the game saves for the player goes through one queue: a record
// (file name, magic, version, text) replaces a pending write of the same file,
// and the profile's update writes one record at a time. Reading is direct.
//
// A file "NAME.sav" lives in the save root ("Saves" under the write root) and
// holds, little-endian: the magic (its four-character constant's first
// character in the most significant byte), the version, n = text length + 1
// (0 for an empty text), then the text and one zero byte. A write goes to
// "NAME.sav.tmp", is synced and renamed over the old file, so a failed write
// leaves the old file whole.
//
// Records are added and read on the main thread under the profile's lock; the
// suspend count may be raised from any thread.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "reflect/Attribute.h"

class GameCheckpoints;
class GameOptions;
class UnlockProgress;

// The 32-bit value of a four-character constant, first character highest.
constexpr uint32_t SaveMagic(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
         uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

constexpr uint32_t kSaveMagic_Game = SaveMagic("KQSG");
constexpr uint32_t kSaveMagic_Prefs = SaveMagic("KQPF");
constexpr uint32_t kSaveMagic_Checkpoints = SaveMagic("KQCP");
constexpr uint32_t kSaveMagic_Unlocks = SaveMagic("KQUL");
constexpr uint32_t kSaveVersion_Game = 11;
constexpr uint32_t kSaveVersion_Prefs = 0;
constexpr uint32_t kSaveVersion_Checkpoints = 2;
constexpr uint32_t kSaveVersion_Unlocks = 4;

// Status values of reads and writes; each has a system message (SaveStatusMessage).
enum SaveStatus : int32_t {
  kSaveStatus_Ok = 0,
  kSaveStatus_DeviceNotFound = 1,
  kSaveStatus_DataNotFound = 2,
  kSaveStatus_DataAccess = 3,  // also: a file name that is refused
  kSaveStatus_DeviceRemoved = 4,
  kSaveStatus_NoFreeSpace = 5,  // also: any write that did not complete
  kSaveStatus_Corrupt = 6,      // a header, length word or final zero that is wrong
  kSaveStatus_Incompatible = 7,
  kSaveStatus_OwnerWrite = 8,
  kSaveStatus_NotRead = 9,  // no file, or no level loaded for a game save
};

struct SaveRecord {
  String fileName;
  uint32_t magic = 0;
  uint32_t version = 0;
  String data;
  String title;  // the kind's notice text; the write does not use it
};

class SaveWriteQueue {
 public:
  // Told, after every ProcessOne, how many records it wrote (0 or 1).
  using IndicatorHook = void (*)(int written);

  SaveWriteQueue() = default;
  SaveWriteQueue(const SaveWriteQueue&) = delete;
  SaveWriteQueue& operator=(const SaveWriteQueue&) = delete;

  // A pending record of the same file name goes; the copy is appended.
  void Enqueue(const SaveRecord& record);
  // Writes the oldest record unless suspended; when the queue falls idle, the
  // last write's status is shown as a system dialog (0, 2 and 4 never are).
  void ProcessOne();

  uint32_t GetPendingCount() const { return m_pending.Count(); }
  const SaveRecord& GetPending(uint32_t index) const { return m_pending[index]; }
  int32_t GetStatus() const { return m_status; }
  void SetStatus(int32_t status) { m_status = status; }
  bool IsWriting() const { return m_writing; }
  void Suspend() { m_suspend.fetch_add(1); }
  void Resume() { m_suspend.fetch_sub(1); }
  bool IsSuspended();

  static void SetIndicatorHook(IndicatorHook hook);

 private:
  Array<SaveRecord> m_pending{kMem_Container};
  int32_t m_status = kSaveStatus_Ok;
  bool m_writing = false;
  std::atomic<int32_t> m_suspend{0};
};

namespace SaveFile {
// Whether a save of the game (magic KQSG) may be taken: a level is loaded.
// Tests and tools install their own answer; null restores the simulation's.
using LevelLoadedQuery = bool (*)();
void SetLevelLoadedQuery(LevelLoadedQuery query);
bool IsLevelLoaded();

// The largest save file read or written, header included; a bigger text is not
// written (status 5) and a bigger file not read. 0 puts the default back.
constexpr uint64_t kDefaultSizeLimit = uint64_t(64) << 20;
void SetSizeLimit(uint64_t bytes);
uint64_t SizeLimit();

// The save root: "Saves" under the write root (relative when there is none).
String SaveRoot();
// A name a script or a peer may use: not empty, no '/', '\\' or "..", not
// starting with '.'.
bool IsValidName(const char* name);
// The path of the record's file: the save root, the name, ".sav".
String PathOf(const char* name);

// Writes the record in full (see the header of this file); the status is set.
bool Write(int32_t* status, const SaveRecord& record);
// The same for a file at any path (the tool's writes).
bool WritePath(const char* path, int32_t* status, uint32_t magic, uint32_t version,
               const String& text);
// Reads the file's text when its magic and version are the given ones; `text`
// is left untouched on any failure. Every failure writes a "Game" line naming
// the file and the status.
bool Read(const char* name, int32_t* status, uint32_t magic, uint32_t version, String& text);
// The file's header and text whatever its kind (the tool's view); the status as
// Read gives it, with 7 never set.
bool ReadAny(const char* name, int32_t* status, uint32_t* magic, uint32_t* version,
             uint32_t* length, String& text);
// Parses the bytes of a whole save file: status 0, 6 or 7 as Read gives it.
int32_t ParseBytes(const uint8_t* bytes, uint64_t size, uint32_t magic, uint32_t version,
                   bool anyKind, uint32_t* outMagic, uint32_t* outVersion, uint32_t* outLength,
                   String& text);
bool Exists(const char* name);
}  // namespace SaveFile

// Removes the regular files ending ".sav" directly in the save root (nothing
// else: no folders, links or other names).
void DeleteAllSaves();
// Removes the "NAME.sav.tmp" files a write cut short by a kill left in the save
// root (the save itself is whole: the temporary is renamed only when complete).
void RemoveUnfinishedSaves();

// The system text of the queue's status; empty for 0 and unknown values.
const char* SaveStatusMessage(const SaveWriteQueue& queue);

// Queuing, each answering whether a record was queued. Game saves (auto and
// named) need a loaded level and a valid name; the profile's records never do.
bool QueueAutoSave(const String& text, SaveWriteQueue& queue);
bool QueueNamedSave(const char* name, SaveWriteQueue& queue, const String& text);
bool QueuePrefsSave(SaveWriteQueue& queue, const GameOptions& options);
bool QueueCheckpointsSave(SaveWriteQueue& queue, const GameCheckpoints& checkpoints);
bool QueueUnlocksSave(SaveWriteQueue& queue, const UnlockProgress& unlocks);

// Reading: on failure the status is shown unless it is one the kind keeps quiet.
bool ReadAutoSave(SaveWriteQueue& queue, String& text);
bool ReadNamedSave(String& text, SaveWriteQueue& queue, const char* name);
bool ReadPrefsSave(GameOptions& options, SaveWriteQueue& queue);
bool AutoSaveExists();

// The dialog answers of a failed write: retry (button 1) saves the profile
// again; a corrupt file not deleted (flag set, another button) says so.
void OnSaveRetry(void* user, int button);
void OnSaveCorruptAnswer(void* user, int button);

// A downloadable content's description; nothing reads one yet.
class DLCManifest : public Object {
  REFLECT_DECLARE_STRUCT(DLCManifest)

 public:
  String m_displayNameEN;
  String m_displayNameFR;
  String m_displayNameIT;
  String m_displayNameDE;
  String m_displayNameES;
  String m_displayNameJA;
  uint32_t m_dlcVersionRequired = 0;
  bool m_loadPackfile = false;
  Array<String> m_contents{kMem_Container};
  Array<String> m_remapPaths{kMem_Container};
};
