// The "leaderboard" library over the profile's leaderboard and "profile" loadBoard.
#include "rules/RulesScriptFunctions.h"

#include <lua.hpp>

#include "rules/GameLeaderboard.h"
#include "script/LuaHostServices.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"

namespace {

// Can be null, so the callers test it; LoadBoard alone asks for a board to be created.
GameLeaderboard* Board() { return SaveQueue::Get().GetLeaderboard(); }

// A bound function returns the number of results it leaves for Lua: here one, the 0.
int AnswerZero(lua_State* L) {
  lua_pushnumber(L, 0);
  return 1;
}

int LoadBoard(lua_State* L) {
  ScriptArgs a(L, "profile.loadBoard");
  int pageSize = 0;
  if (!a.CountIn(1, 3) || !a.IntAt(1, &pageSize)) return 0;
  // The comma drops what Fail returns, so the script gets no results. The test stands before
  // GetOrCreateLeaderboard, so a refused size creates no board.
  if (pageSize <= 0) return a.Fail("a page size of 0 rows or fewer"), 0;
  GameLeaderboard* board = SaveQueue::Get().GetOrCreateLeaderboard();
  board->LoadBoard(LuaGetBool(2, L), LuaGetBool(3, L), pageSize);
  return 0;
}

int GetNumRows(lua_State* L) {
  GameLeaderboard* board = Board();
  lua_pushnumber(L, board ? board->VisibleRowCount() : 0);
  return 1;
}

// Reads the one integer argument of a leaderboard function.
bool RowArg(const ScriptArgs& a, int* out) { return a.CountIn(1, 1) && a.IntAt(1, out); }

int LoadDetails(lua_State* L) {
  ScriptArgs a(L, "leaderboard.loadDetails");
  int row = 0;
  if (!RowArg(a, &row)) return 0;
  GameLeaderboard* board = Board();
  // Without a board, or with a status other than done, the script gets false; after a refused
  // argument it gets no result at all.
  lua_pushboolean(L, board && board->LoadDetails(row) == kBoardStatus_Done);
  return 1;
}

int AnyMoreRows(lua_State* L) {
  ScriptArgs a(L, "leaderboard.anyMoreRows");
  if (!a.CountIn(1, 1)) return 0;
  GameLeaderboard* board = Board();
  lua_pushboolean(L, board && board->AnyMoreRows(LuaGetBool(1, L)));
  return 1;
}

// The shared body of pageUp and pageDown: the member pointer picks the direction, and the function
// name goes to ScriptArgs so that each keeps its own.
int Page(lua_State* L, const char* function, int32_t (GameLeaderboard::*move)(int32_t)) {
  ScriptArgs a(L, function);
  int count = 0;
  if (!RowArg(a, &count)) return 0;
  GameLeaderboard* board = Board();
  lua_pushboolean(L, board && (board->*move)(count) == kBoardStatus_Done);
  return 1;
}

int PageUp(lua_State* L) { return Page(L, "leaderboard.pageUp", &GameLeaderboard::PageBack); }

int PageDown(lua_State* L) {
  return Page(L, "leaderboard.pageDown", &GameLeaderboard::PageForward);
}

int GetRankAt(lua_State* L) {
  ScriptArgs a(L, "leaderboard.getRankAt");
  int row = 0;
  if (!RowArg(a, &row)) return 0;
  GameLeaderboard* board = Board();
  const ProfileRecord* record = board ? board->RowOnPage(row) : nullptr;
  // Rank 0 stands for no board or no record at that row. The row goes to RowOnPage as the script
  // gave it, with no offset added.
  lua_pushnumber(L, record ? record->rank : 0);
  return 1;
}

int GetPlayerAt(lua_State* L) {
  ScriptArgs a(L, "leaderboard.getPlayerAt");
  int row = 0;
  if (!RowArg(a, &row)) return 0;
  GameLeaderboard* board = Board();
  // Two different answers for nothing: an empty string when there is no board, nil when the board
  // has no record for the row.
  if (!board) {
    lua_pushstring(L, "");
    return 1;
  }
  const ProfileRecord* record = board->RowOnPage(row);
  if (record) lua_pushstring(L, record->name.CStr());
  else lua_pushnil(L);
  return 1;
}

int GetRatingAt(lua_State* L) {
  ScriptArgs a(L, "leaderboard.getRatingAt");
  int row = 0;
  if (!RowArg(a, &row)) return 0;
  GameLeaderboard* board = Board();
  const ProfileRecord* record = board ? board->RowOnPage(row) : nullptr;
  // The board needs no test of its own here, because a record can only have come from one.
  lua_pushnumber(L, record ? board->GetRating(*record) : 0);
  return 1;
}

int ShowSystemCard(lua_State* L) {
  ScriptArgs a(L, "leaderboard.showSystemCard");
  if (!a.CountIn(1, 1)) return 0;
  (void)LuaGetFloat(L, 1);
  (void)online::IsUserLoggedOn();
  return 0;
}

int ResetBoard(lua_State*) {
  if (GameLeaderboard* board = Board()) board->Reset();
  return 0;
}

}  // namespace

void BindLeaderboardScriptFunctions() {
  // Static, so the table outlives this call. Each entry names its own library, which is how
  // loadBoard goes under "profile" among the leaderboard functions.
  static const ScriptBinding kBindings[] = {
      {"leaderboard", "getState", &AnswerZero},
      {"profile", "loadBoard", &LoadBoard},
      {"leaderboard", "getNumRows", &GetNumRows},
      {"leaderboard", "loadDetails", &LoadDetails},
      {"leaderboard", "anyMoreRows", &AnyMoreRows},
      {"leaderboard", "pageUp", &PageUp},
      {"leaderboard", "pageDown", &PageDown},
      {"leaderboard", "getRankAt", &GetRankAt},
      {"leaderboard", "getPlayerAt", &GetPlayerAt},
      {"leaderboard", "getRatingAt", &GetRatingAt},
      {"leaderboard", "showSystemCard", &ShowSystemCard},
      {"leaderboard", "resetLocal", &ResetBoard},
  };
  BindScriptFunctions("leaderboard functions", kBindings);
}
