/*
 * Runs the front end movie and the lobby state machine behind it. Update does the work once a
 * frame: while a game runs it closes the movie, otherwise it opens the movie if needed, passes on
 * the newest dialog text, steps m_state and writes the outcome into the movie's variables. Script
 * calls from the "frontend" library reach the same single object between updates and change
 * m_state or the lobby, and the next Update picks the change up. Both sides ask the session
 * manager for the active session afresh instead of keeping a pointer to it.
 */
#include "game/FrontEnd.h"

#include <lua.hpp>

#include "core/Log.h"
#include "input/InputManager.h"
#include "input/PadState.h"
#include "script/ScriptCatalogue.h"
#include "ui/FlashManager.h"
#include "ui/FlashRenderSnapshot.h"
#include "ui/SystemDialogQueue.h"
#include "world/GameSession.h"
#include "world/SimulationManager.h"
#include "world/level/LevelPlaceholders.h"
#include "world/stubs/Lobby.h"
#include "world/sync/SetupData.h"

namespace {

FrontEnd* g_frontEnd = nullptr;

constexpr int32_t kPlayerInGame = 5;
// Wraps the class choice (0, 1, 2, then 0 again) and spreads the starting classes over the slots
// in Update.
constexpr int kClassCount = 3;
constexpr int kDifficultyCount = 3;

const char* const kSearchFailed =
    "The search for games has failed!  Are you signed into the online service?";
const char* const kCreateFailed =
    "The game could not be created!  Are you signed into the online service?";
const char* const kCreateFailedLocal = "The game could not be created!  Please contact support.";
const char* const kNotSignedIn =
    "You are not signed into the online service!  Please run its client!";

// Null without an active session, so callers test the result before they touch a player slot.
SetupData* ActiveSetup() {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  return session ? session->GetSetupData() : nullptr;
}

// A negative index means there is no local player; ChangeTeam, ChangeClass and WriteLobby check
// for it before using it as a slot.
int LocalPlayer() { return SessionManager::Instance().GetLocalPlayerIndex(); }

// Where a network game would send NetMsgSetClass (43) and NetMsgSetDifficulty
// (44) to every peer, the local game's lobby takes the change at once.
void SendSetClass(int player, int32_t playerClass) {
  Lobby::Instance().SetClass(player, playerClass);
}
void SendSetDifficulty(int32_t difficulty) { Lobby::Instance().SetDifficulty(difficulty); }

const char* DifficultyWord(int32_t difficulty) {
  switch (difficulty) {
    case 0:
      return "EASY";
    case 1:
      return "NORMAL";
    case 2:
      return "HARD";
    default:
      return "NONE";
  }
}

}  // namespace

FrontEnd* FrontEnd::Create() {
  if (!g_frontEnd) g_frontEnd = new (kMem_Flash) FrontEnd();
  return g_frontEnd;
}

FrontEnd* FrontEnd::Get() { return g_frontEnd; }

void FrontEnd::Destroy() {
  if (!g_frontEnd) return;
  g_frontEnd->Close();
  // Close releases only the shown movie. One that was preloaded but never shown is still held
  // here; Update nulls m_preloaded when it takes that movie over, so it is not released a second
  // time through this pointer.
  if (FlashManager* flash = FlashManager::Get()) flash->ReleaseMovie(g_frontEnd->m_preloaded);
  delete g_frontEnd;
  g_frontEnd = nullptr;
}

// Does nothing on a second call while a preloaded movie waits, or before the flash manager exists.
// Update then creates the movie itself when it first shows the front end.
void FrontEnd::Preload() {
  FlashManager* flash = FlashManager::Get();
  if (m_preloaded || !flash) return;
  m_preloaded = flash->CreateMovie(FindFlashResource(kMovie, DUIMovieDescriptor()), true);
}

// Leaves m_state alone. Since m_shown is false afterwards, the next Update that finds no game
// running opens the movie again from the start.
void FrontEnd::Close() {
  if (!m_shown) return;
  m_shown = false;
  if (FlashManager* flash = FlashManager::Get()) flash->ReleaseMovie(m_movie);
  m_movie = nullptr;
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "front end closed");
}

// The text takes the dialog queue to the movie: Update moves the newest entry into "g_sMessage"
// and empties the queue.
void FrontEnd::ShowMessage(const char* text) {
  SystemDialogQueue::Instance().Push("", text, 1, nullptr, nullptr);
}

bool FrontEnd::FindGames() {
  if (m_state != kIdle) return false;
  if (!Lobby::Instance().FindGames(kHT_Public)) {
    ShowMessage(kSearchFailed);
    return false;
  }
  m_state = kSearching;
  return true;
}

bool FrontEnd::StopFindingGames() {
  if (m_state != kSearching) return false;
  Lobby::Instance().StopFindingGames();
  m_state = kIdle;
  return true;
}

bool FrontEnd::HostGame(int32_t hostType) {
  // A request while hosting, joining or in the lobby is refused and also resets the state. If a
  // session is active, the next Update goes from idle through joining to the lobby in one pass.
  if (m_state != kIdle && m_state != kSearching) {
    m_state = kIdle;
    return false;
  }
  const Lobby& lobby = Lobby::Instance();
  // Only host types 2 and above need the online service; 0 and 1 skip the sign-in test, and their
  // failure message does not mention it.
  if (hostType < 2 || (lobby.m_signedIn && lobby.m_loggedOn)) {
    if (SessionManager::Instance().HostGame(HostType(hostType), 0) == 0) {
      m_state = kHosting;
      m_hostedThisFrame = true;
      return true;
    }
    ShowMessage(hostType >= 2 ? kCreateFailed : kCreateFailedLocal);
  } else {
    ShowMessage(kNotSignedIn);
  }
  m_state = kIdle;
  return false;
}

bool FrontEnd::JoinGame(uint32_t index) {
  if (m_state != kIdle && m_state != kSearching) return false;
  Lobby& lobby = Lobby::Instance();
  // The index is a position in the current list of found games, so it is checked against that list
  // at the moment of joining. A refusal leaves m_state as it was.
  if (!lobby.HasFoundList() || index >= lobby.GetFoundGames().Count()) return false;
  if (!lobby.JoinGame(index)) return false;
  m_state = kJoining;
  return true;
}

// Tries only the first game with a free place: with 4 of 4 and then 2 of 4 members it joins index
// 1. If that join fails, later games are not tried and the caller gets false.
bool FrontEnd::JoinFirstAvailable() {
  const Array<Lobby::FoundGame>& games = Lobby::Instance().GetFoundGames();
  for (uint32_t i = 0; i < games.Count(); ++i)
    if (games[i].members < games[i].limit) return JoinGame(i);
  return false;
}

void FrontEnd::ChangeTeam(int direction) {
  SetupData* setup = ActiveSetup();
  const int local = LocalPlayer();
  const PlayerSetupData* me = setup && local >= 0 ? setup->GetPlayer(local) : nullptr;
  if (!me || me->team < 0 || setup->teamSlots <= 0) return;
  const int teams = setup->teamSlots;
  // Whole places per team: 5 players over 2 teams allow 2 each. Without a game the capacity is 0,
  // so no team has room and the player stays put.
  const int capacity = setup->game ? setup->game->maxPlayers / teams : 0;
  for (int step = 1; step < teams; ++step) {
    // The remainder of a negative number is negative in C++, hence the second wrap. From team 0 of
    // 3 going back, step 1 gives -1, then 2; if that team is full, step 2 gives team 1. Steps stop
    // short of teams, so the player's own team is never a candidate.
    const int team = ((me->team + direction * step) % teams + teams) % teams;
    int members = 0;
    for (int i = 0; i < setup->playerSlots; ++i)
      if (const PlayerSetupData* p = setup->GetPlayer(i))
        if (p->state == kPlayerInGame && p->team == team) ++members;
    if (members < capacity) {
      // The request a network game sends; the local setup takes it at once.
      setup->GetPlayer(local)->requestedTeam = team;
      setup->GetPlayer(local)->team = team;
      return;
    }
  }
}

void FrontEnd::ChangeClass() {
  const int local = LocalPlayer();
  if (local < 0) return;
  SendSetClass(local, (Lobby::Instance().GetClass(local) + 1) % kClassCount);
}

void FrontEnd::ChangeDifficulty() {
  SendSetDifficulty((Lobby::Instance().GetDifficulty() + 1) % kDifficultyCount);
}

bool FrontEnd::LaunchGame() {
  SessionManager& sessions = SessionManager::Instance();
  GameSession* session = sessions.GetActiveSession();
  if (!session || !session->IsLocalHost()) return false;
  return sessions.LaunchGame(session);
}

void FrontEnd::ExitLobby() {
  SessionManager& sessions = SessionManager::Instance();
  if (!sessions.GetActiveSession()) return;
  sessions.EndGame();
  // Asked for again after EndGame, so that only a session that is still active gets removed.
  if (GameSession* session = sessions.GetActiveSession()) sessions.RemoveSession(session);
  m_state = kIdle;
}

void FrontEnd::ForceOthersToJavelin() {
  SetupData* setup = ActiveSetup();
  if (!m_shown || !setup) return;
  for (int i = 0; i < setup->playerSlots; ++i)
    if (const PlayerSetupData* p = setup->GetPlayer(i))
      if (p->state == kPlayerInGame && i != LocalPlayer()) SendSetClass(i, 1);
}

int FrontEnd::LockController() {
  InputManager& input = InputManager::Instance();
  // With no players known the loops below would have no pads to read, so the input manager gets
  // one update of zero length first.
  if (input.PlayerCount() == 0) input.Update(0.f);
  int chosen = -1;
  // Button order outranks player order: Start on player 2 wins over A on player 0. When several
  // hold the same button, the lowest player index wins. With nothing pressed the result is -1 and
  // the primary player is unchanged.
  for (int button : {BUTTON_Start, BUTTON_A, BUTTON_X, BUTTON_Y}) {
    for (int p = 0; p < input.PlayerCount() && chosen < 0; ++p) {
      PadState pad;
      input.ReadPlayerPad(p, &pad);
      if (pad.buttons[button]) chosen = p;
    }
    if (chosen >= 0) break;
  }
  if (chosen >= 0) input.SetPrimaryPlayer(chosen);
  return chosen;
}

void FrontEnd::Written(const char* variable, int32_t index, const String& value) {
  const String name =
      index < 0 ? String(variable) : String::Formatted("%s[%d]", variable, int(index));
  for (WrittenVariable& w : m_written)
    if (w.name == name) {
      // Update writes the same variables frame after frame; this return keeps unchanged values off
      // the log. The movie still receives them, as the callers set it regardless of the outcome
      // here.
      if (w.value == value) return;
      w.value = value;
      Log::Get().Printf(kLogCh_All, kLogLevel_Info, "front end set %s = %s", name.CStr(),
                        value.CStr());
      return;
    }
  WrittenVariable* added = m_written.AddDefault();
  added->name = name;
  added->value = value;
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "front end set %s = %s", name.CStr(), value.CStr());
}

void FrontEnd::WriteNumber(const char* variable, int32_t index, int32_t value) {
  Written(variable, index, String::Formatted("%d", int(value)));
  if (!m_movie) return;
  if (index < 0) m_movie->SetNumber(variable, float(value));
  else m_movie->SetNumberAt(variable, index, float(value));
}

void FrontEnd::WriteText(const char* variable, int32_t index, const WString& text) {
  String narrow;
  text.ToString(narrow);
  // The quotes and the narrowed text serve only the record and the log; the movie gets the wide
  // text unchanged.
  Written(variable, index, String::Formatted("\"%s\"", narrow.CStr()));
  if (!m_movie) return;
  if (index < 0) m_movie->SetWString(variable, text);
  else m_movie->SetWStringAt(variable, index, text);
}

void FrontEnd::WriteLobby() {
  SetupData* setup = ActiveSetup();
  const int local = LocalPlayer();
  const PlayerSetupData* me = setup && local >= 0 ? setup->GetPlayer(local) : nullptr;
  WriteNumber("g_iMyTeam", -1, me ? me->team : -1);
  int count = 0;
  for (int i = 0; setup && i < setup->playerSlots; ++i) {
    const PlayerSetupData* p = setup->GetPlayer(i);
    // A player without a team yet is shown as an empty slot and not counted. Empty slots are
    // written too, with a blank name and class -1, so that a player who leaves disappears from the
    // movie.
    if (p && p->state == kPlayerInGame && p->team >= 0) {
      WriteText("g_aNames", i, p->name);
      WriteNumber("g_aClassTypes", i, Lobby::Instance().GetClass(i));
      ++count;
    } else {
      WriteText("g_aNames", i, WString());
      WriteNumber("g_aClassTypes", i, -1);
    }
  }
  if (setup && setup->game) {
    WString word;
    word.AppendAscii(DifficultyWord(Lobby::Instance().GetDifficulty()));
    WriteText("g_sDifficulty", -1, word);
  }
  WriteNumber("g_iPlayerCount", -1, count);
}

void FrontEnd::Update() {
  SessionManager& sessions = SessionManager::Instance();
  Lobby& lobby = Lobby::Instance();
  SystemDialogQueue& dialogs = SystemDialogQueue::Instance();
  if (SimulationManager::Instance().IsRunning() || sessions.IsGameActive()) {
    m_state = kIdle;
    Close();
    return;
  }
  if (!m_shown) {
    m_shown = true;
    // Forgetting the old values makes the first write of each variable appear on the log again for
    // the new showing.
    m_written.Clear();
    if (FlashManager* flash = FlashManager::Get()) {
      const RsHandle resource = FindFlashResource(kMovie, DUIMovieDescriptor());
      FlashMovie* movie = m_preloaded ? m_preloaded : flash->CreateMovie(resource, true);
      // The preloaded movie serves one showing; a later one creates its own unless Preload has run
      // again.
      m_preloaded = nullptr;
      m_movie = flash->OpenMovie(movie, resource, FlashManager::kLayer_Screen, false);
      if (m_movie) {
        // Real time, and its first frame at once.
        m_movie->m_channel = FlashMovie::kChannel_RealTime;
        flash->AdvanceMovieNow(m_movie, FlashManager::kStep);
      }
    }
    InputManager::Instance().ClearPrimaryPlayer();
    Log::Get().Printf(kLogCh_All, kLogLevel_Info, "front end shown: primary player cleared");
    m_state = kIdle;
    // Dialogs left from before the showing are dropped. With 2 queued, the count kept here is 2
    // and the queue is empty, so the comparison further down sees a difference and writes an empty
    // "g_sMessage". With none queued nothing is written.
    m_messageCount = dialogs.Count();
    dialogs.Clear();
  }
  if (m_state == kIdle) {
    // Catches a session or lobby operation that did not start through this object's own methods.
    // If the session is already there, the switch below moves on to the lobby in the same pass.
    if (sessions.GetActiveSession() || lobby.IsOperationInProgress()) {
      m_state = kJoining;
      if (m_movie) m_movie->GotoLabel("finding");
    }
  }
  if (dialogs.Count() != m_messageCount) {
    // Points into the queue's own entry, so the text must be copied into message before the queue
    // is cleared. Of several dialogs since the last pass only the newest is shown.
    const char* newest = dialogs.Count() ? dialogs.At(dialogs.Count() - 1).text.CStr() : "";
    WString message;
    message.AppendAscii(newest);
    WriteText("g_sMessage", -1, message);
    m_messageCount = dialogs.Count();
    dialogs.Clear();
    m_messageCount = 0;
  }
  GameSession* session = sessions.GetActiveSession();
  switch (m_state) {
    case kSearching:
      // Once the search is over, an empty list, a list of full games or a failed join all lead to
      // hosting. If hosting fails too, HostGame returns the state to idle and queues a message for
      // the next pass.
      if (!lobby.IsOperationInProgress() &&
          (lobby.GetFoundGames().Count() == 0 || !JoinFirstAvailable()))
        HostGame(kHT_Public);
      break;
    case kHosting:
      // A local session runs from the frame after it was made, as a network
      // session's start takes at least one frame.
      if (m_hostedThisFrame) {
        m_hostedThisFrame = false;
      } else if (session) {
        if (SetupData* setup = session->GetSetupData())
          for (int i = 0; i < setup->playerSlots; ++i) lobby.SetClass(i, i % kClassCount);
        m_state = kInLobby;
      } else if (sessions.GetLastError() != 0) {
        m_state = kIdle;
      }
      break;
    case kJoining:
      // With neither a session nor an error the state stays at joining, and the question is asked
      // again next frame.
      if (session) m_state = kInLobby;
      else if (sessions.GetLastError() != 0) m_state = kIdle;
      break;
    case kInLobby:
      if (session) {
        WriteLobby();
      } else if (lobby.IsOperationInProgress()) {
        m_state = kJoining;
        if (m_movie) m_movie->GotoLabel("finding");
      } else {
        m_state = kIdle;
      }
      break;
    default:
      break;
  }
  // Written after the switch so that the movie sees the state this pass ended in. The early return
  // for a running game skips it.
  WriteNumber("g_iState", -1, m_state);
}

// ---- The "frontend" functions ----

namespace {

FrontEnd* Front() { return FrontEnd::Get(); }

int ScriptLockController(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  if (SessionManager::Instance().GetActiveSession() || !Front()) {
    lua_pushboolean(L, 0);
    return 1;
  }
  // The chosen player is not passed on: true tells the script that the pads were looked at, not
  // that a button was down.
  Front()->LockController();
  lua_pushboolean(L, 1);
  return 1;
}

// Wraps one FrontEnd method without arguments as a Lua function. The method is a template argument
// because Lua takes a plain function pointer, which cannot carry it. A call with arguments returns
// no value, and a missing front end answers false.
template <bool (FrontEnd::*Op)()>
int ScriptAnswer(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  lua_pushboolean(L, Front() && (Front()->*Op)());
  return 1;
}

int ScriptHostGame(lua_State* L) {
  if (lua_gettop(L) != 1 || !lua_isnumber(L, 1)) return 0;
  lua_pushboolean(L, Front() && Front()->HostGame(int32_t(lua_tonumber(L, 1))));
  return 1;
}

int ScriptJoinGame(lua_State* L) {
  if (lua_gettop(L) != 1 || !lua_isnumber(L, 1)) return 0;
  const double index = lua_tonumber(L, 1);
  lua_pushboolean(
      L, Front() && index >= 0 && index < 4294967296.0 && Front()->JoinGame(uint32_t(index)));
  return 1;
}

int ScriptSelectNextTeam(lua_State* L) {
  if (lua_gettop(L) == 0 && Front()) Front()->ChangeTeam(+1);
  return 0;
}

int ScriptSelectPrevTeam(lua_State* L) {
  if (lua_gettop(L) == 0 && Front()) Front()->ChangeTeam(-1);
  return 0;
}

int ScriptChangeClass(lua_State* L) {
  if (lua_gettop(L) == 0 && Front()) Front()->ChangeClass();
  return 0;
}

int ScriptChangeDifficulty(lua_State* L) {
  if (lua_gettop(L) == 0 && Front()) Front()->ChangeDifficulty();
  return 0;
}

// Works without a front end object, and passes a negative index to the script as it is.
int ScriptGetMyPlayerID(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  lua_pushnumber(L, LocalPlayer());
  return 1;
}

int ScriptExitLobby(lua_State* L) {
  if (lua_gettop(L) == 0 && Front()) Front()->ExitLobby();
  return 0;
}

int ScriptForceOthersToJavelin(lua_State* L) {
  if (lua_gettop(L) == 0 && Front()) Front()->ForceOthersToJavelin();
  return 0;
}

constexpr ScriptBinding kBindings[] = {
    {"frontend", "LockController", &ScriptLockController},
    {"frontend", "FindGames", &ScriptAnswer<&FrontEnd::FindGames>},
    {"frontend", "StopFindingGames", &ScriptAnswer<&FrontEnd::StopFindingGames>},
    {"frontend", "HostGame", &ScriptHostGame},
    {"frontend", "JoinGame", &ScriptJoinGame},
    {"frontend", "SelectNextTeam", &ScriptSelectNextTeam},
    {"frontend", "SelectPrevTeam", &ScriptSelectPrevTeam},
    {"frontend", "ChangeClass", &ScriptChangeClass},
    {"frontend", "GetMyPlayerID", &ScriptGetMyPlayerID},
    {"frontend", "ChangeDifficulty", &ScriptChangeDifficulty},
    {"frontend", "LaunchGame", &ScriptAnswer<&FrontEnd::LaunchGame>},
    {"frontend", "ExitLobby", &ScriptExitLobby},
    {"frontend", "ForceOthersToJavelin", &ScriptForceOthersToJavelin},
};

}  // namespace

// Walks the whole table, so a new script function needs only its own row in kBindings.
void BindFrontEndScriptFunctions() {
  for (const ScriptBinding& binding : kBindings)
    BindScriptFunction(binding.library, binding.name, binding.function);
}
