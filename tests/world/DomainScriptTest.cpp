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

// Serves the project's object glue script from the source tree.
bool ServeGlue(const char* path, char** bytes, size_t* size) {
  const char* source = getenv("TALVEK_SOURCE_DIR");
  if (!source || strcmp(path, RTTIObjectGlue::kScriptPath) != 0) return false;
  std::ifstream file(std::string(source) + "/data/" + path, std::ios::binary);
  if (!file) return false;
  std::ostringstream all;
  all << file.rdbuf();
  const std::string text = all.str();
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(text.size() + 1, 16, kMem_Lua));
  memcpy(*bytes, text.c_str(), text.size() + 1);
  *size = text.size();
  return true;
}

class DomainScriptTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
    SetScriptResourceReader(&ServeGlue);
    ASSERT_TRUE(RTTIObjectGlue::Init(L));
  }
  void TearDown() override {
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
    if (luaL_dostring(L, code) != 0) ADD_FAILURE() << lua_tostring(L, -1) << "\n in: " << code;
  }
  lua_State* L = nullptr;
};

TEST_F(DomainScriptTest, DestroyTwiceListsTheDomainOnce) {
  Domain* domain = new (kMem_Entity) Domain(Name("ScriptMade"));
  Expose("d", domain);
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
  Run("local destroy = d.Destroy; destroy(); destroy({}); destroy(42)");
  EXPECT_FALSE(domain->IsDestroyed());
  delete domain;
}

}  // namespace
