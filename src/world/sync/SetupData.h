#pragma once
// The description of one game: game-wide settings, one record per player slot and
// one per team. The lobby and the session fill and exchange it, the lockstep
// gateway keeps its own copy and an input recording stores one. The game derives
// its own classes and adds fields through the Extra operations, which do nothing
// here. Bodies are little-endian; strings are a 32-bit count including the
// terminating zero (0 when empty) and the characters, two bytes each in a WString.
// Not synchronised: one owner.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

class InputTransfer;
class ProfileRecordList;

// The player's options as they travel with the player.
struct PlayerOptions {
  float brightness = 0.f;
  float voiceVolume = 1.f;
  float musicVolume = 1.f;
  float fxVolume = 1.f;
  float cameraRotationSensitivity = 8.5f;
  float cameraMoveSensitivity = 1.f;
  uint8_t newGameScreen = 1;
  uint8_t gore = 1;
  uint8_t invertCameraX = 0;
  uint8_t invertCameraY = 0;
  uint8_t profanity = 1;
  uint8_t subtitles = 0;
  uint8_t gameHints = 1;
  int32_t selectedLanguage = 0;
  uint8_t forceEnglishVoice = 0;

  void Reset() { *this = PlayerOptions(); }
  // The attribute text: "Name=value;" for each field in order, inside
  // "GameOptions{...}".
  void WriteText(String& out) const;
  // Reads the text over the current values; unknown names are skipped. False
  // (nothing logged) when the text is not of that form.
  bool ReadText(const char* text, uint32_t length);
};

class GameSetupData {
 public:
  GameSetupData() = default;
  virtual ~GameSetupData() = default;
  GameSetupData(const GameSetupData&) = delete;
  GameSetupData& operator=(const GameSetupData&) = delete;

  // The save name, level id and mission id from another.
  virtual void CopyLastFields(const GameSetupData& other);
  virtual void Reset() {}
  virtual void CopyExtra(const GameSetupData&) {}
  virtual void WriteExtra(InputTransfer&) {}
  virtual bool ReadExtra(InputTransfer&) { return true; }
  // The game's difficulty, which the game's own record keeps; -1 here.
  virtual int32_t GetDifficulty() const { return -1; }

  // Writes or reads the body; false when a read failed.
  bool TransferBody(InputTransfer& stream);
  // Every field, then CopyExtra.
  void CopyFrom(const GameSetupData& other);

  int32_t maxPlayers = 0;
  int32_t maxTeams = 0;
  int32_t sessionValue = 0;
  int32_t value = 0;
  uint8_t flag = 0;
  String saveName;
  int32_t levelId = 0;
  int32_t missionId = 0;
  uint8_t lastFlag = 0;
};

class PlayerSetupData {
 public:
  enum State : int32_t { kEmpty = 0, kSetAside = 3, kLeft = 4, kInGame = 5 };

  PlayerSetupData() = default;
  virtual ~PlayerSetupData();
  PlayerSetupData(const PlayerSetupData&) = delete;
  PlayerSetupData& operator=(const PlayerSetupData&) = delete;

  virtual void OnReset() {}
  virtual void CopyExtra(const PlayerSetupData&) {}
  virtual void SwapExtra(PlayerSetupData&) {}
  virtual void WriteExtra(InputTransfer&) {}
  virtual bool ReadExtra(InputTransfer&) { return true; }

  // State empty, name empty, both 64-bit values 0, options and profile records
  // freed, teams -1, flags 0; then OnReset. The slot index stays.
  void Reset();
  // Deep copies of options and profile records; nothing for null or itself.
  void CopyFrom(const PlayerSetupData* other);
  void Swap(PlayerSetupData& other);
  bool TransferBody(InputTransfer& stream);

  int32_t slot = -1;
  int32_t state = kEmpty;
  WString name;
  uint64_t firstValue = 0;
  uint64_t secondValue = 0;
  int32_t requestedTeam = -1;
  int32_t team = -1;
  uint8_t ready = 0;
  uint8_t flags[2] = {};
  ProfileRecordList* profiles = nullptr;  // owned
  PlayerOptions* options = nullptr;       // owned
  Array<uint32_t> values{kMem_Network};
};

class TeamSetupData {
 public:
  TeamSetupData() = default;
  virtual ~TeamSetupData() = default;
  TeamSetupData(const TeamSetupData&) = delete;
  TeamSetupData& operator=(const TeamSetupData&) = delete;

  virtual void Reset() {}
  virtual void CopyExtra(const TeamSetupData&) {}
  virtual void WriteExtra(InputTransfer&) {}
  virtual bool ReadExtra(InputTransfer&) { return true; }
  bool TransferBody(InputTransfer& stream);

  int32_t index = -1;
};

class SetupData {
 public:
  // Counts of players or teams a body may state; more is malformed.
  static constexpr uint32_t kMaxStoredSlots = 64;
  static constexpr int kNamelessPlayerCode = 72;

  SetupData() = default;
  virtual ~SetupData();
  SetupData(const SetupData&) = delete;
  SetupData& operator=(const SetupData&) = delete;

  virtual void OnSessionInfo(int32_t, int32_t, int32_t) {}
  virtual GameSetupData* CreateGameSetupData() { return new (kMem_Network) GameSetupData; }
  virtual PlayerSetupData* CreatePlayerSetupData() { return new (kMem_Network) PlayerSetupData; }
  virtual TeamSetupData* CreateTeamSetupData() { return new (kMem_Network) TeamSetupData; }
  virtual void WriteExtra(InputTransfer&) {}
  virtual bool ReadExtra(InputTransfer&) { return true; }

  // The game record when missing; one player record a player slot and one team
  // record a team slot while those arrays are empty.
  void EnsureRecords();
  void Reset();
  void CopyFrom(const SetupData& other);
  void CopyPlayersAndTeams(const SetupData& other);
  // CopyPlayersAndTeams, then every player in the game is set aside.
  void CopyAsSetAside(const SetupData& other);
  // The session's maximum players, maximum teams and third value (when given).
  void InitFromSessionInfo(const int32_t* info);

  int GetNumPlayers() const;
  int GetNumLeft() const;
  int GetNumOnTeam(int team) const;
  int GetPlayersPerTeam() const;
  int FindMover(int team) const;
  int FindRequest(int requested, int team) const;
  int GetPlayerState(int slot) const;
  int GetPlayerTeam(int slot) const;
  PlayerSetupData* GetPlayer(int slot) const;
  void SetRequestedTeam(int slot, int team);
  void SetTeam(int slot, int team);
  int GetIndexInTeam(int slot) const;
  // False once any player has left; else whether every player in the game is ready.
  bool AreAllReady() const;
  // An empty name gives the nameless-player line code's text and slot + 1.
  void SetPlayerName(const WString& name, int slot);

  void WriteBody(InputTransfer& stream);
  // Reset, then the body; stored counts above this setup's own slots are read
  // and discarded. False for a malformed body (a count above kMaxStoredSlots, a
  // bad presence byte, a short read); what was read stays.
  bool ReadBody(InputTransfer& stream);

  WString title;
  String text;
  int32_t words[2] = {};
  GameSetupData* game = nullptr;
  Array<PlayerSetupData*> players{kMem_Network};
  Array<TeamSetupData*> teams{kMem_Network};
  int32_t playerSlots = 0;
  int32_t teamSlots = 0;
};

// The lobby's setup as the gateway keeps it.
struct LobbyGameSetup {
  LobbyGameSetup() = default;
  ~LobbyGameSetup() { delete setup; }
  LobbyGameSetup(const LobbyGameSetup&) = delete;
  LobbyGameSetup& operator=(const LobbyGameSetup&) = delete;
  SetupData* setup = nullptr;  // owned
  uint8_t localPlayer = 0;
};

// The session manager's start-up parameters.
class SessionSetupParams {
 public:
  virtual ~SessionSetupParams() = default;
  String classPrefix;
  int32_t maxPlayers = 0;
  int32_t maxTeams = 0;
  int32_t gameTimeout = 0;
  int32_t loadTimeout = 0;
  int32_t value = 0;
  int32_t dataVersion = 0;
  int32_t flags = 0;
  int32_t recordMode = 0;
  String recordDirectory;
  String playbackFile;
  String gameName;
  uint64_t lobby = 0;
};
