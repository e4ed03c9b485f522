// Input recordings: "CPSM", version 6, three zero words, the game setup, then
// every row the player queue gave out, one entry a player (a presence byte and
// the encoded message). The gateway writes one in record mode and plays one back
// instead of live input.
#include <cstring>

#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "net/NetSession.h"
#include "resources/File.h"
#include "resources/FileSystem.h"
#include "world/GameSession.h"
#include "world/InputMessage.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SetupData.h"
#include "world/sync/SyncMessages.h"

namespace {

constexpr char kMagic[4] = {'C', 'P', 'S', 'M'};
constexpr uint32_t kVersion = 6;
// 4 bytes of magic, 4 of version and three zero words of 4.
constexpr uint32_t kHeaderBytes = 20;
constexpr int kAutoNames = 10;
// A recording of a long game is a few megabytes; a file far beyond that is not one.
constexpr int64_t kMaxRecordingBytes = 256 << 20;
// Setups a recording may describe.
constexpr int32_t kMaxRecordedSlots = 8;
constexpr int32_t kRecordedTeamSlots = 13;

// Main thread only, like the gateways.
Array<DeterministicGateway*>& Recorders() {
  static Array<DeterministicGateway*> recorders{kMem_Network};
  return recorders;
}

// Pushes out what has been recorded so far whenever an error is logged, so the rows leading up to
// it are in the file.
void FlushOnError(void*, int, int level, const char*) {
  if (level == kLogLevel_Error) DeterministicGateway::FlushRecordings();
}

// One log listener serves all recorders: it comes with the first and goes with the last.
void Register(DeterministicGateway* gateway) {
  if (Recorders().IsEmpty()) Log::Get().AddListener(&FlushOnError, nullptr);
  Recorders().Add(gateway);
}

void Unregister(DeterministicGateway* gateway) {
  // A gateway that was not registered changes nothing, so the listener is not removed for it.
  if (!Recorders().Remove(gateway)) return;
  if (Recorders().IsEmpty()) Log::Get().RemoveListener(nullptr, &FlushOnError);
}

// The record folder is one under the write root: a climbing or absolute one
// would write and read recordings anywhere.
String Folder(const char* directory) {
  if (directory && !IsNameUnderRoot(directory)) {
    LOG_WARN(kLogCh_Sim,
             "record.directory \"%s\" refused: a folder under the write root without \"..\"; "
             "recordings stay in the write root",
             directory);
    return String();
  }
  String folder(directory ? directory : "");
  // Callers append the file name directly, so "rec" becomes "rec/", while "rec/" stays as it is.
  if (!folder.IsEmpty() && folder.CStr()[folder.Length() - 1] != '/' &&
      folder.CStr()[folder.Length() - 1] != '\\')
    folder.Append("/");
  return folder;
}

bool IsAutoName(const char* name) {
  // 12 is 5 for "Auto_", 1 for the digit and 6 for ".input". Testing the length first keeps
  // name[5] and name + 6 inside the string; "Auto_10.input" is refused.
  return strlen(name) == 12 && strncmp(name, "Auto_", 5) == 0 && name[5] >= '0' && name[5] <= '9' &&
         strcmp(name + 6, ".input") == 0;
}

// Lowest byte first on any machine: version 6 is stored as 06 00 00 00.
void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

void DeterministicGateway::FlushRecordings() {
  for (DeterministicGateway* gateway : Recorders())
    if (gateway->m_recording) gateway->m_recording->Flush();
}

// `out` gets the bare name without the folder, and is left alone when nothing is found.
bool DeterministicGateway::FindNewestRecording(String& out, const char* directory) {
  const String folder = Folder(directory);
  Array<String> names(kMem_Network);
  // Resolved here: the listing takes a relative path as given while no read root is set.
  char resolved[4096];
  if (!FileSystem::ResolvePath(folder.IsEmpty() ? "." : folder.CStr(), resolved, sizeof resolved,
                               FileSystem::kRoot_Write) ||
      !FileSystem::ListDirectoryUnderRoot(resolved, FileSystem::kRoot_Write, &names, "*.input",
                                          false))
    return false;
  bool found = false;
  int64_t newest = 0;
  // Names come in byte order: on equal times the lower name stays.
  for (const String& name : names) {
    if (!IsAutoName(name.CStr())) continue;
    int64_t time = 0;
    const String path = String::Formatted("%s%s", folder.CStr(), name.CStr());
    if (!FileSystem::GetTimestamp(path.CStr(), &time, FileSystem::kRoot_Write)) continue;
    if (!found || time > newest) {
      found = true;
      newest = time;
      out = name;
    }
  }
  return found;
}

bool DeterministicGateway::StartRecording(const char* directory) {
  // A second call while recording keeps the running file.
  if (m_recording) return true;
  SetupData* setup = GetSetup();
  if (!setup) {
    LOG_ERROR(kLogCh_Sim, "no recording: the game has no setup yet");
    return false;
  }
  m_recordDirectory = Folder(directory);
  // The first missing name, else the oldest (the lower digit on equal times).
  int chosen = -1;
  int64_t oldest = 0;
  for (int d = 0; d < kAutoNames && chosen < 0; ++d) {
    int64_t time = 0;
    const String path = String::Formatted("%sAuto_%d.input", m_recordDirectory.CStr(), d);
    if (!FileSystem::GetTimestamp(path.CStr(), &time, FileSystem::kRoot_Write)) chosen = d;
  }
  // Reached with all ten names present. If digits 0, 1 and 2 have times 50, 30 and 30 and the rest
  // are later, this pass finds 30 and the next one takes digit 1.
  for (int d = 0; d < kAutoNames && chosen < 0; ++d) {
    int64_t time = 0;
    const String path = String::Formatted("%sAuto_%d.input", m_recordDirectory.CStr(), d);
    FileSystem::GetTimestamp(path.CStr(), &time, FileSystem::kRoot_Write);
    if (d == 0 || time < oldest) oldest = time;
  }
  for (int d = 0; d < kAutoNames && chosen < 0; ++d) {
    int64_t time = 0;
    const String path = String::Formatted("%sAuto_%d.input", m_recordDirectory.CStr(), d);
    FileSystem::GetTimestamp(path.CStr(), &time, FileSystem::kRoot_Write);
    if (time == oldest) chosen = d;
  }
  const String path = String::Formatted("%sAuto_%d.input", m_recordDirectory.CStr(), chosen);
  m_recording = FileSystem::Open(path.CStr(), FileSystem::kRoot_Write,
                                 FileSystem::kOpen_Write | FileSystem::kOpen_CreateAlways);
  if (!m_recording) {
    LOG_ERROR(kLogCh_Sim, "cannot open the recording \"%s\" for writing", path.CStr());
    return false;
  }
  Array<uint8_t> bytes(kMem_Network);
  bytes.Resize(kHeaderBytes);
  // Clears the three words after the version; the setup follows at byte 20, where playback looks
  // for it.
  memset(bytes.Data(), 0, kHeaderBytes);
  memcpy(bytes.Data(), kMagic, 4);
  PutU32(bytes.Data() + 4, kVersion);
  InputTransfer stream(bytes);
  setup->WriteBody(stream);
  if (m_recording->Write(bytes.Data(), bytes.Count()) != int32_t(bytes.Count())) {
    LOG_ERROR(kLogCh_Sim, "cannot write the recording \"%s\"", path.CStr());
    // Not registered yet, so deleting the file is enough here.
    delete m_recording;
    m_recording = nullptr;
    return false;
  }
  Register(this);
  return true;
}

// A row carries no length or column count: for two players with input from the second only, it is
// a 0, a 1 and the encoded message. The reader finds the row's end only by using the same player
// count. m_recording must be set on entry and is null on return if the write failed.
void DeterministicGateway::WriteRow(const InputRow& row) {
  Array<uint8_t> bytes(kMem_Network);
  const uint32_t players = uint32_t(GetNumPlayers());
  for (uint32_t c = 0; c < players; ++c) {
    InputMessage* message = c < row.Count() ? row[c] : nullptr;
    bytes.Add(message ? 1 : 0);
    if (message) message->Write(bytes);
  }
  if (m_recording->Write(bytes.Data(), bytes.Count()) != int32_t(bytes.Count())) {
    LOG_ERROR(kLogCh_Sim, "writing the recording failed; it ends here");
    CloseRecording();
  }
}

// Does nothing without a recording, so it may be called repeatedly.
void DeterministicGateway::CloseRecording() {
  if (!m_recording) return;
  m_recording->Flush();
  delete m_recording;
  m_recording = nullptr;
  Unregister(this);
}

// Checks the file and its header only and leaves m_playbackAt at the setup, which
// ReadSetupFromPlayback must read before any row. Finding no recording is not a failure; a file
// that does not open or pass the checks sets m_playbackFailed.
bool DeterministicGateway::StartPlayback(const char* directory, const char* name) {
  const String folder = Folder(directory);
  String file(name ? name : "");
  if (file.IsEmpty() && !FindNewestRecording(file, folder.CStr())) {
    LOG_WARN(kLogCh_Sim, "no recording to play in \"%s\"; the game runs live", folder.CStr());
    return false;
  }
  m_playbackName = String::Formatted("%s%s", folder.CStr(), file.CStr());
  File* in = FileSystem::Open(m_playbackName.CStr(), FileSystem::kRoot_Write,
                              FileSystem::kOpen_Read | FileSystem::kOpen_ShareRead);
  if (!in) {
    LOG_ERROR(kLogCh_Sim, "cannot open the recording \"%s\"; the game runs live",
              m_playbackName.CStr());
    m_playbackFailed = true;
    return false;
  }
  const int64_t size = in->GetSize();
  auto* bytes = new (kMem_Network) Array<uint8_t>(kMem_Network);
  // Tested before the buffer is sized; the limit also keeps the size within the 32-bit casts
  // below.
  bool read = size >= 0 && size <= kMaxRecordingBytes;
  if (read) {
    bytes->Resize(uint32_t(size));
    read = size == 0 || in->Read(bytes->Data(), uint32_t(size)) == int32_t(size);
  }
  delete in;
  // Handed to the member before the checks, because FailPlayback is what deletes it.
  m_playback = bytes;
  m_playbackAt = 0;
  if (!read) {
    FailPlayback(0, "it cannot be read whole");
    return false;
  }
  // Must come before the magic and version tests, which read the first 8 bytes.
  if (bytes->Count() < kHeaderBytes) {
    FailPlayback(0, "the header is cut short");
    return false;
  }
  if (memcmp(bytes->Data(), kMagic, 4) != 0) {
    FailPlayback(0, "it does not start with \"CPSM\"");
    return false;
  }
  if (GetU32(bytes->Data() + 4) != kVersion) {
    FailPlayback(
        4, String::Formatted("version %u is not %u", GetU32(bytes->Data() + 4), kVersion).CStr());
    return false;
  }
  m_playbackAt = kHeaderBytes;
  return true;
}

// Frees the recording, so callers must return without touching m_playback or a stream over its
// bytes. `reason` must not point into them either.
void DeterministicGateway::FailPlayback(uint64_t offset, const char* reason) {
  LOG_ERROR(kLogCh_Sim, "recording \"%s\" at byte %llu: %s; the game runs live",
            m_playbackName.CStr(), static_cast<unsigned long long>(offset), reason);
  delete m_playback;
  m_playback = nullptr;
  m_playbackFailed = true;
  // The rows read so far stay; from here the local player plays and nobody else
  // is waited for.
  if (m_players) {
    // The queue may not exist yet when the header fails; once it does, excluded columns no longer
    // hold back a tick.
    for (int c = 0; c < m_players->GetColumns(); ++c)
      if (c != m_localPlayer) m_players->Exclude(c);
    m_players->SetLocalPause(false);
    // With 0 rows no empty heartbeats are added: a column already started is left as it is, and
    // one that was not gets its early messages placed.
    m_players->StartPlayer(m_localPlayer, 0);
  }
}

bool DeterministicGateway::ReadSetupFromPlayback() {
  if (!m_playback) return false;
  const uint8_t* bytes = m_playback->Data() + m_playbackAt;
  const uint32_t left = m_playback->Count() - m_playbackAt;
  // The setup's first word is its slot count. Looking at it ahead of ReadBody lets the log name
  // the number, such as 9 against the limit of 8; with fewer than 4 bytes left, ReadBody decides.
  if (left >= 4 && int32_t(GetU32(bytes)) > kMaxRecordedSlots) {
    FailPlayback(m_playbackAt, String::Formatted("the setup has %d player slots, more than %d",
                                                 int32_t(GetU32(bytes)), kMaxRecordedSlots)
                                   .CStr());
    return false;
  }
  auto* setup = new (kMem_Network) SetupData;
  setup->playerSlots = kMaxRecordedSlots;
  setup->teamSlots = kRecordedTeamSlots;
  InputTransfer stream(bytes, left);
  if (!setup->ReadBody(stream)) {
    delete setup;
    FailPlayback(m_playbackAt, "the game setup does not read");
    return false;
  }
  if (setup->GetNumPlayers() == 0) {
    delete setup;
    // Its rows would hold no entry and never move on.
    FailPlayback(m_playbackAt, "the game setup has no player in the game");
    return false;
  }
  // Moves on by what ReadBody used: with 500 bytes left before and 380 after, by 120. The first
  // row starts there.
  m_playbackAt += uint32_t(left - stream.Remaining());
  if (!m_lobby) m_lobby = new (kMem_Network) LobbyGameSetup;
  // The lobby owns its setup, so pointers to the previous one end here.
  delete m_lobby->setup;
  m_lobby->setup = setup;
  return true;
}

// Compares a recorded checksum with the value this run has for the same tick. Each mismatch is
// counted, but only the first is logged and kept as m_firstMismatchTick.
void DeterministicGateway::CheckRecordedChecksum(uint32_t tick, uint32_t value) {
  for (const TickValue& step : m_stepValues) {
    if (step.tick != tick) continue;
    if (step.value == value) return;
    ++m_mismatches;
    if (!m_playbackMismatch) {
      m_playbackMismatch = true;
      m_firstMismatchTick = tick;
      LOG_WARN(kLogCh_Sim, "the replay differs from the recording from tick %u on", tick);
    }
    return;
  }
  // This run holds no value for the tick, so the pair is kept in m_pendingChecks.
  m_pendingChecks.Add(TickValue{tick, value});
}

// Reads rows up to and including the next heartbeat row, so one call supplies at most one tick.
// Returns false when the recording ends or fails before such a row.
bool DeterministicGateway::PlaybackRead(bool check) {
  if (!m_playback || !m_players) return false;
  const uint32_t players = uint32_t(GetNumPlayers());
  const bool network = IsNetworkGame();
  bool heartbeat = false;
  InputRow row(kMem_Network);
  while (!heartbeat && m_playback && m_playbackAt < m_playback->Count()) {
    const uint32_t rowStart = m_playbackAt;
    InputTransfer stream(m_playback->Data() + m_playbackAt, m_playback->Count() - m_playbackAt);
    row.Clear();
    const char* fault = nullptr;
    String faultText;
    uint32_t faultAt = rowStart;
    for (uint32_t c = 0; c < players && !fault; ++c) {
      // Offset of this entry's presence byte: in a file of 1000 bytes with 590 remaining it is
      // 410, wherever the row began.
      faultAt = rowStart + uint32_t(m_playback->Count() - rowStart - stream.Remaining());
      uint8_t present = 0;
      if (!stream.Transfer(present)) {
        fault = "the row is cut short";
        break;
      }
      if (present > 1) {
        // `fault` points into this string, which therefore lives outside the column loop.
        faultText = String::Formatted("presence byte %u", present);
        fault = faultText.CStr();
        break;
      }
      if (!present) {
        row.Add(nullptr);
        continue;
      }
      // The type follows the presence byte. It is noted before Read moves the stream, and is 0 at
      // the end of the data so that nothing past it is read.
      const uint8_t type = stream.Remaining() ? m_playback->Data()[faultAt + 1] : 0;
      InputMessage* message = InputMessage::Read(stream);
      if (!message) {
        // A console line's length word past the longest line, whole bytes after it
        // or not, is a line too long rather than a short read.
        uint32_t count = 0;
        const uint8_t* word = m_playback->Data() + faultAt + 2;
        // Presence byte, type and the 4-byte length word take 6 bytes, all of which must be there
        // before the word is read.
        if (type == kInputMessage_DebugCommand && faultAt + 6 <= m_playback->Count())
          count = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 |
                  uint32_t(word[3]) << 24;
        if (type >= kInputMessageTypeCount) faultText = String::Formatted("message type %u", type);
        else if (count > InputTransfer::kMaxStringCount)
          faultText = String::Formatted("a console line of %u bytes is too long", count - 1);
        else faultText = String::Formatted("a message of type %u is cut short", type);
        fault = faultText.CStr();
        break;
      }
      if (message->GetType() == kInputMessage_DebugCommand &&
          static_cast<InputMessage_DebugCommand*>(message)->m_command.Length() >
              kMaxCommandLength) {
        // Not in `row` yet, so the cleanup below would miss it.
        delete message;
        fault = "a console line is too long";
        break;
      }
      row.Add(message);
    }
    if (fault) {
      // A faulty row is dropped whole: none of its messages reaches the queue or the session.
      for (InputMessage* message : row) delete message;
      FailPlayback(faultAt, fault);
      return false;
    }
    m_playbackAt = uint32_t(m_playback->Count() - stream.Remaining());
    heartbeat = InputQueue::IsHeartbeatRow(row);
    if (check)
      for (InputMessage* message : row)
        if (message && message->GetType() == kInputMessage_Checksum) {
          const auto* checksum = static_cast<const InputMessage_Checksum*>(message);
          // A recorded checksum of 0 is not compared.
          if (checksum->m_checksum != 0)
            CheckRecordedChecksum(checksum->m_tick, checksum->m_checksum);
        }
    if (network) {
      // Only this peer's column is replayed; the others come from their peers.
      InputMessage* local =
          uint32_t(m_localPlayer) < row.Count() ? row[uint32_t(m_localPlayer)] : nullptr;
      if (local) {
        NetMsgInput wrapped(local);
        m_session.Broadcast(wrapped);
      }
      // In a network game no message goes from here into m_players; the whole row is deleted, the
      // local message after its broadcast.
      for (InputMessage* message : row) delete message;
      continue;
    }
    bool other = false;
    for (uint32_t c = 0; c < row.Count(); ++c) {
      if (row[c] && row[c]->GetType() == kInputMessage_Pause) {
        // PlacePause deletes the message, so the slot is cleared to keep it out of AppendRow. It
        // runs before this row is appended, so the pause counts only the heartbeats already
        // queued.
        m_players->PlacePause(int(c), row[c]);
        row[c] = nullptr;
      }
      other = other || row[c];
    }
    // A row that held nothing but pauses is not queued.
    if (other) m_players->AppendRow(row);
  }
  // Progress runs from 0 to 1; an empty buffer counts as finished, which avoids a division by
  // zero.
  if (m_playback)
    m_playbackProgress =
        m_playback->IsEmpty() ? 1.f : float(m_playbackAt) / float(m_playback->Count());
  return heartbeat;
}
