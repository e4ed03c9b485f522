/*
 * Creates, copies, resets and serialises the records of a setup, and answers slot and team queries
 * over them. WriteBody and ReadBody walk slot counts, game, players, teams and extras in one fixed
 * order, and each record's TransferBody serves both directions, the stream's mode deciding which.
 * playerSlots and teamSlots must be set before the first EnsureRecords, which sizes the arrays
 * from them. Queries tolerate null records, while writing needs a record in every slot.
 */
#include "world/sync/SetupData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/MemoryManager.h"
#include "ui/SystemDialogQueue.h"
#include "world/InputMessage.h"
#include "world/NetProfile.h"

namespace {

// The low half travels first: 0x0000000100000002 goes out as 2, then 1.
bool Transfer64(InputTransfer& stream, uint64_t& value) {
  uint32_t low = uint32_t(value), high = uint32_t(value >> 32);
  if (!stream.Transfer(low) || !stream.Transfer(high)) return false;
  value = uint64_t(low) | (uint64_t(high) << 32);
  return true;
}

// The count includes the terminator, so "ab" goes as count 3 and six bytes, low byte first, while
// an empty string is count 0 alone. When reading, value changes only after the whole text has been
// accepted.
bool TransferWide(InputTransfer& stream, WString& value) {
  if (!stream.IsReading()) {
    uint32_t count = value.Length() ? value.Length() + 1 : 0;
    stream.Transfer(count);
    const char16_t* text = value.CStr();
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t pair[2] = {uint8_t(text[i]), uint8_t(text[i] >> 8)};
      stream.TransferBytes(pair, 2);
    }
    return true;
  }
  uint32_t count = 0;
  if (!stream.Transfer(count)) return false;
  // Both tests run before Resize. Each character needs two bytes, so a count of 5 with 8 bytes
  // left is refused without allocating.
  if (count > InputTransfer::kMaxStringCount || count * 2u > stream.Remaining()) return false;
  Array<char16_t> text{kMem_String};
  text.Resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t pair[2] = {};
    if (!stream.TransferBytes(pair, 2)) return false;
    text[i] = char16_t(pair[0] | (pair[1] << 8));
  }
  if (count && text[count - 1] != 0) return false;
  value.Assign(text.Data(), count ? int(count - 1) : 0);
  return true;
}

bool TransferPresence(InputTransfer& stream, uint8_t& present) {
  if (!stream.Transfer(present)) return false;
  return present <= 1;
}

// The profile records' body: a count, then per record a presence byte and
// {id, name, rank}.
bool TransferProfiles(InputTransfer& stream, ProfileRecordList& list) {
  uint32_t count = list.Count();
  if (!stream.Transfer(count)) return false;
  // Each record takes at least its presence byte, so a count above the bytes left cannot be met.
  if (stream.IsReading() && (count > SetupData::kMaxStoredSlots || count > stream.Remaining()))
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    ProfileRecord* record = stream.IsReading() ? nullptr : list.At(i);
    uint8_t present = record ? 1 : 0;
    if (!TransferPresence(stream, present)) return false;
    if (stream.IsReading()) {
      // The new record joins the list before its fields are read, so a failure further on still
      // leaves it reachable there. An absent one is added as null to keep later positions
      // unchanged.
      record = present ? new (kMem_Network) ProfileRecord : nullptr;
      list.Add(record);
    }
    if (!record) continue;
    if (!Transfer64(stream, record->playerId) || !stream.Transfer(record->name) ||
        !stream.Transfer(record->rank))
      return false;
  }
  return true;
}

// Absent entries are copied as null so that every record keeps its index. The caller owns the
// result.
ProfileRecordList* CopyProfiles(const ProfileRecordList* from) {
  if (!from) return nullptr;
  auto* list = new (kMem_Network) ProfileRecordList;
  for (uint32_t i = 0; i < from->Count(); ++i) {
    const ProfileRecord* record = from->At(i);
    ProfileRecord* copy = nullptr;
    if (record) {
      copy = new (kMem_Network) ProfileRecord;
      *copy = *record;
    }
    list->Add(copy);
  }
  return list;
}

PlayerOptions* CopyOptions(const PlayerOptions* from) {
  return from ? new (kMem_Network) PlayerOptions(*from) : nullptr;
}

// The fields of the text form, in order.
struct OptionField {
  const char* name;
  size_t offset;
  char kind;  // 'f' float, 'b' byte, 'i' 32-bit
};
// WriteText emits in this order, but ReadText looks entries up by name, so it accepts them in
// another order. The kind must match the member's size, because both work on raw bytes at the
// offset: 'f' and 'i' move four bytes, 'b' one.
const OptionField kOptionFields[] = {
    {"Brightness", offsetof(PlayerOptions, brightness), 'f'},
    {"VoiceVolume", offsetof(PlayerOptions, voiceVolume), 'f'},
    {"MusicVolume", offsetof(PlayerOptions, musicVolume), 'f'},
    {"FXVolume", offsetof(PlayerOptions, fxVolume), 'f'},
    {"CameraRotationSensitivity", offsetof(PlayerOptions, cameraRotationSensitivity), 'f'},
    {"CameraMoveSensitivity", offsetof(PlayerOptions, cameraMoveSensitivity), 'f'},
    {"NewGameScreen", offsetof(PlayerOptions, newGameScreen), 'b'},
    {"Gore", offsetof(PlayerOptions, gore), 'b'},
    {"InvertCameraX", offsetof(PlayerOptions, invertCameraX), 'b'},
    {"InvertCameraY", offsetof(PlayerOptions, invertCameraY), 'b'},
    {"Profanity", offsetof(PlayerOptions, profanity), 'b'},
    {"Subtitles", offsetof(PlayerOptions, subtitles), 'b'},
    {"GameHints", offsetof(PlayerOptions, gameHints), 'b'},
    {"SelectedLanguage", offsetof(PlayerOptions, selectedLanguage), 'i'},
    {"ForceEnglishVoice", offsetof(PlayerOptions, forceEnglishVoice), 'b'},
};
const char kOptionsClass[] = "GameOptions{";

}  // namespace

// PlayerOptions

void PlayerOptions::WriteText(String& out) const {
  String text(kOptionsClass);
  const char* base = reinterpret_cast<const char*>(this);
  for (const OptionField& field : kOptionFields) {
    char value[64];
    if (field.kind == 'f') {
      float f;
      memcpy(&f, base + field.offset, sizeof f);
      // Nine significant digits are enough to restore the same float when read back: 8.5 prints as
      // 8.5 and 0.1f as 0.100000001.
      snprintf(value, sizeof value, "%.9g", double(f));
    } else if (field.kind == 'b') {
      snprintf(value, sizeof value, "%d", int(uint8_t(base[field.offset])));
    } else {
      int32_t i;
      memcpy(&i, base + field.offset, sizeof i);
      snprintf(value, sizeof value, "%d", int(i));
    }
    text.Append(String::Formatted("%s=%s;", field.name, value));
  }
  text.Append("}");
  out = text;
}

// Walks the text entry by entry, with at on the name, eq on '=' and semi on ';'. Fields are stored
// as they are parsed, so a failure midway leaves the earlier ones changed;
// PlayerSetupData::TransferBody then calls Reset.
bool PlayerOptions::ReadText(const char* text, uint32_t length) {
  // Twelve characters, without the array's terminator. The shortest accepted text is therefore 13
  // long, "GameOptions{}", which changes nothing and returns true.
  const size_t head = sizeof kOptionsClass - 1;
  if (!text || length < head + 1 || memcmp(text, kOptionsClass, head) != 0 ||
      text[length - 1] != '}')
    return false;
  char* base = reinterpret_cast<char*>(this);
  uint32_t at = uint32_t(head);
  const uint32_t end = length - 1;
  while (at < end) {
    uint32_t eq = at;
    while (eq < end && text[eq] != '=') ++eq;
    uint32_t semi = eq;
    while (semi < end && text[semi] != ';') ++semi;
    if (eq >= end || semi >= end) return false;
    char value[64];
    const uint32_t valueLength = semi - eq - 1;
    if (valueLength == 0 || valueLength >= sizeof value) return false;
    memcpy(value, text + eq + 1, valueLength);
    value[valueLength] = 0;
    char* stop = nullptr;
    for (const OptionField& field : kOptionFields) {
      // The length test keeps a name from matching on a shared prefix. When no field matches, the
      // value is dropped and parsing goes on after the ';'.
      if (strlen(field.name) != eq - at || memcmp(field.name, text + at, eq - at) != 0) continue;
      if (field.kind == 'f') {
        const float f = strtof(value, &stop);
        if (*stop) return false;
        memcpy(base + field.offset, &f, sizeof f);
      } else {
        const long i = strtol(value, &stop, 10);
        if (*stop) return false;
        if (field.kind == 'b') base[field.offset] = char(uint8_t(i));
        else {
          const int32_t word = int32_t(i);
          memcpy(base + field.offset, &word, sizeof word);
        }
      }
    }
    at = semi + 1;
  }
  return true;
}

// GameSetupData

void GameSetupData::CopyLastFields(const GameSetupData& other) {
  saveName = other.saveName;
  levelId = other.levelId;
  missionId = other.missionId;
}

void GameSetupData::CopyFrom(const GameSetupData& other) {
  if (&other == this) return;
  maxPlayers = other.maxPlayers;
  maxTeams = other.maxTeams;
  sessionValue = other.sessionValue;
  value = other.value;
  flag = other.flag;
  saveName = other.saveName;
  levelId = other.levelId;
  missionId = other.missionId;
  lastFlag = other.lastFlag;
  CopyExtra(other);
}

// One sequence serves both directions, so reordering or inserting a field here changes the body
// format. It differs from the declaration order: value comes before maxPlayers.
bool GameSetupData::TransferBody(InputTransfer& stream) {
  if (!stream.Transfer(value) || !stream.Transfer(maxPlayers) || !stream.Transfer(maxTeams) ||
      !stream.Transfer(sessionValue) || !stream.Transfer(flag) || !stream.Transfer(saveName) ||
      !stream.Transfer(levelId) || !stream.Transfer(missionId) || !stream.Transfer(lastFlag))
    return false;
  if (stream.IsReading()) return ReadExtra(stream);
  WriteExtra(stream);
  return true;
}

// PlayerSetupData

PlayerSetupData::~PlayerSetupData() {
  delete profiles;
  delete options;
}

// The pointers are nulled after deletion because TransferBody tests them and the destructor
// deletes them again. OnReset runs last, once the base fields hold their reset values.
void PlayerSetupData::Reset() {
  state = kEmpty;
  name.Free();
  firstValue = secondValue = 0;
  delete options;
  options = nullptr;
  delete profiles;
  profiles = nullptr;
  requestedTeam = team = -1;
  ready = flags[0] = flags[1] = 0;
  OnReset();
}

// Null is accepted because CopyPlayersAndTeams passes it for a slot the source lacks; the record
// then keeps its contents. The self test is needed too, since profiles and options are deleted
// before the source's are copied.
void PlayerSetupData::CopyFrom(const PlayerSetupData* other) {
  if (!other || other == this) return;
  slot = other->slot;
  state = other->state;
  name = other->name;
  firstValue = other->firstValue;
  secondValue = other->secondValue;
  requestedTeam = other->requestedTeam;
  team = other->team;
  ready = other->ready;
  flags[0] = other->flags[0];
  flags[1] = other->flags[1];
  delete profiles;
  profiles = CopyProfiles(other->profiles);
  delete options;
  options = CopyOptions(other->options);
  values.Clear();
  values.Append(other->values.Data(), other->values.Count());
  CopyExtra(*other);
}

// Trades slot as well, so the index moves along with the data. profiles and options change hands
// as pointers, with no allocation and still one owner each.
void PlayerSetupData::Swap(PlayerSetupData& other) {
  if (&other == this) return;
  auto swap = [](auto& a, auto& b) {
    auto t = a;
    a = b;
    b = t;
  };
  swap(slot, other.slot);
  swap(state, other.state);
  WString name0 = name;
  name = other.name;
  other.name = name0;
  swap(firstValue, other.firstValue);
  swap(secondValue, other.secondValue);
  swap(requestedTeam, other.requestedTeam);
  swap(team, other.team);
  swap(ready, other.ready);
  swap(flags[0], other.flags[0]);
  swap(flags[1], other.flags[1]);
  swap(profiles, other.profiles);
  swap(options, other.options);
  Array<uint32_t> values0{kMem_Network};
  values0.Append(values.Data(), values.Count());
  values.Clear();
  values.Append(other.values.Data(), other.values.Count());
  other.values.Clear();
  other.values.Append(values0.Data(), values0.Count());
  SwapExtra(other);
}

// Reading expects profiles and options to be null, so the record must be new or just Reset, as
// ReadBody ensures. secondValue travels near the start and firstValue after the values array;
// flags is not part of the body.
bool PlayerSetupData::TransferBody(InputTransfer& stream) {
  const bool reading = stream.IsReading();
  if (!stream.Transfer(slot) || !stream.Transfer(state) || !TransferWide(stream, name) ||
      !Transfer64(stream, secondValue))
    return false;
  uint8_t present = profiles ? 1 : 0;
  if (!TransferPresence(stream, present)) return false;
  if (present) {
    if (reading) profiles = new (kMem_Network) ProfileRecordList;
    if (!TransferProfiles(stream, *profiles)) return false;
  }
  present = options ? 1 : 0;
  if (!TransferPresence(stream, present)) return false;
  if (present) {
    String text;
    if (!reading) options->WriteText(text);
    if (!stream.Transfer(text)) return false;
    if (reading) {
      options = new (kMem_Network) PlayerOptions;
      // Options that do not read keep their defaults: they only tune presentation.
      if (!options->ReadText(text.CStr(), text.Length())) options->Reset();
    }
  }
  if (!stream.Transfer(requestedTeam) || !stream.Transfer(team) || !stream.Transfer(ready))
    return false;
  uint32_t count = values.Count();
  if (!stream.Transfer(count)) return false;
  if (reading) {
    // Each value takes four bytes, so with 10 bytes left a count of 3 is refused before the array
    // is resized.
    if (count > stream.Remaining() / 4) return false;
    values.Resize(count);
  }
  for (uint32_t i = 0; i < count; ++i)
    if (!stream.Transfer(values[i])) return false;
  if (!Transfer64(stream, firstValue)) return false;
  if (reading) return ReadExtra(stream);
  WriteExtra(stream);
  return true;
}

// TeamSetupData

bool TeamSetupData::TransferBody(InputTransfer& stream) {
  if (!stream.Transfer(index)) return false;
  if (stream.IsReading()) return ReadExtra(stream);
  WriteExtra(stream);
  return true;
}

// SetupData

SetupData::~SetupData() {
  delete game;
  for (PlayerSetupData* player : players) delete player;
  for (TeamSetupData* team : teams) delete team;
}

// Each array is filled only while empty, so raising playerSlots or teamSlots later adds no
// records. Players get their position as slot; a team's index is not set here.
void SetupData::EnsureRecords() {
  if (!game) game = CreateGameSetupData();
  if (players.IsEmpty())
    for (int32_t i = 0; i < playerSlots; ++i) {
      PlayerSetupData* player = CreatePlayerSetupData();
      player->slot = i;
      players.Add(player);
    }
  if (teams.IsEmpty())
    for (int32_t i = 0; i < teamSlots; ++i) teams.Add(CreateTeamSetupData());
}

void SetupData::Reset() {
  EnsureRecords();
  game->Reset();
  for (PlayerSetupData* player : players)
    if (player) player->Reset();
  for (TeamSetupData* team : teams)
    if (team) team->Reset();
}

// This setup's own array sizes decide: with 2 players here and 4 in other, records 0 and 1 are
// copied and the rest ignored. With fewer in other, the records beyond them stay as they were.
void SetupData::CopyPlayersAndTeams(const SetupData& other) {
  for (uint32_t i = 0; i < players.Count(); ++i) {
    PlayerSetupData* from = i < other.players.Count() ? other.players[i] : nullptr;
    if (players[i]) players[i]->CopyFrom(from);
  }
  for (uint32_t i = 0; i < teams.Count(); ++i) {
    const TeamSetupData* from = i < other.teams.Count() ? other.teams[i] : nullptr;
    if (!from || from == teams[i] || !teams[i]) continue;
    teams[i]->index = from->index;
    teams[i]->CopyExtra(*from);
  }
}

void SetupData::CopyFrom(const SetupData& other) {
  if (&other == this) return;
  EnsureRecords();
  if (other.game) game->CopyFrom(*other.game);
  CopyPlayersAndTeams(other);
}

// Unlike CopyFrom it neither creates records nor touches game, so empty arrays stay empty.
void SetupData::CopyAsSetAside(const SetupData& other) {
  CopyPlayersAndTeams(other);
  for (PlayerSetupData* player : players)
    if (player && player->state == PlayerSetupData::kInGame)
      player->state = PlayerSetupData::kSetAside;
}

// info must hold three values when given. With null the game record keeps its current values, yet
// OnSessionInfo is still called, with zeros.
void SetupData::InitFromSessionInfo(const int32_t* info) {
  EnsureRecords();
  if (info) {
    game->maxPlayers = info[0];
    game->maxTeams = info[1];
    game->sessionValue = info[2];
    OnSessionInfo(info[0], info[1], info[2]);
  } else {
    OnSessionInfo(0, 0, 0);
  }
}

int SetupData::GetNumPlayers() const {
  int n = 0;
  for (const PlayerSetupData* player : players)
    if (player && player->state == PlayerSetupData::kInGame) ++n;
  return n;
}

int SetupData::GetNumLeft() const {
  int n = 0;
  for (const PlayerSetupData* player : players)
    if (player && player->state == PlayerSetupData::kLeft) ++n;
  return n;
}

int SetupData::GetNumOnTeam(int team) const {
  int n = 0;
  for (const PlayerSetupData* player : players)
    if (player && player->team == team) ++n;
  return n;
}

// Integer division drops the remainder: 8 players over 3 teams gives 2. Zero teams is answered
// before dividing.
int SetupData::GetPlayersPerTeam() const {
  if (!game || game->maxTeams == 0) return 0;
  return game->maxPlayers / game->maxTeams;
}

// Lowest index of a player on another team who asks for this one, or -1. With players on teams 0,
// 1, 1 and only the last requesting 0, FindMover(0) returns 2.
int SetupData::FindMover(int team) const {
  for (uint32_t i = 0; i < players.Count(); ++i)
    if (players[i] && players[i]->team != team && players[i]->requestedTeam == team) return int(i);
  return -1;
}

// Lowest matching index, or -1. Present records win over absent ones, which a second pass
// considers only when both arguments are -1.
int SetupData::FindRequest(int requested, int team) const {
  for (uint32_t i = 0; i < players.Count(); ++i) {
    const PlayerSetupData* player = players[i];
    if (!player || player->team != team) continue;
    if (player->requestedTeam == requested) return int(i);
  }
  // An absent record counts as a request for no team.
  if (requested == -1)
    for (uint32_t i = 0; i < players.Count(); ++i)
      if (!players[i] && team == -1) return int(i);
  return -1;
}

PlayerSetupData* SetupData::GetPlayer(int slot) const {
  return slot >= 0 && uint32_t(slot) < players.Count() ? players[uint32_t(slot)] : nullptr;
}

int SetupData::GetPlayerState(int slot) const {
  const PlayerSetupData* player = GetPlayer(slot);
  return player ? player->state : 0;
}

int SetupData::GetPlayerTeam(int slot) const {
  const PlayerSetupData* player = GetPlayer(slot);
  return player ? player->team : -1;
}

// The team must index the teams array; anything else, -1 included, is ignored, so a request cannot
// be cleared through here.
void SetupData::SetRequestedTeam(int slot, int team) {
  PlayerSetupData* player = GetPlayer(slot);
  if (player && team >= 0 && uint32_t(team) < teams.Count()) player->requestedTeam = team;
}

void SetupData::SetTeam(int slot, int team) {
  PlayerSetupData* player = GetPlayer(slot);
  if (player && team >= 0 && uint32_t(team) < teams.Count()) player->team = team;
}

// Counts lower slots on the same team: with teams 0, 1, 0, 0, slot 3 gets 2. Missing records count
// as team -1, matching GetPlayerTeam.
int SetupData::GetIndexInTeam(int slot) const {
  const int team = GetPlayerTeam(slot);
  int n = 0;
  for (int i = 0; i < slot && uint32_t(i) < players.Count(); ++i)
    if ((players[uint32_t(i)] ? players[uint32_t(i)]->team : -1) == team) ++n;
  return n;
}

// Set-aside and empty slots are not asked, so with no player in the game the result is true unless
// someone has left.
bool SetupData::AreAllReady() const {
  for (const PlayerSetupData* player : players)
    if (player && player->state == PlayerSetupData::kLeft) return false;
  for (const PlayerSetupData* player : players)
    if (player && player->state == PlayerSetupData::kInGame && !player->ready) return false;
  return true;
}

void SetupData::SetPlayerName(const WString& name, int slot) {
  PlayerSetupData* player = GetPlayer(slot);
  if (!player) return;
  if (!name.IsEmpty()) {
    player->name = name;
    return;
  }
  const String text =
      String::Formatted("%s %d", SystemLineCodes::GetText(kNamelessPlayerCode), slot + 1);
  Array<char16_t> wide{kMem_String};
  // Going through uint8_t keeps bytes above 127 at 128 to 255 where char is signed, instead of
  // sign-extending them.
  for (uint32_t i = 0; i < text.Length(); ++i) wide.Add(char16_t(uint8_t(text.CStr()[i])));
  player->name.Assign(wide.Data(), int(wide.Count()));
}

// The loops run on the slot counts, not the array sizes, so players and teams must hold at least
// that many non-null records.
void SetupData::WriteBody(InputTransfer& stream) {
  EnsureRecords();
  stream.Transfer(playerSlots);
  stream.Transfer(teamSlots);
  game->TransferBody(stream);
  for (int32_t i = 0; i < playerSlots; ++i) players[uint32_t(i)]->TransferBody(stream);
  for (int32_t i = 0; i < teamSlots; ++i) teams[uint32_t(i)]->TransferBody(stream);
  WriteExtra(stream);
}

bool SetupData::ReadBody(InputTransfer& stream) {
  // Frees the options and profile records that the players' TransferBody expects to be gone, and
  // leaves slots beyond the stored count in their reset state.
  Reset();
  int32_t storedPlayers = 0, storedTeams = 0;
  if (!stream.Transfer(storedPlayers) || !stream.Transfer(storedTeams)) return false;
  if (storedPlayers < 0 || storedTeams < 0 || uint32_t(storedPlayers) > kMaxStoredSlots ||
      uint32_t(storedTeams) > kMaxStoredSlots)
    return false;
  if (!game->TransferBody(stream)) return false;
  for (int32_t i = 0; i < storedPlayers; ++i) {
    // With 2 slots here and 4 stored, records 0 and 1 are filled and 2 and 3 take the surplus
    // path. The stored count does not change playerSlots.
    if (i < playerSlots && uint32_t(i) < players.Count()) {
      if (!players[uint32_t(i)]->TransferBody(stream)) return false;
      continue;
    }
    // Beyond this setup's slots: read to keep the stream in step, then dropped.
    PlayerSetupData* surplus = CreatePlayerSetupData();
    const bool ok = surplus->TransferBody(stream);
    delete surplus;
    if (!ok) return false;
  }
  for (int32_t i = 0; i < storedTeams; ++i) {
    if (i < teamSlots && uint32_t(i) < teams.Count()) {
      if (!teams[uint32_t(i)]->TransferBody(stream)) return false;
      continue;
    }
    // The surplus record comes from the same virtual factory as the kept ones, so a derived
    // class's extra fields are consumed as well.
    TeamSetupData* surplus = CreateTeamSetupData();
    const bool ok = surplus->TransferBody(stream);
    delete surplus;
    if (!ok) return false;
  }
  return ReadExtra(stream);
}
