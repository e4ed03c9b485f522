/*
 * Moves the player's data between text and small files. The Queue functions pack text into a
 * SaveRecord, SaveWriteQueue holds it until ProcessOne hands it to SaveFile::Write, and WritePath
 * writes a temporary file and renames it into place. Reads bypass the pending list: ReadFile loads
 * the bytes, ParseBytes checks them, and the caller's text changes only when both succeed. Queued
 * writes and the profile's reads leave their result in the queue's one status, from which
 * SaveStatusMessage picks the dialog text, so the status must be set before a dialog is pushed.
 */
#include "rules/SaveFile.h"

#include <cstring>

#include "core/Log.h"
#include "platform/File.h"
#include "resources/FileSystem.h"
#include "ui/SystemDialogQueue.h"
#include "rules/GameProfile.h"
#include "world/GameSession.h"
#include "world/SimulationManager.h"

namespace {

// Three 32-bit words: the magic at offset 0, the version at 4 and the length word at 8. WritePath
// and ParseBytes both depend on this layout.
constexpr uint32_t kHeaderBytes = 12;
// A save text is a few kilobytes; anything near the limit is not one of ours.
uint64_t g_sizeLimit = SaveFile::kDefaultSizeLimit;
// Shared by WritePath and RemoveUnfinishedSaves, so the clean-up looks for exactly the names that
// writes use.
constexpr const char kTempSuffix[] = ".tmp";

SaveWriteQueue::IndicatorHook g_indicator = nullptr;

bool SimulationHasLevel() { return SimulationManager::Instance().GetLevel() != nullptr; }
// Never null: SetLevelLoadedQuery puts SimulationHasLevel back when given null, so IsLevelLoaded
// calls it without a test.
SaveFile::LevelLoadedQuery g_levelLoaded = &SimulationHasLevel;

// Stores the lowest byte first whatever the machine's byte order. The magic "KQSG" is 0x4B515347,
// so the file begins with the bytes 47 53 51 4B.
void PutWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t GetWord(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The message is taken from the queue's status during this call. A caller therefore sets the
// status beforehand and may reset it afterwards.
void ShowStatus(const SaveWriteQueue& queue, int value, SystemDialogQueue::Callback callback) {
  SystemDialogQueue::Instance().Push(SystemLineCodes::GetText(kLC_TitleError),
                                     SaveStatusMessage(queue), value, nullptr, callback);
}

bool EndsWith(const char* text, const char* suffix) {
  const size_t n = strlen(text), m = strlen(suffix);
  // The length test must come first, since n - m would wrap for a text shorter than the suffix.
  return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

// Writes every byte at its offset; false on any short or failed write.
bool WriteAll(platform::file::Handle handle, const uint8_t* bytes, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    const int64_t n = platform::file::WriteAt(handle, bytes + done, count - done, int64_t(done));
    // A write may take fewer bytes than asked, so the loop goes on from what is done. Zero counts
    // as failure, otherwise the loop would never end.
    if (n <= 0) return false;
    done += uint64_t(n);
  }
  return true;
}

}  // namespace

// ---- The queue ----

void SaveWriteQueue::SetIndicatorHook(IndicatorHook hook) { g_indicator = hook; }

bool SaveWriteQueue::IsSuspended() {
  // A count raised twice needs two Resume calls before this answers false again.
  int32_t expected = 0;
  // Compare with 0 and exchange 0: only the reading matters.
  return !m_suspend.compare_exchange_strong(expected, 0);
}

void SaveWriteQueue::Enqueue(const SaveRecord& record) {
  // Walks backwards so that a removal does not shift entries still to be visited. The new record
  // goes to the end: with auto and prefs pending, queuing auto again leaves prefs first, then
  // auto.
  for (uint32_t i = m_pending.Count(); i-- > 0;)
    if (m_pending[i].fileName == record.fileName) m_pending.RemoveAt(i);
  m_pending.Add(record);
}

// Acts on the change between writing and idle. With one record pending, the first call writes it
// and tells the hook 1; the next finds nothing to write, shows the status if it calls for a
// dialog, and tells the hook 0. Calls that repeat the previous state return early, so neither hook
// nor dialog repeats. A suspended queue counts as idle here.
void SaveWriteQueue::ProcessOne() {
  bool wrote = false;
  if (!IsSuspended() && m_pending.Count() > 0) {
    SaveFile::Write(&m_status, m_pending[0]);
    // The record goes even when its write failed. A retry comes from OnSaveRetry, which has the
    // profile save everything again.
    m_pending.RemoveAt(0);
    wrote = true;
  }
  if (wrote == m_writing) return;
  if (!wrote && m_writing) {
    switch (m_status) {
      case kSaveStatus_Ok:
      case kSaveStatus_DataNotFound:
      case kSaveStatus_DeviceRemoved:
        break;
      case kSaveStatus_NoFreeSpace:
        ShowStatus(*this, 3, &OnSaveRetry);
        break;
      case kSaveStatus_Corrupt:
        ShowStatus(*this, 3, &OnSaveCorruptAnswer);
        // Reset only after the dialog has taken its text, because the message is looked up from
        // this status.
        m_status = kSaveStatus_Ok;
        break;
      default:
        ShowStatus(*this, 1, nullptr);
        break;
    }
  }
  if (g_indicator) g_indicator(wrote ? 1 : 0);
  m_writing = wrote;
}

// ---- Files ----

void SaveFile::SetLevelLoadedQuery(LevelLoadedQuery query) {
  g_levelLoaded = query ? query : &SimulationHasLevel;
}

bool SaveFile::IsLevelLoaded() { return g_levelLoaded(); }

void SaveFile::SetSizeLimit(uint64_t bytes) { g_sizeLimit = bytes ? bytes : kDefaultSizeLimit; }

uint64_t SaveFile::SizeLimit() {
  // A file is built whole in one array before it is written.
  return g_sizeLimit < Array<uint8_t>::kMaxCount ? g_sizeLimit : Array<uint8_t>::kMaxCount;
}

// The slash is added only to a root that has text. An empty write root gives the relative "Saves",
// where an added slash would make it absolute.
String SaveFile::SaveRoot() {
  String root(FileSystem::WriteRoot());
  if (root.Length() > 0 && !EndsWith(root.CStr(), "/")) root.Append("/");
  root.Append("Saves");
  return root;
}

bool SaveFile::IsValidName(const char* name) {
  // The null test precedes the string searches, which need a real string. Refusing a leading dot
  // also rules out "." and hidden names.
  if (!name || !name[0] || name[0] == '.') return false;
  // Both separators are refused on every platform, so a name cannot lead out of the save root. The
  // ".." test refuses "a..b" as well.
  if (strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) return false;
  return true;
}

// The extension is added even to a name that already has it: "auto.sav" becomes
// "Saves/auto.sav.sav" under the write root. Writing, reading and Exists all come through here, so
// they agree on the path.
String SaveFile::PathOf(const char* name) {
  String path = SaveRoot();
  path.Append("/");
  path.Append(name);
  path.Append(".sav");
  return path;
}

bool SaveFile::Write(int32_t* status, const SaveRecord& record) {
  *status = kSaveStatus_Ok;
  const char* name = record.fileName.CStr();
  if (!IsValidName(name)) {
    *status = kSaveStatus_DataAccess;
    LOG_WARN(kLogCh_Game, "save \"%s\" refused: not a save name (status %d)", name, *status);
    return false;
  }
  // QueueGameSave made the same test, but the record may have waited since then and the level may
  // have gone. Other kinds are written without a level.
  if (record.magic == kSaveMagic_Game && !IsLevelLoaded()) {
    *status = kSaveStatus_NotRead;
    LOG_WARN(kLogCh_Game, "save \"%s\" not written: no level is loaded (status %d)", name, *status);
    return false;
  }
  return WritePath(PathOf(name).CStr(), status, record.magic, record.version, record.data);
}

bool SaveFile::WritePath(const char* path, int32_t* status, uint32_t magic, uint32_t version,
                         const String& text) {
  *status = kSaveStatus_Ok;
  // The sum is made in 64 bits so that a huge length cannot wrap. The extra 1 is the closing zero,
  // counted here even for an empty text, which is stored without one.
  if (kHeaderBytes + uint64_t(text.Length()) + 1 > SaveFile::SizeLimit()) {
    *status = kSaveStatus_NoFreeSpace;
    LOG_WARN(kLogCh_Game,
             "save file \"%s\" not written: its text of %u bytes is beyond the save limit of "
             "%llu bytes (status %d)",
             path, text.Length(), static_cast<unsigned long long>(SaveFile::SizeLimit()), *status);
    return false;
  }
  String temporary(path);
  temporary.Append(kTempSuffix);
  FileSystem::CreateDirectories(temporary.CStr());
  const platform::file::Handle handle = platform::file::Open(
      temporary.CStr(), platform::file::kCreateAlways, platform::file::kAccessWrite);
  if (handle == platform::file::kInvalidHandle) {
    *status = kSaveStatus_NotRead;
    LOG_WARN(kLogCh_Game, "save file \"%s\" cannot be opened for writing (status %d)",
             temporary.CStr(), *status);
    return false;
  }
  const uint32_t length = text.Length();
  // The length word counts the closing zero: "abc" gives n = 4 and a file of 16 bytes, an empty
  // text gives n = 0 and a file of 12.
  const uint32_t n = length ? length + 1 : 0;
  Array<uint8_t> bytes{kMem_Temp1};
  bytes.Resize(kHeaderBytes + n);
  PutWord(&bytes[0], magic);
  PutWord(&bytes[4], version);
  PutWord(&bytes[8], n);
  if (n) {
    memcpy(&bytes[kHeaderBytes], text.CStr(), length);
    bytes[kHeaderBytes + length] = 0;
  }
  // The flush has to succeed before the rename; otherwise the old save could be replaced by a file
  // whose bytes never reached the disk.
  const bool written =
      WriteAll(handle, bytes.Data(), bytes.Count()) && platform::file::Flush(handle);
  platform::file::Close(handle);
  // The handle is closed by now, since some platforms refuse to rename or remove an open file. On
  // failure the temporary goes and the previous save stays as it was.
  if (!written || !platform::file::RenameFile(temporary.CStr(), path)) {
    platform::file::RemoveFile(temporary.CStr());
    *status = kSaveStatus_NoFreeSpace;
    LOG_WARN(kLogCh_Game, "save file \"%s\" not written: the write did not complete (status %d)",
             path, *status);
    return false;
  }
  return true;
}

// Checks run from the header inwards, and `text` is assigned only after the last one. Bytes after
// the counted text are ignored, so a file longer than 12 + n still reads.
int32_t SaveFile::ParseBytes(const uint8_t* bytes, uint64_t size, uint32_t magic, uint32_t version,
                             bool anyKind, uint32_t* outMagic, uint32_t* outVersion,
                             uint32_t* outLength, String& text) {
  if (size < kHeaderBytes) return kSaveStatus_Corrupt;
  const uint32_t fileMagic = GetWord(bytes), fileVersion = GetWord(bytes + 4);
  const uint32_t n = GetWord(bytes + 8);
  // Filled before the kind and the body are checked, so a caller learns the header even when the
  // result is incompatible or corrupt.
  if (outMagic) *outMagic = fileMagic;
  if (outVersion) *outVersion = fileVersion;
  if (outLength) *outLength = n;
  if (!anyKind && (fileMagic != magic || fileVersion != version)) return kSaveStatus_Incompatible;
  // The subtraction cannot wrap, because sizes below the header's 12 bytes have already returned.
  if (uint64_t(n) > size - kHeaderBytes) return kSaveStatus_Corrupt;
  if (n > 0 && bytes[kHeaderBytes + n - 1] != 0) return kSaveStatus_Corrupt;
  // Zero is handled apart because n - 1 would wrap. For "abc", n is 4 and three characters are
  // taken, without the closing zero.
  if (n == 0) text.Assign("");
  else text.Assign(reinterpret_cast<const char*>(bytes + kHeaderBytes), int(n - 1));
  return kSaveStatus_Ok;
}

namespace {

// Indexed by SaveStatus, so the order and number of words must follow that enumeration.
const char* const kStatusWords[] = {
    "ok",        "no save device", "no save data", "refused",   "device removed",
    "disk full", "corrupt",        "incompatible", "not owner", "not read",
};

// The common path of Read and ReadAny. A missing file or a folder gives status 9; a file that is
// too big, or read short, gives 6 without being parsed.
bool ReadFile(const char* name, int32_t* status, uint32_t magic, uint32_t version, bool anyKind,
              uint32_t* outMagic, uint32_t* outVersion, uint32_t* outLength, String& text) {
  *status = kSaveStatus_Ok;
  if (!SaveFile::IsValidName(name)) {
    *status = kSaveStatus_DataAccess;
    LOG_WARN(kLogCh_Game, "save \"%s\" refused: not a save name (status %d)", name ? name : "",
             *status);
    return false;
  }
  const String path = SaveFile::PathOf(name);
  const platform::file::Handle handle =
      platform::file::IsRegularFile(path.CStr())
          ? platform::file::Open(path.CStr(), platform::file::kOpenExisting,
                                 platform::file::kAccessRead)
          : platform::file::kInvalidHandle;
  if (handle == platform::file::kInvalidHandle) {
    *status = kSaveStatus_NotRead;
    LOG_WARN(kLogCh_Game, "save file \"%s\": status %d (%s)", path.CStr(), *status,
             kStatusWords[*status]);
    return false;
  }
  const int64_t size = platform::file::Size(handle);
  Array<uint8_t> bytes{kMem_Temp1};
  // A failed size query (negative) and an oversized file are both turned away before memory is
  // reserved. SizeLimit never exceeds the array's maximum count, so the narrowing to 32 bits below
  // loses nothing.
  bool whole = size >= 0 && uint64_t(size) <= SaveFile::SizeLimit();
  if (whole) {
    bytes.Resize(uint32_t(size));
    whole = platform::file::ReadAt(handle, bytes.Data(), uint64_t(size), 0) == size;
  }
  platform::file::Close(handle);
  // Parsed into a local string, so the caller's text keeps its value on failure.
  String read;
  *status = whole ? SaveFile::ParseBytes(bytes.Data(), bytes.Count(), magic, version, anyKind,
                                         outMagic, outVersion, outLength, read)
                  : int32_t(kSaveStatus_Corrupt);
  if (*status != kSaveStatus_Ok) {
    LOG_WARN(kLogCh_Game, "save file \"%s\": status %d (%s)", path.CStr(), *status,
             kStatusWords[*status]);
    return false;
  }
  text = read;
  return true;
}

}  // namespace

bool SaveFile::Read(const char* name, int32_t* status, uint32_t magic, uint32_t version,
                    String& text) {
  return ReadFile(name, status, magic, version, false, nullptr, nullptr, nullptr, text);
}

bool SaveFile::ReadAny(const char* name, int32_t* status, uint32_t* magic, uint32_t* version,
                       uint32_t* length, String& text) {
  // With anyKind true the two zeros are not compared with the file's header.
  return ReadFile(name, status, 0, 0, true, magic, version, length, text);
}

bool SaveFile::Exists(const char* name) {
  return IsValidName(name) && platform::file::IsRegularFile(PathOf(name).CStr());
}

namespace {

// Removes the regular files named "*<suffix>" directly in the save root; answers
// how many went.
int RemoveSaveFiles(const char* suffix) {
  // Names are collected first and deleted afterwards, so the folder does not change while it is
  // being listed.
  const String root = SaveFile::SaveRoot();
  const String pattern = String::Formatted("*%s", suffix);
  struct Listing {
    Array<String> names{kMem_Temp1};
    const char* suffix;
  } listing;
  listing.suffix = suffix;
  platform::file::ListDirectory(
      root.CStr(), pattern.CStr(), false,
      [](void* user, const char* name, bool isFolder) {
        auto* found = static_cast<Listing*>(user);
        // The suffix is tested again, so what gets deleted does not hang on how the platform
        // matches the pattern. With ".sav", a file "a.sav.tmp" is left alone.
        if (!isFolder && EndsWith(name, found->suffix)) found->names.Add(String(name));
      },
      &listing);
  int removed = 0;
  for (const String& name : listing.names) {
    String path = root;
    path.Append("/");
    path.Append(name.CStr());
    // Links are tested separately, so one is skipped even if its target is a regular file.
    if (platform::file::IsSymbolicLink(path.CStr()) || !platform::file::IsRegularFile(path.CStr()))
      continue;
    if (platform::file::RemoveFile(path.CStr())) ++removed;
    else LOG_WARN(kLogCh_Game, "save file \"%s\" could not be deleted", path.CStr());
  }
  return removed;
}

}  // namespace

void DeleteAllSaves() { RemoveSaveFiles(".sav"); }

// The temporary of a write in progress has the same ending, so this must not run alongside
// ProcessOne on another thread.
void RemoveUnfinishedSaves() {
  String suffix(".sav");
  suffix.Append(kTempSuffix);
  if (const int removed = RemoveSaveFiles(suffix.CStr()))
    LOG_WARN(kLogCh_Game, "%d unfinished save write(s) of an earlier run removed", removed);
}

const char* SaveStatusMessage(const SaveWriteQueue& queue) {
  // Indexed by SaveStatus; slot 0 is a filler, as the range test below returns before it is used.
  // A new status needs an entry here, in kStatusWords and in that test's upper bound.
  static const int kCodes[] = {
      -1,
      kLC_ErrorSaveDeviceNotFound,
      kLC_ErrorSaveDataNotFound,
      kLC_ErrorSaveDataAccess,
      kLC_ErrorSaveDeviceRemoved,
      kLC_ErrorSaveNoFreeSpace,
      kLC_ErrorSaveCorruptDelete,
      kLC_ErrorSaveIncompatible,
      kLC_ErrorSaveDataOwnerWrite,
      kLC_ErrorSaveNotRead,
  };
  const int32_t status = queue.GetStatus();
  if (status <= 0 || status > kSaveStatus_NotRead) return "";
  return SystemLineCodes::GetText(kCodes[status]);
}

// ---- Queuing and reading ----

namespace {

// Without a level the request is dropped with no status or log line. A refused name does set the
// queue's status, but pushes no dialog here. The record copies the text, so the caller's string
// need not outlive the call.
bool QueueGameSave(const char* name, SaveWriteQueue& queue, const String& text, int titleCode) {
  if (!SaveFile::IsLevelLoaded()) return false;
  if (!SaveFile::IsValidName(name)) {
    queue.SetStatus(kSaveStatus_DataAccess);
    LOG_WARN(kLogCh_Game, "save \"%s\" refused: not a save name (status %d)", name ? name : "",
             int(kSaveStatus_DataAccess));
    return false;
  }
  SaveRecord record;
  record.fileName.Assign(name);
  record.magic = kSaveMagic_Game;
  record.version = kSaveVersion_Game;
  record.data = text;
  record.title.Assign(SystemLineCodes::GetText(titleCode));
  queue.Enqueue(record);
  return true;
}

// Makes no check of its own: the callers pass fixed names, and Write checks the name again.
bool QueueObject(SaveWriteQueue& queue, const char* name, uint32_t magic, uint32_t version,
                 const String& text) {
  SaveRecord record;
  record.fileName.Assign(name);
  record.magic = magic;
  record.version = version;
  record.data = text;
  queue.Enqueue(record);
  return true;
}

// A failed read is shown unless its status is one of `quiet`.
bool ReadGameSave(SaveWriteQueue& queue, const char* name, String& text,
                  std::initializer_list<int32_t> quiet) {
  int32_t status = kSaveStatus_Ok;
  const bool read = SaveFile::Read(name, &status, kSaveMagic_Game, kSaveVersion_Game, text);
  // Stored on success too, which clears an older failure, and before ShowStatus, which reads it
  // from the queue.
  queue.SetStatus(status);
  if (!read) {
    for (int32_t q : quiet)
      if (q == status) return false;
    ShowStatus(queue, 1, nullptr);
  }
  return read;
}

}  // namespace

bool QueueAutoSave(const String& text, SaveWriteQueue& queue) {
  return QueueGameSave("auto.sav", queue, text, kLC_AutoSaveNotice);
}

bool QueueNamedSave(const char* name, SaveWriteQueue& queue, const String& text) {
  return QueueGameSave(name, queue, text, kLC_SaveNotice);
}

bool QueuePrefsSave(SaveWriteQueue& queue, const GameOptions& options) {
  String text;
  options.WriteText(text);
  return QueueObject(queue, "prefs.sav", kSaveMagic_Prefs, kSaveVersion_Prefs, text);
}

bool QueueCheckpointsSave(SaveWriteQueue& queue, const GameCheckpoints& checkpoints) {
  String text;
  checkpoints.WriteText(text);
  return QueueObject(queue, "chkpnts.sav", kSaveMagic_Checkpoints, kSaveVersion_Checkpoints, text);
}

bool QueueUnlocksSave(SaveWriteQueue& queue, const UnlockProgress& unlocks) {
  String text;
  unlocks.WriteText(text);
  return QueueObject(queue, "unlocks.sav", kSaveMagic_Unlocks, kSaveVersion_Unlocks, text);
}

// The caller cannot tell a missing level from a failed read by the result alone; only a failed
// read touches the queue's status.
bool ReadAutoSave(SaveWriteQueue& queue, String& text) {
  if (!SaveFile::IsLevelLoaded()) return false;
  return ReadGameSave(queue, "auto.sav", text,
                      {kSaveStatus_Ok, kSaveStatus_DeviceRemoved, kSaveStatus_Corrupt});
}

bool ReadNamedSave(String& text, SaveWriteQueue& queue, const char* name) {
  if (!SaveFile::IsLevelLoaded()) return false;
  return ReadGameSave(
      queue, name, text,
      {kSaveStatus_Ok, kSaveStatus_DeviceRemoved, kSaveStatus_Corrupt, kSaveStatus_OwnerWrite});
}

bool ReadPrefsSave(GameOptions& options, SaveWriteQueue& queue) {
  int32_t status = kSaveStatus_Ok;
  String text;
  const bool read =
      SaveFile::Read("prefs.sav", &status, kSaveMagic_Prefs, kSaveVersion_Prefs, text);
  queue.SetStatus(status);
  if (!read) {
    if (status != kSaveStatus_Ok && status != kSaveStatus_DataNotFound &&
        status != kSaveStatus_DeviceRemoved && status != kSaveStatus_Corrupt)
      ShowStatus(queue, 1, nullptr);
    return false;
  }
  // Text that does not parse gives false with only a log line. The queue's status stays 0, because
  // the file itself was read correctly.
  if (!options.ReadText(text)) {
    LOG_WARN(kLogCh_Game, "save file \"prefs.sav\": the options text does not read");
    return false;
  }
  return true;
}

bool AutoSaveExists() { return SaveFile::Exists("auto.sav"); }

void OnSaveRetry(void*, int button) {
  if (button != 1) return;
  GameProfile* profile = GameProfile::Active();
  // A busy profile is left alone and the retry is dropped, not postponed.
  if (profile && !profile->IsBusy()) profile->SaveAll();
}

void OnSaveCorruptAnswer(void*, int button) {
  // The corrupt file was kept (not deleted): say it cannot be used.
  if (button != 1)
    SystemDialogQueue::Instance().Push(SystemLineCodes::GetText(kLC_TitleError),
                                       SystemLineCodes::GetText(kLC_ErrorSaveDataCorrupt), 1,
                                       nullptr, nullptr);
}

// ---- Downloadable content ----

REFLECT_DEFINE_STRUCT(DLCManifest, "class DLCManifest")

void DLCManifest::DeclareAttributes(AttributeList& list) {
  // The quoted names are given apart from the members, so renaming a member need not change the
  // name it is declared under.
  REFLECT_MEMBER(list, DLCManifest, m_displayNameEN, "DisplayNameEN");
  REFLECT_MEMBER(list, DLCManifest, m_displayNameFR, "DisplayNameFR");
  REFLECT_MEMBER(list, DLCManifest, m_displayNameIT, "DisplayNameIT");
  REFLECT_MEMBER(list, DLCManifest, m_displayNameDE, "DisplayNameDE");
  REFLECT_MEMBER(list, DLCManifest, m_displayNameES, "DisplayNameES");
  REFLECT_MEMBER(list, DLCManifest, m_displayNameJA, "DisplayNameJA");
  REFLECT_MEMBER(list, DLCManifest, m_dlcVersionRequired, "DLCVersionRequired");
  REFLECT_MEMBER(list, DLCManifest, m_loadPackfile, "LoadPackfile");
  REFLECT_MEMBER(list, DLCManifest, m_contents, "Contents");
  REFLECT_MEMBER(list, DLCManifest, m_remapPaths, "RemapPaths");
}
