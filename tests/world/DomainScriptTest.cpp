/*
 * Checks what Lua code can do to a Domain through its Destroy method. Each test exposes a domain
 * as a Lua global, runs a snippet against it and then inspects the domain and the deletion list
 * from C++. The fixture gives each test its own Lua state on top of the world.
 */
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "WorldTestClasses.h"
#include "core/MemoryManager.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "support/LogCapture.h"
#include "world/Domain.h"

namespace {

class DomainScriptTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
    SetScriptResourceReader(&ServeObjectGlue);
    // If this fails, the test body is skipped but TearDown still runs.
    ASSERT_TRUE(RTTIObjectGlue::Init(L));
  }
  void TearDown() override {
    // The glue shuts down while the Lua state it was started on is still open.
    RTTIObjectGlue::Shutdown();
    lua_close(L);
    SetScriptResourceReader(nullptr);
    WorldTest::TearDown();
  }
  void Expose(const char* name, RTTIObject* object) {
    RTTIObjectGlue::PushToScript(object, L);
    lua_setglobal(L, name);
  }
  void Run(const char* code) {
    // A Lua error becomes a non-fatal failure, so the checks after the snippet still run.
    if (luaL_dostring(L, code) != 0) ADD_FAILURE() << lua_tostring(L, -1) << "\n in: " << code;
  }
  lua_State* L = nullptr;
};

TEST_F(DomainScriptTest, DestroyTwiceListsTheDomainOnce) {
  Domain* domain = new (kMem_Entity) Domain(Name("ScriptMade"));
  Expose("d", domain);
  // destroy is a global on purpose: the later snippet calls it once the domain is deleted. The
  // surplus arguments are ignored.
  Run("destroy = d.Destroy; d:Destroy(); destroy(d, 1, 2, 3)");
  EXPECT_TRUE(domain->IsDestroyed());
  EXPECT_EQ(Domain::DeletedCount(), 1u);
  EXPECT_EQ(Domain::Find(Name("ScriptMade")), nullptr);
  EXPECT_TRUE(Domain::CleanupDeletedDomains());
  // The table outlives the domain and no longer reaches it.
  Run("destroy(d)");
  EXPECT_EQ(Domain::DeletedCount(), 0u);
}

TEST_F(DomainScriptTest, AStandardDomainRefusesDestroy) {
  Expose("player", Domain::GetKnown(kKD_Player));
  LogCapture log;
  Run("player:Destroy()");
  EXPECT_FALSE(Domain::GetKnown(kKD_Player)->IsDestroyed());
  EXPECT_EQ(Domain::DeletedCount(), 0u);
  EXPECT_TRUE(log.Contains("belongs to its owner"));
}

TEST_F(DomainScriptTest, DestroyWithoutADomainDoesNothing) {
  Domain* domain = new (kMem_Entity) Domain(Name("Bystander"));
  Expose("d", domain);
  // No argument, a plain table and a number all lack a domain. Run reports Lua errors, so this
  // also shows that none is raised.
  Run("local destroy = d.Destroy; destroy(); destroy({}); destroy(42)");
  EXPECT_FALSE(domain->IsDestroyed());
  // Nothing queued the domain, so the test still owns it.
  delete domain;
}

}  // namespace
