// The "debug" library's switches of the sync checks. Each needs an active game
// session with a lockstep gateway: without one the setters do nothing and the
// getters answer no value. Nothing is ever raised.
#include <lua.hpp>

#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/GameSession.h"
#include "world/sync/DeterministicGateway.h"

namespace {

SyncManager* ActiveSyncManager() {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
  return gateway ? &gateway->GetSyncManager() : nullptr;
}

int SetChecksumEnabled(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  if (SyncManager* sync = ActiveSyncManager()) sync->SetChecksumEnabled(lua_toboolean(L, 1) != 0);
  return 0;
}

int GetChecksumEnabled(lua_State* L) {
  SyncManager* sync = ActiveSyncManager();
  if (!sync) return 0;
  lua_pushboolean(L, sync->GetChecksumEnabled());
  return 1;
}

int SetBackgroundChecksumEnabled(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  GameSession* session = SessionManager::Instance().GetActiveSession();
  if (!session) return 0;
  const bool on = lua_toboolean(L, 1) != 0;
  session->SetBackgroundCheck(on);
  if (DeterministicGateway* gateway = session->GetGateway())
    gateway->GetSyncManager().SetBackgroundEnabled(on);
  return 0;
}

int GetBackgroundChecksumEnabled(lua_State* L) {
  SyncManager* sync = ActiveSyncManager();
  if (!sync) return 0;
  lua_pushboolean(L, sync->GetBackgroundEnabled());
  return 1;
}

// Moves the local player to the next one, while the gateway allows it.
int CyclePlayer(lua_State*) {
  if (DeterministicGateway* gateway = ActiveGateway()) gateway->CyclePlayer();
  return 0;
}

}  // namespace

void BindSyncScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"debug", "SyncManager_SetChecksumEnabled", &SetChecksumEnabled},
      {"debug", "SyncManager_GetChecksumEnabled", &GetChecksumEnabled},
      {"debug", "SyncManager_SetBackgroundChecksumEnabled", &SetBackgroundChecksumEnabled},
      {"debug", "SyncManager_GetBackgroundChecksumEnabled", &GetBackgroundChecksumEnabled},
      {"game", "CyclePlayer", &CyclePlayer},
  };
  BindScriptFunctions("sync checks", kBindings);
}
