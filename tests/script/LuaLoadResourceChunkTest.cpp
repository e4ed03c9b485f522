/*
 * Loads Lua chunks through LuaLoadResourceChunk, first from real files in a temporary tree and
 * then through an installed reader. A load leaves one value on the stack, the compiled function or
 * an error message, and the tests run the function to check its result.
 */
#include "script/LuaLoadResourceChunk.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <string>

#include "core/MemoryManager.h"
#include "support/TempTree.h"

namespace {

// The destructor closes the state even when a failed ASSERT leaves the test early.
struct ChunkLuaState {
  lua_State* L = luaL_newstate();
  ~ChunkLuaState() { lua_close(L); }
};

bool ServeChunkGlue(const char* path, char** bytes, size_t* size) {
  if (strcmp(path, "Data/Script/Utils/RTTIObjectGlue.lua") != 0) return false;
  const char text[] = "return 11";
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(sizeof text, 16, kMem_Lua));
  // sizeof counts the terminator, so it is copied too, while the reported size leaves it out.
  memcpy(*bytes, text, sizeof text);
  *size = sizeof text - 1;
  return true;
}

// This test installs no reader, so the paths lead to files on disk. A syntax error names the file
// and line; an absent file gives the "cannot bind" message.
TEST(LuaLoadResourceChunk, LoadsKnownChunksAndRefusesOthers) {
  TempTree tree("chunk");
  const std::string good = tree.Write("Good.lua", "return 1 + 2");
  const std::string broken = tree.Write("Broken.lua", "return +");
  const std::string unknown = tree.Root() + "/Absent.lua";
  struct Case {
    std::string path;
    bool loads;
    std::string message;  // fragment of the pushed error
  } cases[] = {
      {good, true, ""},
      {broken, false, "Broken.lua:1:"},
      {unknown, false, "cannot load " + unknown + ": cannot bind"},
  };
  for (const Case& c : cases) {
    // A new state per case keeps the height check at exactly one value.
    ChunkLuaState s;
    const int status = LuaLoadResourceChunk(c.path.c_str(), s.L);
    ASSERT_EQ(lua_gettop(s.L), 1) << c.path;
    if (c.loads) {
      EXPECT_EQ(status, 0);
      ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0);
      EXPECT_EQ(lua_tonumber(s.L, -1), 3.0);
    } else {
      EXPECT_NE(status, 0) << c.path;
      const std::string message = lua_tostring(s.L, -1);
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(LuaLoadResourceChunk, InstalledReaderDecidesWhatIsFound) {
  SetScriptResourceReader(&ServeChunkGlue);
  ChunkLuaState s;
  EXPECT_EQ(LuaLoadResourceChunk("Data/Script/Utils/RTTIObjectGlue.lua", s.L), 0);
  ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(s.L, -1), 11.0);
  lua_pop(s.L, 1);
  EXPECT_NE(LuaLoadResourceChunk("Data/Other.lua", s.L), 0);
  EXPECT_STREQ(lua_tostring(s.L, -1), "cannot load Data/Other.lua: cannot bind");
  // The reader outlives this state, so it is removed for later tests.
  SetScriptResourceReader(nullptr);
}

}  // namespace
