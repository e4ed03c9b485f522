/*
 * Moves the game's configuration from a Lua state into AppSettings and the process-wide
 * ConfigSwitches, and writes both back out as text lines. One set of templated visit functions
 * lists keys and fields; the reader, the writer and the adapter for outside visitors all run
 * through them, so a key added there reaches all three. PrepareConfigState belongs before the
 * script runs and ReadConfigGlobalsInto after it. The latter reads globals, lists and tables, then
 * clamps, then copies values into the switches. ApplyResourceSwitches is a separate step for the
 * resource system's own switches.
 */
#include "game/AppSettings.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "nav/PathSystem.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_Mount.h"
#include "script/LuaHostServices.h"
#include "world/PrototypeCompiler.h"

namespace {

// Null until the first GetConfigSwitches call, then points at that function's static block for the
// rest of the process.
ConfigSwitches* g_switches = nullptr;

struct EnumConstant {
  const char* name;
  int value;
};

// These become Lua globals, so the numbers have to agree with the ranges checked after reading.
// For example, a test faction of kFT_RANDOM reads as 7, which lies outside 0 to 5, and
// ClampRecordAndTest replaces it with 1.
constexpr EnumConstant kConfigConstants[] = {
    {"RM_Disabled", 0}, {"RM_Record", 1},    {"RM_Playback", 2},    {"TNM_None", 0},
    {"TNM_AI", 1},      {"TNM_Server", 2},   {"TNM_ServerCoop", 3}, {"TNM_Client", 4},
    {"kFT_Neutral", 0}, {"kFT_A", 1},        {"kFT_B", 2},          {"kFT_C", 3},
    {"kFT_D", 4},       {"kFT_L", 5},        {"kFT_RANDOM", 7},     {"kFT_NumPlayable", 3},
    {"kHC_None", -1},   {"kHC_Stalwart", 0}, {"kHC_Tracker", 1},    {"kHC_Beerzerker", 2},
    {"kHC_Num", 3},     {"kHDS_None", -1},   {"kHDS_Easy", 0},      {"kHDS_Normal", 1},
    {"kHDS_Hard", 2},   {"kHDS_Num", 3},
};

// Scripts can put anything anywhere: a number of any size, NaN included, reads
// as a whole number without undefined conversions.
int32_t Truncate(double value) {
  // NaN is the one value that differs from itself. It would pass both range checks below and reach
  // the cast, whose result is undefined for it.
  if (!(value == value)) return 0;
  // The limits are tested before the cast: 3e9 becomes INT32_MAX, while 2.9 becomes 2 and -2.9
  // becomes -2, since the cast drops the fraction towards zero.
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return int32_t(value);
}

// Reads the value kinds from the table at a stack index, raw (a script's
// metatable is never asked). Without a table every key keeps its value.
class KindReader {
 public:
  // The index must be absolute or a pseudo-index. Push puts the key on the stack before looking at
  // the table, so a relative index such as -1 would then mean the key.
  KindReader(lua_State* L, int index) : m_state(L), m_index(index) {}

  bool HasTable() const { return m_index != 0; }

  // Follows Lua's truth rule: false turns the field off, while any other value except nil turns it
  // on, including 0 and the empty string. A nil leaves the field alone.
  void Bool(const char* key, bool& field) {
    if (!Push(key)) return;
    if (!lua_isnil(m_state, -1)) field = lua_toboolean(m_state, -1) != 0;
    lua_pop(m_state, 1);
  }
  // An absent key keeps the field, but a present value that is no number sets it to 0. Strings
  // that Lua can convert count as numbers, so "12" reads as 12.
  void Int(const char* key, int32_t& field) {
    if (!Push(key)) return;
    if (!lua_isnil(m_state, -1))
      field = lua_isnumber(m_state, -1) ? Truncate(lua_tonumber(m_state, -1)) : 0;
    lua_pop(m_state, 1);
  }
  // Keeps or zeroes the field by the same rules as Int, without dropping the fraction.
  void Float(const char* key, float& field) {
    if (!Push(key)) return;
    if (!lua_isnil(m_state, -1))
      field = lua_isnumber(m_state, -1) ? float(lua_tonumber(m_state, -1)) : 0.0f;
    lua_pop(m_state, 1);
  }
  // Accepts a light userdata whose pointer bits hold the value, or a plain number. Unlike Int, a
  // value of another type leaves the field as it was instead of zeroing it.
  void Enum(const char* key, int32_t& field) {
    if (!Push(key)) return;
    if (lua_type(m_state, -1) == LUA_TLIGHTUSERDATA)
      field = int32_t(reinterpret_cast<intptr_t>(lua_touserdata(m_state, -1)));
    else if (lua_isnumber(m_state, -1)) field = Truncate(lua_tonumber(m_state, -1));
    lua_pop(m_state, 1);
  }
  // Unlike the other kinds, an absent key or a value that is no string or number empties the
  // field. A default text therefore survives only when the whole table is missing.
  void Text(const char* key, String& field) {
    if (!Push(key)) return;
    // The copy on the stack is what converts a number; the table keeps its value.
    field = lua_isstring(m_state, -1) ? lua_tostring(m_state, -1) : "";
    lua_pop(m_state, 1);
  }
  // Pushes the field's value; false, nothing pushed, without a table.
  bool Push(const char* key) {
    // On true exactly one value, possibly nil, has been added, and the caller must pop it.
    // lua_rawget replaces the key with the value, so nothing else is left behind.
    if (!m_index) return false;
    lua_pushstring(m_state, key);
    lua_rawget(m_state, m_index);
    return true;
  }

 protected:
  lua_State* m_state;
  int m_index;
};

// Writes the value kinds as "prefix.key = value".
class KindWriter {
 public:
  // A null prefix leaves out the "prefix." part, which is how the global keys are written.
  KindWriter(void (*line)(void*, const char*), void* user, const char* prefix)
      : m_line(line), m_user(user), m_prefix(prefix) {}

  void Bool(const char* key, const bool& v) { Emit(key, v ? "true" : "false"); }
  void Int(const char* key, const int32_t& v) {
    // The longest result, "-2147483648", takes 11 characters and a terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", v);
    Emit(key, text);
  }
  void Enum(const char* key, const int32_t& v) { Int(key, v); }
  void Float(const char* key, const float& v) {
    char text[32];
    // %g keeps six significant digits, so 0.1234567 is written as 0.123457. The output is for
    // reading and comparing, not for restoring exact values.
    snprintf(text, sizeof text, "%g", double(v));
    Emit(key, text);
  }
  void Text(const char* key, const String& v) {
    String quoted = String::Formatted("\"%s\"", v.CStr());
    Emit(key, quoted.CStr());
  }
  // With prefix "net", key "maxPlayers" and value "8" the line is "net.maxPlayers = 8". The text
  // is a local, so the callback must copy it if it wants to keep it beyond the call.
  void Emit(const char* key, const char* value) {
    String text = m_prefix ? String::Formatted("%s.%s = %s", m_prefix, key, value)
                           : String::Formatted("%s = %s", key, value);
    m_line(m_user, text.CStr());
  }

 private:
  void (*m_line)(void*, const char*);
  void* m_user;
  const char* m_prefix;
};

// The global keys in the configuration's order. S is AppSettings, const or not;
// keys with special handling are the visitor's `Special`.
template <class V, class S>
void VisitGlobals(V& v, S& s) {
  // Special marks a key whose stored form differs from its script form or that has a second
  // destination. A new Special key needs a branch in both GlobalReader and GlobalWriter, because
  // an unmatched name is silently ignored.
  v.Special("levelOverride");
  v.Text("missionOverride", s.missionOverride);
  v.Enum("PlayerOneClass", s.playerOneClass);
  v.Enum("Difficulty", s.difficulty);
  v.Int("DefaultLevel", s.defaultLevel);
  v.Int("DefaultMission", s.defaultMission);
  v.Bool("bDisplayStartupDialog", s.displayStartupDialog);
  v.Bool("bSkipToLobby", s.skipToLobby);
  v.Bool("UseIntermediateData", s.useIntermediateData);
  v.Bool("UseMungedData", s.useMungedData);
  v.Bool("UsePackfiles", s.usePackfiles);
  v.Bool("DiscardAssetNames", s.discardAssetNames);
  v.Bool("WarnOnForbiddenPackfiles", s.warnOnForbiddenPackfiles);
  v.Bool("UseHdCache", s.useHdCache);
  v.Bool("UseInstall", s.useInstall);
  v.Bool("RequireLogin", s.requireLogin);
  v.Bool("SpawnDiraded", s.spawnDiraded);
  v.Bool("PlayOpeningCutscene", s.playOpeningCutscene);
  v.Bool("UseDevFriendly360Hd", s.useDevFriendly360Hd);
  v.Bool("UseElevatorIo", s.useElevatorIo);
  v.Bool("bDisablePathFinding", s.disablePathFinding);
  v.Bool("DefaultToLocal", s.defaultToLocal);
  v.Bool("demoMode", s.demoMode);
  v.Bool("allowDebugMenu", s.allowDebugMenu);
  v.Bool("bConsoleOutput", s.consoleOutput);
  v.Bool("autoStartGame", s.autoStartGame);
  v.Bool("uiUpdates", s.uiUpdates);

  v.Bool("bDisplayDebugUnitHealth", s.displayDebugUnitHealth);
  v.Bool("showAnnotations", s.showAnnotations);
  v.Bool("bWaitForDebugConnection", s.waitForDebugConnection);
  v.Text("hotkeysFile", s.hotkeysFile);
  v.Int("maxRagdolls", s.maxRagdolls);
  v.Int("particleSeed", s.particleSeed);
  v.Int("DebugText", s.debugText);
  v.Bool("enablePrerenders", s.enablePrerenders);
  v.Bool("playOpeningLogo", s.playOpeningLogo);
  v.Bool("enableCancelTriggers", s.enableCancelTriggers);
  v.Bool("bEnableHUDMemory", s.enableHudMemory);
  v.Bool("EnableCutsceneSkipDelay", s.enableCutsceneSkipDelay);
  v.Bool("enableRumble", s.enableRumble);
  v.Bool("enableManipManager", s.enableManipManager);
  v.Bool("syncFrameRate", s.syncFrameRate);
  v.Bool("optimizedShaders", s.optimizedShaders);
  v.Bool("fullscreen", s.fullscreen);
  v.Special("fullscreenWidth");
  v.Special("fullscreenHeight");
  v.Float("detailCullingScale", s.detailCullingScale);
  v.Float("shaderLODScale", s.shaderLODScale);
  v.Float("shadowRangeScale", s.shadowRangeScale);
  v.Float("ambmeshDensityScale", s.ambmeshDensityScale);
  v.Bool("mtPhysics", s.mtPhysics);
  v.Bool("spuPhysics", s.spuPhysics);
  v.Bool("autoHD", s.autoHD);

  v.Bool("DisableVoiceLoad", s.disableVoiceLoad);
  v.Bool("disableUnloadOnUnlock", s.disableUnloadOnUnlock);
  v.Bool("warnOnUnreferencedBlockingGet", s.warnOnUnreferencedBlockingGet);
  v.Bool("primeClumps", s.primeClumps);
  // The two memory sizes are special because reading them also sets byte counts in ConfigSwitches.
  v.Special("requiredResourceMem");
  v.Special("managedResourceMem");
  v.Bool("loadAllOnFadeOut", s.loadAllOnFadeOut);
  v.Bool("enableCompiledPrototypes", s.enableCompiledPrototypes);
  v.Int("managedResourceMemDelay", s.managedResourceMemDelay);
  v.Bool("enableResourceLog", s.enableResourceLog);
  v.Text("resourceLogFile", s.resourceLogFile);
  v.Int("scriptInstructionBudget", s.scriptInstructionBudget);
  v.Int("scriptMemoryMB", s.scriptMemoryMB);
  v.Int("saveSizeLimitMB", s.saveSizeLimitMB);

  v.Int("soundMemoryMB", s.sound.memoryMB);
  v.Int("rsxMemoryMB", s.sound.secondMemoryMB);
  v.Int("voiceLRUMaxMB", s.sound.voiceCacheMaxMB);
  v.Int("voiceLRUBufferMB", s.sound.voiceCacheBufferMB);
  v.Int("virtualChannels", s.sound.virtualChannels);
  v.Int("realChannels", s.sound.realChannels);
  v.Int("pcmCodecs", s.sound.pcmCodecs);
  v.Int("adpcmCodecs", s.sound.adpcmCodecs);
  v.Int("compressedCodecs", s.sound.compressedCodecs);
  // Special because the key has the opposite sense of the stored sound.enabled flag.
  v.Special("disableSoundSystem");
  v.Bool("environmentalReverb", s.sound.environmentalReverb);
  v.Bool("soundAuditioning", s.sound.auditioning);
  v.Bool("soundProfiling", s.sound.profiling);
  v.Bool("distantLowpass", s.sound.distantLowpass);
  v.Bool("enableNear2DBlend", s.sound.near2DBlend);
  v.Bool("soundFsCallbacks", s.sound.fsCallbacks);
  v.Bool("soundRecording", s.sound.recording);
  v.Float("dopplerScale", s.sound.dopplerScale);
  v.Special("bleepCue");
  v.Special("soundProjectKey");
  v.Float("masterVolume", s.masterVolume);
  v.Float("distantLowpassStart", s.distantLowpassStart);
  v.Float("distantLowpassEnd", s.distantLowpassEnd);
  v.Float("distantLowpassMaxOcclussion", s.distantLowpassMaxOcclussion);
  v.Float("near2DBlendStart", s.near2DBlendStart);
  v.Float("near2DBlendEnd", s.near2DBlendEnd);
  v.Float("near2DBlendLevel", s.near2DBlendLevel);
}

// Covers the part of "net" that lives in AppSettings. The tuning values of the same table go to
// ConfigSwitches through the key arrays below.
template <class V, class S>
void VisitNet(V& v, S& s) {
  v.Int("maxPlayers", s.netMaxPlayers);
  v.Int("maxTeams", s.netMaxTeams);
  v.Bool("NatFilter", s.netNatFilter);
  v.Bool("SkillFilter", s.netSkillFilter);
  v.Bool("Police", s.netPolice);
  v.Bool("HostRelay", s.netHostRelay);
  v.Bool("ClientServer", s.netClientServer);
  v.Bool("SyncdInputDelay", s.netSyncdInputDelay);
  v.Bool("bEnableChecksum", s.netEnableChecksum);
  v.Bool("bEnableBackgroundChecksum", s.netEnableBackgroundChecksum);
  v.Bool("bWriteStats", s.netWriteStats);
  v.Bool("bTelemetry", s.netTelemetry);
  v.Bool("bEnableFillPattern", s.netEnableFillPattern);
  v.Bool("bEnableTickParity", s.netEnableTickParity);
  v.Text("gameName", s.netGameName);
  v.Text("nameSuffix", s.netNameSuffix);
  v.Text("personaName", s.netPersonaName);
  v.Text("lanBroadcast", s.netLanBroadcast);
  v.Int("gameTimeout", s.netGameTimeout);
  v.Int("loadTimeout", s.netLoadTimeout);
}

// The tuning keys of "net" that fill the two process-wide blocks; -1: fixed.
struct BlockKey {
  // A null key marks a slot the configuration cannot set; readers and writers skip it.
  const char* key;
  // True when the value is read as a whole number, although its slot is a float.
  bool integer;
};
// The position in this array is the index into netQuality. The null entry keeps index 8 in place
// so that MaxNetworkStrikes lands in slot 9; removing or reordering entries would send values to
// other slots.
constexpr BlockKey kNetQualityKeys[kNetQualityValues] = {
    {"MaxPing", false},
    {"MaxAvgPacketLoss", false},
    {"MaxAvgPacketLossPadding", false},
    {"MaxPeakPacketLoss", false},
    {"MaxPeakLossTime", false},
    {"ScorePercentageDifference", false},
    {"PoliceBroadcastInterval", false},
    {"PoliceAnalyzeInterval", false},
    {nullptr, false},
    {"MaxNetworkStrikes", true},
};
// Indexed like inputDelay, with the null entry holding slot 4 so that InputDelayIterationTime
// stays at 5.
constexpr BlockKey kInputDelayKeys[kInputDelayValues] = {
    {"InputDelayBaseline", false},
    {"InputDelayRTTDifference", false},
    {"InputDelayRTTDivisor", false},
    {"InputDelayStdevDivisor", false},
    {nullptr, false},
    {"InputDelayIterationTime", false},
};

template <class V, class S>
void VisitRecord(V& v, S& s) {
  v.Enum("mode", s.recordMode);
  v.Text("directory", s.recordDirectory);
  v.Text("playbackFilename", s.recordPlaybackFilename);
}
template <class V, class S>
void VisitTest(V& v, S& s) {
  v.Bool("enablePopups", s.testEnablePopups);
  v.Enum("netMode", s.testNetMode);
  v.Enum("faction", s.testFaction);
  v.Enum("enemyFaction", s.testEnemyFaction);
  v.Int("extraAIAvatarsPerTeam", s.testExtraAIAvatarsPerTeam);
  v.Int("netPlayerCount", s.testNetPlayerCount);
}
template <class V, class S>
void VisitGameSetup(V& v, S& s) {
  v.Text("GameType", s.gameType);
  v.Bool("PublisherBuild", s.publisherBuild);
  v.Bool("DebugTeamSkirmish", s.debugTeamSkirmish);
}
template <class V, class S>
void VisitPlayerSetup(V& v, S& s) {
  v.Text("playerOverridePrototype", s.playerOverridePrototype);
  v.Bool("bInvertCameraHorizontal", s.invertCameraHorizontal);
  v.Bool("bInvertCameraVertical", s.invertCameraVertical);
  v.Bool("UseAltDrivingControls", s.useAltDrivingControls);
}

// The global keys, with the special ones read here.
class GlobalReader : public KindReader {
 public:
  GlobalReader(lua_State* L, int index, AppSettings* s) : KindReader(L, index), m_s(s) {}

  // Handles the keys that need more than a plain copy. A name matching no branch does nothing.
  void Special(const char* key) {
    AppSettings& s = *m_s;
    ConfigSwitches& sw = GetConfigSwitches();
    if (!strcmp(key, "levelOverride")) {
      // Read into a temporary because the script gives a level name or a path, while the stored
      // value is the expanded path. An absent key gives an empty text, which stays empty.
      String text;
      Text(key, text);
      s.levelOverride = LevelOverridePath(text.CStr());
    } else if (!strcmp(key, "fullscreenWidth") || !strcmp(key, "fullscreenHeight")) {
      // Character 10 of "fullscreenWidth" is the W and of "fullscreenHeight" the H, so one
      // character tells the two keys apart.
      int32_t& field = key[10] == 'W' ? s.fullscreenWidth : s.fullscreenHeight;
      // Starts from the current size so that an absent key keeps it. A fractional size such as
      // 1280.7 is cut to 1280.
      float value = float(field);
      Float(key, value);
      field = Truncate(value);
    } else if (!strcmp(key, "requiredResourceMem") || !strcmp(key, "managedResourceMem")) {
      const bool required = key[0] == 'r';
      float& mb = required ? s.requiredResourceMem : s.managedResourceMem;
      Float(key, mb);
      // Runs even when the key is absent, so a default size reaches the switches too. A negative
      // or NaN size leaves the byte count untouched. Otherwise 1.5 becomes 1572864 bytes.
      if (mb >= 0.0f) {
        const double bytes = double(mb) * 1048576.0;
        // Past 2^63 bytes no machine has: the largest size stands for "all".
        const uint64_t whole = bytes < 9.2e18 ? uint64_t(bytes) : UINT64_MAX;
        (required ? sw.requiredResourceMemBytes : sw.managedResourceMemBytes) = whole;
      }
    } else if (!strcmp(key, "disableSoundSystem")) {
      if (!Push(key)) return;
      // The value is negated on the way in and GlobalWriter negates it back. An absent key leaves
      // sound as it was.
      if (!lua_isnil(m_state, -1)) s.sound.enabled = !lua_toboolean(m_state, -1);
      lua_pop(m_state, 1);
    } else if (!strcmp(key, "bleepCue")) {
      String text;
      Text(key, text);
      s.sound.bleepCue.name = Name(text.CStr());
      // The index is reset along with the name, so that an index found for an earlier cue is not
      // kept with the new one.
      s.sound.bleepCue.eventIndex = -1;
    } else if (!strcmp(key, "soundProjectKey")) {
      // An absent key keeps the built-in value.
      if (!Push(key)) return;
      if (lua_isstring(m_state, -1)) s.sound.SetProjectKey(lua_tostring(m_state, -1));
      lua_pop(m_state, 1);
    }
  }

 private:
  AppSettings* m_s;
};

// The counterpart of GlobalReader: it turns each special field back into its script key. The null
// prefix makes the global keys appear bare.
class GlobalWriter : public KindWriter {
 public:
  GlobalWriter(void (*line)(void*, const char*), void* user, const AppSettings* s)
      : KindWriter(line, user, nullptr), m_s(s) {}

  void Special(const char* key) {
    const AppSettings& s = *m_s;
    // Writes the expanded path, not the short name the script may have given.
    if (!strcmp(key, "levelOverride")) Text(key, s.levelOverride);
    else if (!strcmp(key, "fullscreenWidth")) Int(key, s.fullscreenWidth);
    else if (!strcmp(key, "fullscreenHeight")) Int(key, s.fullscreenHeight);
    else if (!strcmp(key, "requiredResourceMem")) Float(key, s.requiredResourceMem);
    else if (!strcmp(key, "managedResourceMem")) Float(key, s.managedResourceMem);
    else if (!strcmp(key, "disableSoundSystem")) Bool(key, !s.sound.enabled);
    else if (!strcmp(key, "bleepCue")) Text(key, String(s.sound.bleepCue.name.CStr()));
    else if (!strcmp(key, "soundProjectKey")) Text(key, String(s.sound.ProjectKey()));
  }

 private:
  const AppSettings* m_s;
};

// The list global or table field on top of the stack: its length when it is a
// table (left pushed), else 0 with nothing pushed.
int PushList(lua_State* L, int tableIndex, const char* key) {
  // Pushing the key shifts relative positions, so tableIndex must be absolute or a pseudo-index
  // such as LUA_GLOBALSINDEX.
  lua_pushstring(L, key);
  lua_rawget(L, tableIndex);
  // An empty table returns 0 and stays pushed, while a value that is no table is popped and
  // returns -1. Callers depend on the difference: a negative length means return without popping
  // and leave the present settings alone.
  if (lua_istable(L, -1)) return int(lua_objlen(L, -1));
  lua_pop(L, 1);
  return -1;
}

// Entry i of the list on top of the stack as text; false when not a string or number.
bool EntryText(lua_State* L, int listIndex, int i, String* out) {
  lua_rawgeti(L, listIndex, i);
  const bool ok = lua_isstring(L, -1) != 0;
  // lua_tostring converts a number in place, which touches just the pushed copy and not the list.
  // The text is taken before the pop, because Lua may free it once it is off the stack.
  if (ok) *out = lua_tostring(L, -1);
  lua_pop(L, 1);
  return ok;
}

void ReadStringList(lua_State* L, int tableIndex, const char* key, Array<String>* out) {
  const int n = PushList(L, tableIndex, key);
  if (n < 0) return;
  // A list that is present replaces the old contents, even when it is empty. Without this key the
  // function has already returned and the old list stays.
  out->Clear();
  const int list = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    String text;
    if (EntryText(L, list, i, &text)) out->Add(std::move(text));
    else LOG_WARN(kLogCh_Lua, "configuration %s[%d] is not a string: skipped", key, i);
  }
  lua_pop(L, 1);
}

// A list of rows of `columns` strings, each column into its own list.
void ReadColumns(lua_State* L, int tableIndex, const char* key, Array<String>* const* columns,
                 int count) {
  const int n = PushList(L, tableIndex, key);
  if (n < 0) return;
  // All columns are emptied together, so that they start at equal lengths.
  for (int c = 0; c < count; ++c) columns[c]->Clear();
  const int list = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    // Room for three columns, which limits count to 3; the callers pass 2 and 3.
    String texts[3];
    bool ok = lua_istable(L, -1);
    // EntryText leaves the stack as it found it, so the row is still on top for each column, and
    // the first bad entry ends the loop.
    for (int c = 0; ok && c < count; ++c) ok = EntryText(L, lua_gettop(L), c + 1, &texts[c]);
    lua_pop(L, 1);
    // A row is taken whole or not at all. The texts are gathered first and added only afterwards,
    // so entry i of every column comes from the same row.
    if (!ok) {
      LOG_WARN(kLogCh_Lua, "configuration %s[%d] is not a row of %d strings: skipped", key, i,
               count);
      continue;
    }
    for (int c = 0; c < count; ++c) columns[c]->Add(std::move(texts[c]));
  }
  lua_pop(L, 1);
}

// Reads rows of {name, decibels}. The existing volumes are not cleared: a named category is added
// or overwritten and the others keep their value.
void ReadCategoryVolumes(lua_State* L, AppSettings* s) {
  const int n = PushList(L, LUA_GLOBALSINDEX, "soundCategoryVolumes");
  if (n < 0) return;
  const int list = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    String name;
    bool ok = lua_istable(L, -1) && EntryText(L, lua_gettop(L), 1, &name);
    float decibels = 0.0f;
    // The second element is fetched only when the row proved to be a table with a usable name,
    // since lua_rawgeti requires a table.
    if (ok) {
      lua_rawgeti(L, -1, 2);
      ok = lua_isnumber(L, -1) != 0;
      decibels = float(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (!ok) {
      LOG_WARN(kLogCh_Lua, "configuration soundCategoryVolumes[%d] is no {name, dB}: skipped", i);
      continue;
    }
    // What is stored is the converted gain, not the decibels. When a name appears twice the later
    // row wins.
    SetCategoryVolume(&s->categoryVolumes, Name(name.CStr()), DecibelsToGain(decibels));
  }
  lua_pop(L, 1);
}

void ReadResourceCategories(lua_State* L, AppSettings* s) {
  const int n = PushList(L, LUA_GLOBALSINDEX, "resourceCategories");
  if (n < 0) return;
  const int list = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    // The row's position is kept as an absolute index because more values are pushed above it
    // while it is being read.
    const int entry = lua_gettop(L);
    ResourceCategory category;
    bool ok = lua_istable(L, entry) && EntryText(L, entry, 1, &category.name);
    if (ok) {
      lua_rawgeti(L, entry, 2);
      ok = lua_isnumber(L, -1) != 0;
      const int32_t mb = ok ? Truncate(lua_tonumber(L, -1)) : 0;
      // The budget is widened to 64 bits before multiplying, since 4096 MB would already overflow
      // 32. A size of 64 gives 67108864 bytes, and zero or negative sizes give 0.
      category.budgetBytes = mb > 0 ? uint64_t(mb) * 0x100000u : 0;
      lua_pop(L, 1);
    }
    if (ok) {
      lua_rawgeti(L, entry, 3);
      const int patterns = lua_gettop(L);
      // The pattern list may be left out, which gives a category without patterns. Any other value
      // that is no table rejects the row.
      ok = lua_istable(L, patterns) || lua_isnil(L, patterns);
      const int count = lua_istable(L, patterns) ? int(lua_objlen(L, patterns)) : 0;
      for (int p = 1; ok && p <= count; ++p) {
        String text;
        // One unusable pattern rejects the whole category. The break leaves just the inner loop,
        // so the pops below still run and the stack stays balanced.
        if (!EntryText(L, patterns, p, &text)) {
          ok = false;
          break;
        }
        String typeName;
        ResourcePattern pattern;
        pattern.pattern = NormalizeResourcePattern(text.CStr(), &typeName);
        // The type is looked up only when the pattern carried a ":Type" suffix. Code that uses
        // pattern.type tests it for null, as FormatSettings does.
        if (typeName.Length())
          pattern.type = Rs_DescriptorRegistry::Instance().FindByName(typeName.CStr());
        category.patterns.Add(std::move(pattern));
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (!ok) {
      LOG_WARN(kLogCh_Lua,
               "configuration resourceCategories[%d] is no {name, MB, {patterns}}: skipped", i);
      continue;
    }
    // Categories are appended to those already in the settings, as this list is not cleared first.
    s->resourceCategories.Add(std::move(category));
  }
  lua_pop(L, 1);
}

// Unlike the other list readers that take AppSettings, this one writes straight into the
// process-wide switches.
void ReadGpuBudgets(lua_State* L) {
  const int n = PushList(L, LUA_GLOBALSINDEX, "gpuBudgets");
  if (n < 0) return;
  ConfigSwitches& sw = GetConfigSwitches();
  const int list = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    GpuBudget budget;
    bool ok = lua_istable(L, -1) && EntryText(L, lua_gettop(L), 1, &budget.name);
    if (ok) {
      lua_rawgeti(L, -1, 2);
      ok = lua_isnumber(L, -1) != 0;
      budget.budget = float(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (!ok) {
      LOG_WARN(kLogCh_Lua, "configuration gpuBudgets[%d] is no {name, budget}: skipped", i);
      continue;
    }
    // An empty name or a budget that is not above zero is passed over without a warning. The
    // negated comparison also catches NaN.
    if (!budget.name.Length() || !(budget.budget > 0.0f)) continue;
    GpuBudget* slot = nullptr;
    // Budgets are unique by name. Rows {"a", 4} and {"a", 6} leave one entry "a" with 6, in the
    // place where the first was added.
    for (GpuBudget& b : sw.gpuBudgets)
      if (!strcmp(b.name.CStr(), budget.name.CStr())) slot = &b;
    if (slot) slot->budget = budget.budget;
    else sw.gpuBudgets.Add(std::move(budget));
  }
  lua_pop(L, 1);
}

// A table global pushed for reading; 0 (nothing pushed) when not a table.
int PushTable(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
  // Returns an absolute index, which stays valid while the reader pushes values. Zero is not a
  // valid stack index and so can stand for "no table".
  if (lua_istable(L, -1)) return lua_gettop(L);
  lua_pop(L, 1);
  return 0;
}

// When the table is missing the visit does not run at all, so its text fields keep their defaults.
// When it is present, text keys it lacks are emptied.
template <void (*Visit)(KindReader&, AppSettings&)>
void ReadTable(lua_State* L, const char* name, AppSettings* s) {
  const int index = PushTable(L, name);
  if (!index) return;
  KindReader reader(L, index);
  Visit(reader, *s);
  lua_pop(L, 1);
}

void ReadNetTable(KindReader& r, AppSettings& s) {
  VisitNet(r, s);
  ConfigSwitches& sw = GetConfigSwitches();
  for (int i = 0; i < kNetQualityValues; ++i) {
    if (!kNetQualityKeys[i].key) continue;
    if (kNetQualityKeys[i].integer) {
      // Goes through an integer so that a setting of 2.7 is stored as 2. The current slot value is
      // the starting point, so an absent key keeps a whole default.
      int32_t value = int32_t(sw.netQuality[i]);
      r.Int(kNetQualityKeys[i].key, value);
      sw.netQuality[i] = float(value);
    } else {
      r.Float(kNetQualityKeys[i].key, sw.netQuality[i]);
    }
  }
  for (int i = 0; i < kInputDelayValues; ++i)
    if (kInputDelayKeys[i].key) r.Float(kInputDelayKeys[i].key, sw.inputDelay[i]);
}
void ReadRecordTable(KindReader& r, AppSettings& s) { VisitRecord(r, s); }
void ReadTestTable(KindReader& r, AppSettings& s) { VisitTest(r, s); }
void ReadGameSetupTable(KindReader& r, AppSettings& s) { VisitGameSetup(r, s); }
void ReadPlayerSetupTable(KindReader& r, AppSettings& s) { VisitPlayerSetup(r, s); }

// Replaces values outside their range with a fixed fallback, not with the nearest limit. Must run
// before the settings are used, as the readers accept any number.
void ClampRecordAndTest(AppSettings* s) {
  if (s->recordMode < RM_Disabled || s->recordMode > RM_Playback) s->recordMode = RM_Disabled;
  const uint32_t length = s->recordDirectory.Length();
  if (length) {
    const char last = s->recordDirectory.CStr()[length - 1];
    // Gives a non-empty directory a trailing separator so that a file name can be appended
    // directly: "rec" becomes "rec/". Either kind of slash already counts, and an empty directory
    // stays empty.
    if (last != '/' && last != '\\') s->recordDirectory.Append("/");
  }
  ConfigSwitches& sw = GetConfigSwitches();
  if (!s->testEnablePopups) {
    // Once a popup has been shown, turning popups off here no longer takes effect. Turning them on
    // does so in either case.
    if (!sw.popupShown) sw.popupsEnabled = false;
  } else {
    sw.popupsEnabled = true;
  }
  if (s->testNetMode < TNM_None || s->testNetMode > TNM_Client) s->testNetMode = TNM_None;
  // Choosing a network test mode overrides the script's own setting for the startup dialog. The
  // check follows the range check, so an invalid mode does not suppress the dialog.
  if (s->testNetMode != TNM_None) s->displayStartupDialog = false;
  if (s->testFaction < 0 || s->testFaction > 5) s->testFaction = 1;
  if (s->testEnemyFaction < 0 || s->testEnemyFaction > 5) s->testEnemyFaction = 4;
  // Both sides fall back to 2, so -1 becomes 2 and not 0.
  if (s->testExtraAIAvatarsPerTeam < 0 || s->testExtraAIAvatarsPerTeam > 2)
    s->testExtraAIAvatarsPerTeam = 2;
  if (s->testNetPlayerCount == 0 || s->testNetPlayerCount > 8) s->testNetPlayerCount = 2;
}

// Pushes settings to the places that other systems read. It runs after all tables are read and
// clamped; changing AppSettings later has no effect on these copies until it runs again.
void CopySwitches(const AppSettings& s) {
  ConfigSwitches& sw = GetConfigSwitches();
  sw.spawnDiraded = s.spawnDiraded;
  sw.playOpeningCutscene = s.playOpeningCutscene;
  sw.disablePathFinding = s.disablePathFinding;
  // Copied into the path system when the next level loads.
  PathSystem::Get().SetDisabled(s.disablePathFinding);
  sw.enableCancelTriggers = s.enableCancelTriggers;
  sw.enableCutsceneSkipDelay = s.enableCutsceneSkipDelay;
  sw.enableRumble = s.enableRumble;
  sw.disableVoiceLoad = s.disableVoiceLoad;
  sw.disableUnloadOnUnlock = s.disableUnloadOnUnlock;
  sw.warnOnUnreferencedBlockingGet = s.warnOnUnreferencedBlockingGet;
  sw.managedResourceMemDelay = s.managedResourceMemDelay;
  SetCompiledPrototypesEnabled(s.enableCompiledPrototypes);
  // Reads the whole set, changes one member and writes it back, which keeps the other resource
  // switches. Those are set by ApplyResourceSwitches.
  Rs_Switches rs = Rs_GetSwitches();
  rs.useElevatorIo = s.useElevatorIo;
  Rs_SetSwitches(rs);
}

template <void (*Visit)(KindWriter&, const AppSettings&)>
void WriteTable(const AppSettings& s, const char* name, void (*line)(void*, const char*),
                void* user) {
  KindWriter writer(line, user, name);
  Visit(writer, s);
}
void WriteNet(KindWriter& w, const AppSettings& s) { VisitNet(w, s); }
void WriteRecord(KindWriter& w, const AppSettings& s) { VisitRecord(w, s); }
void WriteTest(KindWriter& w, const AppSettings& s) { VisitTest(w, s); }
void WriteGameSetup(KindWriter& w, const AppSettings& s) { VisitGameSetup(w, s); }
void WritePlayerSetup(KindWriter& w, const AppSettings& s) { VisitPlayerSetup(w, s); }

void WriteList(const char* name, const Array<String>& list, void (*line)(void*, const char*),
               void* user) {
  for (uint32_t i = 0; i < list.Count(); ++i) {
    // Numbers entries from 1, as the Lua lists they came from do.
    String text = String::Formatted("%s[%u] = \"%s\"", name, i + 1, list[i].CStr());
    line(user, text.CStr());
  }
}

// Hands the templated visits to a SettingsVisitor.
class VisitorAdapter {
 public:
  // A null table name tells the visitor that the key is a global.
  VisitorAdapter(SettingsVisitor& v, const char* table) : m_v(v), m_table(table) {}
  void Bool(const char* key, bool& f) { m_v.Bool(m_table, key, f); }
  void Int(const char* key, int32_t& f) { m_v.Int(m_table, key, f); }
  void Enum(const char* key, int32_t& f) { m_v.Int(m_table, key, f); }
  void Float(const char* key, float& f) { m_v.Float(m_table, key, f); }
  void Text(const char* key, String& f) { m_v.Text(m_table, key, f); }
  // Special keys are not handed on, so a SettingsVisitor does not see the level override, the
  // window size, the memory sizes or the sound keys among them.
  void Special(const char*) {}

 private:
  SettingsVisitor& m_v;
  const char* m_table;
};

}  // namespace

// The visitor gets references to the live fields and may change them. Nothing is clamped or copied
// to the switches afterwards, and the network tuning values held in ConfigSwitches are not
// visited.
void VisitSettings(AppSettings& s, SettingsVisitor& v) {
  VisitorAdapter globals(v, nullptr);
  VisitGlobals(globals, s);
  VisitorAdapter net(v, "net");
  VisitNet(net, s);
  VisitorAdapter record(v, "record");
  VisitRecord(record, s);
  VisitorAdapter test(v, "test");
  VisitTest(test, s);
  VisitorAdapter gameSetup(v, "gameSetup");
  VisitGameSetup(gameSetup, s);
  VisitorAdapter playerSetup(v, "playerSetup");
  VisitPlayerSetup(playerSetup, s);
}

ConfigSwitches& GetConfigSwitches() {
  if (!g_switches) {
    // Built on the first call, so code running during static initialisation can already use the
    // switches.
    static ConfigSwitches switches;
    g_switches = &switches;
  }
  return *g_switches;
}

void ResetConfigSwitches() {
  ConfigSwitches& sw = GetConfigSwitches();
  // The block is reset in place, so references obtained earlier from GetConfigSwitches stay valid
  // and see the defaults.
  sw = ConfigSwitches();
  // The defaults hold no blocks: a tool's leak count sees none left.
  sw.gpuBudgets.Free();
  sw.includeInIntermediateData.Free();
}

String LevelOverridePath(const char* text) {
  // Null or empty text gives an empty path. "Arena" becomes "Worlds/Arena/Arena.LevelData", while
  // text containing a slash is taken as a complete path and returned unchanged.
  if (!text || !*text) return String();
  if (strchr(text, '/')) return String(text);
  return String::Formatted("Worlds/%s/%s.LevelData", text, text);
}

String NormalizeResourcePattern(const char* text, String* typeName) {
  const char* colon = strchr(text, ':');
  if (typeName) *typeName = colon ? colon + 1 : "";
  String pattern(text, colon ? int(colon - text) : -1);
  pattern.ToLower();
  const uint32_t length = pattern.Length();
  char* chars = length ? pattern.Data() : nullptr;
  for (uint32_t i = 0; i < length; ++i)
    if (chars[i] == '\\') chars[i] = '/';
  // A lone star is returned as an empty pattern. It must be tested before the trailing star rule
  // below, which would keep it as it is.
  if (length == 1 && chars[0] == '*') return String();
  if (length && chars[length - 1] == '*') return pattern;
  if (!length || chars[length - 1] != '/') pattern.Append("/");
  pattern.Append("*");
  return pattern;
}

void SetCategoryVolume(Array<CategoryVolume>* list, const Name& category, float volume) {
  // Orders by hash, then by text where two hashes are equal, so that different names with the same
  // hash still have a fixed order.
  auto before = [](const Name& a, const Name& b) {
    if (a.Hash() != b.Hash()) return a.Hash() < b.Hash();
    return strcmp(a.CStr(), b.CStr()) < 0;
  };
  // The list is kept sorted in this order. The scan stops at the first entry not before the
  // category, which is either the category itself or the place to insert it, so both cases need
  // one pass and no duplicate can arise.
  uint32_t at = 0;
  while (at < list->Count() && before((*list)[at].category, category)) ++at;
  if (at < list->Count() && (*list)[at].category == category) {
    (*list)[at].volume = volume;
    return;
  }
  CategoryVolume entry;
  entry.category = category;
  entry.volume = volume;
  list->InsertAt(at, entry);
}

void PrepareConfigState(lua_State* L) {
  // Assigning nil removes the debug library from the globals. This function has to be called
  // before the configuration script runs, since the script refers to the constants set below.
  lua_pushnil(L);
  lua_setglobal(L, "debug");
  for (const EnumConstant& c : kConfigConstants) {
    LuaPushEnum(L, c.value);
    lua_setglobal(L, c.name);
  }
}

void ReadConfigGlobalsInto(lua_State* L, AppSettings* s) {
  // The height is remembered and restored at the end, so the caller's stack is left as it was.
  const int top = lua_gettop(L);
  // The deepest reader, for resource categories, holds four values at once: the list, the row, its
  // pattern list and one pattern.
  lua_checkstack(L, 8);
  // Starts from the switch now in force, so that a script without the key keeps it. Otherwise
  // CopySwitches would write the struct's own value over it.
  s->useElevatorIo = Rs_GetSwitches().useElevatorIo;
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  GlobalReader globals(L, lua_gettop(L), s);
  VisitGlobals(globals, *s);
  lua_settop(L, top);
  ReadCategoryVolumes(L, s);
  ReadStringList(L, LUA_GLOBALSINDEX, "soundProjects", &s->soundProjects);
  ReadResourceCategories(L, s);
  ReadGpuBudgets(L);
  // Demo mode forces this on, whatever the script says, so it has to follow the reading of the
  // globals.
  if (s->demoMode) s->primeClumps = true;
  // The list is left unread, and the switches keep their earlier one, unless intermediate data is
  // in use. That flag was set by the globals above.
  if (s->useIntermediateData)
    ReadStringList(L, LUA_GLOBALSINDEX, "IncludeInIntermediateData",
                   &GetConfigSwitches().includeInIntermediateData);
  ReadTable<&ReadNetTable>(L, "net", s);
  ReadTable<&ReadRecordTable>(L, "record", s);
  ReadTable<&ReadTestTable>(L, "test", s);
  // The order of the pointers is the order of the strings in a row: name, then path. The level
  // list adds the script as a third.
  Array<String>* missionColumns[] = {&s->missionNames, &s->missionPaths};
  ReadColumns(L, LUA_GLOBALSINDEX, "missionList", missionColumns, 2);
  ReadTable<&ReadGameSetupTable>(L, "gameSetup", s);
  Array<String>* levelColumns[] = {&s->levelNames, &s->levelPaths, &s->levelScripts};
  ReadColumns(L, LUA_GLOBALSINDEX, "levelList", levelColumns, 3);
  ReadTable<&ReadPlayerSetupTable>(L, "playerSetup", s);
  // Clamping comes before copying so that the switches receive final values.
  ClampRecordAndTest(s);
  CopySwitches(*s);
  lua_settop(L, top);
}

void ApplyResourceSwitches(const AppSettings& s) {
  // Begins with the current switches so that members not assigned here keep their value.
  Rs_Switches rs = Rs_GetSwitches();
  rs.useIntermediateData = s.useIntermediateData;
  rs.useMungedData = s.useMungedData;
  rs.usePackfiles = s.usePackfiles;
  // At least one source of data must stay on. With all three off, munged data is turned on in the
  // switches, while AppSettings keeps what the script said.
  if (!rs.useIntermediateData && !rs.useMungedData && !rs.usePackfiles) rs.useMungedData = true;
  rs.discardAssetNames = s.discardAssetNames;
  rs.warnOnForbiddenPackfiles = s.warnOnForbiddenPackfiles;
  rs.useHdCache = s.useHdCache;
  rs.primeClumps = s.primeClumps;
  rs.useElevatorIo = s.useElevatorIo;
  rs.useInstall = s.useInstall;
  rs.demoMode = s.demoMode;
  Rs_SetSwitches(rs);
}

void FormatSettings(const AppSettings& s, void (*line)(void*, const char*), void* user) {
  GlobalWriter globals(line, user, &s);
  VisitGlobals(globals, s);
  WriteTable<&WriteNet>(s, "net", line, user);
  // The tuning values are taken from the process-wide switches and not from s, so the output shows
  // what is in force now, even when s is another set of settings.
  const ConfigSwitches& sw = GetConfigSwitches();
  {
    // Uses the same "net" prefix, so these lines continue the table written above. Whole-number
    // values go through Float as well; %g writes 3 as "3".
    KindWriter net(line, user, "net");
    for (int i = 0; i < kNetQualityValues; ++i)
      if (kNetQualityKeys[i].key) net.Float(kNetQualityKeys[i].key, sw.netQuality[i]);
    for (int i = 0; i < kInputDelayValues; ++i)
      if (kInputDelayKeys[i].key) net.Float(kInputDelayKeys[i].key, sw.inputDelay[i]);
  }
  WriteTable<&WriteRecord>(s, "record", line, user);
  WriteTable<&WriteTest>(s, "test", line, user);
  WriteTable<&WriteGameSetup>(s, "gameSetup", line, user);
  WriteTable<&WritePlayerSetup>(s, "playerSetup", line, user);

  String text;
  for (uint32_t i = 0; i < s.categoryVolumes.Count(); ++i) {
    // Writes the stored gain, so the number differs from the decibels given in the script.
    text = String::Formatted("soundCategoryVolumes[%u] = \"%s\" %g", i + 1,
                             s.categoryVolumes[i].category.CStr(),
                             double(s.categoryVolumes[i].volume));
    line(user, text.CStr());
  }
  WriteList("soundProjects", s.soundProjects, line, user);
  for (uint32_t i = 0; i < s.resourceCategories.Count(); ++i) {
    const ResourceCategory& c = s.resourceCategories[i];
    text = String::Formatted("resourceCategories[%u] = \"%s\" %llu bytes", i + 1, c.name.CStr(),
                             static_cast<unsigned long long>(c.budgetBytes));
    for (const ResourcePattern& p : c.patterns) {
      // A pattern given as "*" was normalised to an empty text and therefore shows up here as "".
      text.Append(String::Formatted(" \"%s\"", p.pattern.CStr()));
      if (p.type) text.Append(String::Formatted(":%s", p.type->GetName()));
    }
    line(user, text.CStr());
  }
  WriteList("missionList.name", s.missionNames, line, user);
  WriteList("missionList.path", s.missionPaths, line, user);
  WriteList("levelList.name", s.levelNames, line, user);
  WriteList("levelList.path", s.levelPaths, line, user);
  WriteList("levelList.script", s.levelScripts, line, user);

  // These lines report the switches in force, which may differ from the settings above, for
  // example when ApplyResourceSwitches had to turn munged data on.
  KindWriter process(line, user, "switch");
  const Rs_Switches& rs = Rs_GetSwitches();
  process.Bool("resource.useIntermediateData", rs.useIntermediateData);
  process.Bool("resource.useMungedData", rs.useMungedData);
  process.Bool("resource.usePackfiles", rs.usePackfiles);
  process.Bool("resource.discardAssetNames", rs.discardAssetNames);
  process.Bool("resource.warnOnForbiddenPackfiles", rs.warnOnForbiddenPackfiles);
  process.Bool("resource.useHdCache", rs.useHdCache);
  process.Bool("resource.primeClumps", rs.primeClumps);
  process.Bool("resource.useElevatorIo", rs.useElevatorIo);
  process.Bool("resource.useInstall", rs.useInstall);
  process.Bool("resource.demoMode", rs.demoMode);
  // The byte counts are 64 bits wide and Int takes 32, so they are formatted here and passed to
  // Emit directly.
  text = String::Formatted("%llu", static_cast<unsigned long long>(sw.requiredResourceMemBytes));
  process.Emit("resource.requiredMemBytes", text.CStr());
  text = String::Formatted("%llu", static_cast<unsigned long long>(sw.managedResourceMemBytes));
  process.Emit("resource.managedMemBytes", text.CStr());
  process.Int("resource.managedMemDelay", sw.managedResourceMemDelay);
  process.Bool("resource.disableUnloadOnUnlock", sw.disableUnloadOnUnlock);
  process.Bool("resource.warnOnUnreferencedBlockingGet", sw.warnOnUnreferencedBlockingGet);
  process.Bool("prototype.compiled", CompiledPrototypesEnabled());
  process.Bool("game.spawnDiraded", sw.spawnDiraded);
  process.Bool("game.playOpeningCutscene", sw.playOpeningCutscene);
  process.Bool("game.enableCancelTriggers", sw.enableCancelTriggers);
  process.Bool("game.popupsEnabled", sw.popupsEnabled);
  process.Bool("navigation.disablePathFinding", sw.disablePathFinding);
  process.Bool("cutscene.enableSkipDelay", sw.enableCutsceneSkipDelay);
  process.Bool("rumble.enabled", sw.enableRumble);
  process.Bool("audio.disableVoiceLoad", sw.disableVoiceLoad);
  for (const GpuBudget& b : sw.gpuBudgets) {
    // The budget's name becomes part of the key, giving lines such as "switch.gpuBudget.a = 6".
    text = String::Formatted("gpuBudget.%s", b.name.CStr());
    process.Float(text.CStr(), b.budget);
  }
  WriteList("switch.includeInIntermediateData", sw.includeInIntermediateData, line, user);
}
