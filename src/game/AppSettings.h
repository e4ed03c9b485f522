#pragma once
// The game's settings as the Lua configuration leaves them: the application's
// own record, and the process-wide switches and tables of other subsystems that
// the configuration sets. Filled once at start-up on the main thread; read-only
// afterwards.
#include <cstdint>

#include "audio/SoundConfig.h"
#include "audio/SoundManager.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Scalar.h"  // DecibelsToGain, for the volume settings

class Rs_Descriptor;
struct lua_State;

// The audio manager's start-up parameters.
using SoundSettings = SoundConfig;

// A path pattern of a resource category, lower case with forward slashes, and
// the resource type it is limited to (null: any).
struct ResourcePattern {
  String pattern;
  Rs_Descriptor* type = nullptr;
};

struct ResourceCategory {
  String name;
  uint64_t budgetBytes = 0;
  Array<ResourcePattern> patterns;
};

struct CategoryVolume {
  Name category;
  float volume = 1.0f;
};

struct GpuBudget {
  String name;
  float budget = 0.0f;
};

// Configuration enumerations.
enum RecordMode : int { RM_Disabled = 0, RM_Record = 1, RM_Playback = 2 };
enum TestNetMode : int { TNM_None = 0, TNM_AI, TNM_Server, TNM_ServerCoop, TNM_Client };

struct AppSettings {
  SoundSettings sound;
  uint64_t lobbyToJoin = 0;

  // Start-up, data and modes.
  String levelOverride;  // a level path: a bare world name becomes Worlds/N/N.LevelData
  String missionOverride;
  int32_t playerOneClass = 0;
  int32_t difficulty = 1;
  int32_t defaultLevel = 0;
  int32_t defaultMission = 0;
  bool displayStartupDialog = false;
  bool skipToLobby = false;
  bool useIntermediateData = true;
  bool useMungedData = true;
  bool usePackfiles = false;
  bool discardAssetNames = true;
  bool warnOnForbiddenPackfiles = true;
  bool useHdCache = false;
  bool useInstall = false;
  bool requireLogin = false;
  bool spawnDiraded = true;
  bool playOpeningCutscene = true;
  bool useDevFriendly360Hd = false;
  bool useElevatorIo = false;
  bool disablePathFinding = false;
  bool defaultToLocal = false;
  bool demoMode = false;
  bool allowDebugMenu = true;
  bool consoleOutput = true;
  // The first pass in the front end hosts a local game on DefaultLevel and
  // starts it (there is no front end to do it yet).
  bool autoStartGame = false;
  // The Flash movies advance with the frames; off, they stay where they are.
  bool uiUpdates = true;

  // Debugging and presentation.
  bool displayDebugUnitHealth = false;
  bool showAnnotations = false;
  bool waitForDebugConnection = false;
  String hotkeysFile;
  int32_t maxRagdolls = 0;
  // Fixes every particle random stream of a run (0: they follow the time-stamp
  // counter); particles never reach the simulation, so only the picture changes.
  int32_t particleSeed = 0;
  int32_t debugText = 0;
  bool enablePrerenders = true;
  bool playOpeningLogo = false;
  bool enableCancelTriggers = true;
  bool enableHudMemory = true;
  bool enableCutsceneSkipDelay = true;
  bool enableRumble = true;
  bool enableManipManager = false;
  bool syncFrameRate = true;
  bool optimizedShaders = true;
  bool fullscreen = false;
  int32_t fullscreenWidth = 0;
  int32_t fullscreenHeight = 0;
  float detailCullingScale = 1.0f;
  float shaderLODScale = 1.0f;
  float shadowRangeScale = 1.0f;
  float ambmeshDensityScale = 1.0f;
  bool mtPhysics = true;
  bool spuPhysics = false;
  bool autoHD = false;

  // Resources.
  bool disableVoiceLoad = false;
  bool disableUnloadOnUnlock = false;
  bool warnOnUnreferencedBlockingGet = false;
  bool primeClumps = false;
  float requiredResourceMem = -1.0f;  // MB; negative leaves the resource system's
  float managedResourceMem = -1.0f;
  bool loadAllOnFadeOut = true;
  bool enableCompiledPrototypes = false;
  int32_t managedResourceMemDelay = 0;
  bool enableResourceLog = false;
  String resourceLogFile;
  // Every script state's limits: instructions a call from the engine may run and
  // the megabytes a state may hold (0: none).
  int32_t scriptInstructionBudget = 10000000;
  int32_t scriptMemoryMB = 256;
  // The largest save file written or read, in megabytes.
  int32_t saveSizeLimitMB = 64;

  // Sound (the rest is in `sound`).
  float masterVolume = 1.0f;
  float distantLowpassStart = 1.0f, distantLowpassEnd = 1.0f, distantLowpassMaxOcclussion = 1.0f;
  float near2DBlendStart = 1.0f, near2DBlendEnd = 1.0f, near2DBlendLevel = 1.0f;

  // Table "net".
  int32_t netMaxPlayers = 0, netMaxTeams = 0;
  bool netNatFilter = false, netSkillFilter = true, netPolice = true, netHostRelay = false,
       netClientServer = false, netSyncdInputDelay = true;
  bool netEnableChecksum = false, netEnableBackgroundChecksum = false, netWriteStats = false,
       netTelemetry = false, netEnableFillPattern = false;
  bool netEnableTickParity = false;
  String netGameName;
  String netNameSuffix;
  // The name other players see; empty: the login name.
  String netPersonaName;
  // Where LAN queries and replies go: IPv4 addresses separated by commas; empty:
  // 255.255.255.255 and each interface's broadcast address.
  String netLanBroadcast;
  int32_t netGameTimeout = 1, netLoadTimeout = 30;

  // Tables "record", "test", "gameSetup", "playerSetup".
  int32_t recordMode = RM_Disabled;
  String recordDirectory;
  String recordPlaybackFilename;
  bool testEnablePopups = true;
  int32_t testNetMode = TNM_None;
  int32_t testFaction = 1, testEnemyFaction = 0;
  int32_t testExtraAIAvatarsPerTeam = 0;
  int32_t testNetPlayerCount = 2;
  String gameType;
  bool publisherBuild = false, debugTeamSkirmish = false;
  String playerOverridePrototype;
  bool invertCameraHorizontal = false, invertCameraVertical = false;
  bool useAltDrivingControls = false;

  // Lists.
  Array<CategoryVolume> categoryVolumes;  // in Name order
  Array<String> soundProjects;
  Array<ResourceCategory> resourceCategories;
  Array<String> missionNames, missionPaths;
  Array<String> levelNames, levelPaths, levelScripts;
};

// The network quality block: MaxPing, MaxAvgPacketLoss, MaxAvgPacketLossPadding,
// MaxPeakPacketLoss, MaxPeakLossTime, ScorePercentageDifference,
// PoliceBroadcastInterval, PoliceAnalyzeInterval, a fixed 3, MaxNetworkStrikes.
inline constexpr int kNetQualityValues = 10;
// The input delay block: InputDelayBaseline, InputDelayRTTDifference,
// InputDelayRTTDivisor, InputDelayStdevDivisor, a fixed 33, InputDelayIterationTime.
inline constexpr int kInputDelayValues = 6;

// What the configuration sets for other subsystems, process-wide.
struct ConfigSwitches {
  bool spawnDiraded = true;
  bool playOpeningCutscene = true;
  bool disablePathFinding = false;
  bool enableCancelTriggers = true;
  bool enableCutsceneSkipDelay = true;
  bool enableRumble = true;
  bool disableVoiceLoad = false;
  bool disableUnloadOnUnlock = false;
  bool warnOnUnreferencedBlockingGet = false;
  bool popupsEnabled = true;
  bool popupShown = false;  // a shown popup keeps popups on
  int32_t managedResourceMemDelay = 0;
  uint64_t requiredResourceMemBytes = uint64_t(4) << 20;
  uint64_t managedResourceMemBytes = uint64_t(160) << 20;
  float netQuality[kNetQualityValues] = {700.0f, 0.02f, 0.0025f, 0.1f, 10.0f,
                                         0.1f,   1.0f,  3.0f,    3.0f, 3.0f};
  float inputDelay[kInputDelayValues] = {2.0f, 0.0f, 66.0f, 33.0f, 33.0f, 0.0f};
  Array<GpuBudget> gpuBudgets;
  Array<String> includeInIntermediateData;
};

ConfigSwitches& GetConfigSwitches();
// Back to the values before any configuration ran (tests, tools).
void ResetConfigSwitches();

// The level path a levelOverride names: empty stays empty, a text with a slash is
// the path as written, a bare name N is "Worlds/N/N.LevelData".
String LevelOverridePath(const char* text);
// A resource category's path pattern as stored; `typeName` gets the text after
// a colon (empty without one).
String NormalizeResourcePattern(const char* text, String* typeName);
// Puts or replaces the category's volume, keeping the list in Name order (the
// 32-bit hash, then the bytes).
void SetCategoryVolume(Array<CategoryVolume>* list, const Name& category, float volume);

// Readies a configuration state: the debug library goes (it could lift the
// instruction budget) and the configuration's enumeration constants come as
// light userdata globals.
void PrepareConfigState(lua_State* L);
// Copies the configuration state's globals into `settings` and the process-wide
// switches. Keys no script set keep what the record holds (its defaults when new).
void ReadConfigGlobalsInto(lua_State* L, AppSettings* settings);
// The resource system's switches from the settings; munged data when no data
// source is chosen.
void ApplyResourceSwitches(const AppSettings& settings);

// The plain keys of the settings, each with its table (null for a global) and
// its field; the keys with special handling are left out.
class SettingsVisitor {
 public:
  virtual ~SettingsVisitor() = default;
  virtual void Bool(const char* table, const char* key, bool& field) = 0;
  virtual void Int(const char* table, const char* key, int32_t& field) = 0;
  virtual void Float(const char* table, const char* key, float& field) = 0;
  virtual void Text(const char* table, const char* key, String& field) = 0;
};
void VisitSettings(AppSettings& settings, SettingsVisitor& visitor);

// Every setting as "key = value" ("table.key" inside a table) in the
// configuration's order, then the lists and the process-wide switches, one call
// of `line` per line.
void FormatSettings(const AppSettings& settings, void (*line)(void* user, const char* text),
                    void* user);
