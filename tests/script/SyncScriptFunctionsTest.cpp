/*
 * Checks the debug library's SyncManager functions against a real session and gateway. The fixture
 * builds a two-peer net session and a game session on endpoint 0, but leaves adding the session to
 * the SessionManager and creating the gateway to each test. This lets the tests cover no session,
 * a session without a gateway, and both together. Scripts run through Eval, and their effect is
 * read back from the gateway's SyncManager or the session.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "core/math/Random.h"
#include "net/NetSession.h"
#include "script/ScriptCatalogue.h"
#include "ui/SystemDialogQueue.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/sync/DeterministicGateway.h"

namespace {

class SyncScriptFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bare state has no libraries, so chunks should count on debug alone and hand values to Eval
    // instead of calling assert.
    L = luaL_newstate();
    ASSERT_TRUE(OpenScriptLibrary(L, "debug"));
    NetSessionSetup setup;
    setup.sessionId = 3;
    setup.peerCount = 2;
    m_net = NetSession::Create(setup);
    m_session = new GameSession(nullptr, &m_net->GetEndpoint(0));
  }
  void TearDown() override {
    lua_close(L);
    // The manager must forget the session before it is deleted. The gateway then goes before the
    // session it was built on, and the session before the net whose endpoint it holds. Without
    // AddGateway the gateway is null and its delete does nothing.
    SessionManager::Instance().RemoveSession(m_session);
    delete m_gateway;
    delete m_session;
    delete m_net;
  }
  void AddGateway() {
    m_gateway = new DeterministicGateway(*m_session, {&m_world, &m_second, &m_dialogs}, 2);
  }
  // The chunk's results as text: "nil" for none, else the values joined by spaces.
  std::string Eval(const char* chunk) {
    // Values already on the stack stay out of the result, and the stack returns to this height at
    // the end.
    const int top = lua_gettop(L);
    EXPECT_EQ(luaL_loadstring(L, chunk), 0);
    EXPECT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0) << lua_tostring(L, -1);
    std::string out;
    // Values are written by truthiness: the number 0 reads "true" and a returned nil reads
    // "false". Only a chunk with no results reads "nil".
    for (int i = top + 1; i <= lua_gettop(L); ++i)
      out += std::string(out.empty() ? "" : " ") + (lua_toboolean(L, i) ? "true" : "false");
    lua_settop(L, top);
    return out.empty() ? "nil" : out;
  }
  lua_State* L = nullptr;
  NetSession* m_net = nullptr;
  GameSession* m_session = nullptr;
  DeterministicGateway* m_gateway = nullptr;
  SimWorld m_world{WORLD_Game};
  Random m_second;
  SystemDialogQueue m_dialogs;
};

TEST_F(SyncScriptFunctions, WithoutASessionOrGatewayGettersAnswerNothingAndSettersDoNothing) {
  // A placeholder might also answer nothing, so the functions are first shown to be real ones.
  for (const char* name :
       {"SyncManager_SetChecksumEnabled", "SyncManager_GetChecksumEnabled",
        "SyncManager_SetBackgroundChecksumEnabled", "SyncManager_GetBackgroundChecksumEnabled"})
    EXPECT_FALSE(IsScriptPlaceholder("debug", name)) << name;
  EXPECT_EQ(Eval("debug.SyncManager_SetChecksumEnabled(true)"
                 " return debug.SyncManager_GetChecksumEnabled()"),
            "nil");
  // From here a session is active but has no gateway, and the getters must still answer nothing.
  SessionManager::Instance().AddSession(m_session);
  EXPECT_EQ(Eval("return debug.SyncManager_GetBackgroundChecksumEnabled()"), "nil");
  // The session keeps its own record of the background check.
  Eval("debug.SyncManager_SetBackgroundChecksumEnabled(1)");
  EXPECT_TRUE(m_session->GetBackgroundCheck());
}

TEST_F(SyncScriptFunctions, TheSwitchesReachTheActiveSessionsManager) {
  SessionManager::Instance().AddSession(m_session);
  AddGateway();
  SyncManager& sync = m_gateway->GetSyncManager();
  EXPECT_EQ(Eval("return debug.SyncManager_GetChecksumEnabled(), "
                 "debug.SyncManager_GetBackgroundChecksumEnabled()"),
            "false false");
  Eval(
      "debug.SyncManager_SetChecksumEnabled('yes') "
      "debug.SyncManager_SetBackgroundChecksumEnabled(true)");
  EXPECT_TRUE(sync.GetChecksumEnabled());
  EXPECT_TRUE(sync.GetBackgroundEnabled());
  EXPECT_TRUE(m_session->GetBackgroundCheck());
  // A wrong argument count changes nothing; nil and false are false.
  Eval("debug.SyncManager_SetChecksumEnabled() debug.SyncManager_SetChecksumEnabled(false, 1)");
  // The second call passed false along with an extra argument, so the check would be off now if
  // that call had counted.
  EXPECT_TRUE(sync.GetChecksumEnabled());
  Eval(
      "debug.SyncManager_SetChecksumEnabled(nil) "
      "debug.SyncManager_SetBackgroundChecksumEnabled(false)");
  // Unlike the setters, the getter still answers when given extra arguments.
  EXPECT_EQ(Eval("return debug.SyncManager_GetChecksumEnabled(1, 2), "
                 "debug.SyncManager_GetBackgroundChecksumEnabled()"),
            "false false");
}

TEST_F(SyncScriptFunctions, ASwitchAllowsOneMoreComparison) {
  SessionManager::Instance().AddSession(m_session);
  AddGateway();
  SyncManager& sync = m_gateway->GetSyncManager();
  Eval("debug.SyncManager_SetChecksumEnabled(true)");
  Array<uint32_t> words(kMem_Temp1);
  words.Add(1);
  sync.ComputeWorldChecksums(words);
  // Both peers store the same words, so the comparison happens and succeeds.
  sync.StoreChecksum(0, words.Data(), words.Count());
  sync.StoreChecksum(1, words.Data(), words.Count());
  EXPECT_TRUE(sync.IsInSync());
  EXPECT_TRUE(sync.IsCompared());
  Eval("debug.SyncManager_SetChecksumEnabled(true)");  // no change, no new comparison
  EXPECT_TRUE(sync.IsCompared());
  // Off and on again is a real change: it discards the finished comparison, and the in-sync answer
  // goes with it.
  Eval("debug.SyncManager_SetChecksumEnabled(false) debug.SyncManager_SetChecksumEnabled(true)");
  EXPECT_FALSE(sync.IsCompared());
  EXPECT_FALSE(sync.IsInSync());
}

}  // namespace
