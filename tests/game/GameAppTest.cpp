/*
 * Tests how a TrelApp starts and shuts down its scripts and its resource system. The script tests
 * install ServeScripts as the process-wide script reader, which hands out the text in g_boot as
 * the boot script, and question the app's Lua state through Eval. The resource tests work on real
 * files in a temporary folder, which they make both the read root and the working folder. Reader,
 * switches, root and folder outlive a test, so each is put back at the end.
 */
#include "game/GameApp.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/MemoryManager.h"
#include "gfx/ResourceServices.h"
#include "platform/Time.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsPackImage.h"
#include "resources/RsRef.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_HdInstall.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_Mount.h"
#include "resources/Rs_System.h"
#include "script/LuaHostServices.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/EntityGlue.h"
#include "script/RTTIObjectGlue.h"
#include "support/LogCapture.h"

namespace {

// The reader is a plain function without a user argument, so the tests pass it the boot text
// through these globals.
std::string g_boot;
bool g_bootPresent = true;

// Copies the text with its terminator into a new kMem_Lua block, while the reported size leaves
// the terminator out. The block is not freed here; it goes to the caller.
bool Serve(const std::string& text, char** bytes, size_t* size) {
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(text.size() + 1, 16, kMem_Lua));
  memcpy(*bytes, text.c_str(), text.size() + 1);
  *size = text.size();
  return true;
}

// The boot script under test, and the real object and entity glues from the data folder.
bool ServeScripts(const char* path, char** bytes, size_t* size) {
  // When the boot script is to be missing, Serve is not reached and the caller's pointer and size
  // stay untouched.
  if (strcmp(path, GameApp::kBootScript) == 0) return g_bootPresent && Serve(g_boot, bytes, size);
  const char* source = getenv("TALVEK_SOURCE_DIR");
  const bool glue =
      strcmp(path, RTTIObjectGlue::kScriptPath) == 0 || strcmp(path, EntityGlue::kScriptPath) == 0;
  // Without TALVEK_SOURCE_DIR the glue scripts count as missing, so a test that calls StartScripts
  // needs it set.
  if (!glue || !source) return false;
  std::ifstream file(std::string(source) + "/data/" + path, std::ios::binary);
  std::ostringstream all;
  all << file.rdbuf();
  // The stream tests false if the file could not be opened, so an absent script is reported as
  // missing and not as an empty one.
  return file && Serve(all.str(), bytes, size);
}

// The empty overrides leave a test with only those parts of TrelApp that it calls itself.
class ScriptedApp : public TrelApp {
 public:
  bool Init() override { return true; }
  void Shutdown() override {}
  void Tick(float) override {}
};

class GameAppScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScriptResourceReader(&ServeScripts);
    g_bootPresent = true;
  }
  void TearDown() override { SetScriptResourceReader(nullptr); }

  // Runs the code and returns the truth value of its last result, so the code must return
  // something. A Lua error is recorded as a test failure and gives false. The stack is emptied on
  // each path, so calls do not affect one another.
  bool Eval(ScriptedApp& app, const char* code) {
    lua_State* L = app.LuaState();
    if (luaL_dostring(L, code) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_settop(L, 0);
      return false;
    }
    const bool result = lua_toboolean(L, -1);
    lua_settop(L, 0);
    return result;
  }
};

TEST_F(GameAppScripts, BootScriptFailuresAreReportedAndStartUpGoesOn) {
  struct Case {
    const char* what;
    bool present;
    const char* boot;
    const char* logged;  // null: runs without a line
  } cases[] = {
      {"runs", true, "booted = true", nullptr},
      {"byte-order mark", true,
       "\xEF\xBB\xBF"
       "booted = true",
       nullptr},
      {"missing", false, "", "cannot load Data/Config/boot.lua: cannot bind"},
      {"does not compile", true, "booted = true\nx = = 1", "Data/Config/boot.lua:2:"},
      {"raises", true, "booted = true\n\nerror('no boot')", "Data/Config/boot.lua:3: no boot"},
      {"raises a table", true, "error({})", "boot script failed"},
  };
  // Each case has its own app and so its own Lua state; "booted" set by one case cannot make a
  // later one pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_bootPresent = c.present;
    g_boot = c.boot;
    LogCapture capture;
    ScriptedApp app;
    app.InitLua();
    ASSERT_NE(app.LuaState(), nullptr);
    // Holds for the failing cases too: no error message may be left on the stack.
    EXPECT_EQ(lua_gettop(app.LuaState()), 0);
    int luaLines = 0;
    // Adds 1 for each line on the Lua channel and 0 for others, so unrelated output does not
    // disturb the count.
    for (const LogCapture::Line& line : capture.Lines()) luaLines += line.channel == kLogCh_Lua;
    if (c.logged) {
      // One failure gives one line. An error value that is a table has no text to show, which is
      // why that case expects a general message.
      EXPECT_EQ(luaLines, 1);
      EXPECT_TRUE(capture.Contains(c.logged));
    } else {
      EXPECT_EQ(luaLines, 0);
      EXPECT_TRUE(Eval(app, "return booted == true"));
    }
    // The state is usable either way.
    EXPECT_TRUE(Eval(app,
                     "return type(game) == 'table' and type(seed) == 'table'"
                     " and type(video.PlayVideo) == 'function'"));
  }
}

TEST_F(GameAppScripts, BootSeesTheLibrariesAndTheDebugTextConstants) {
  // The result goes into a global so that it can be read after the boot script has ended. The
  // script also checks that frontend does not exist yet; StartScripts adds it, InitLua does not.
  g_boot = R"(
    seen = type(app.GetCodeBuildVersion) == "function" and type(Trace) == "function"
      and rtti.GetEnumAsNumber ~= nil and type(kDEBUGTEXT_None) == "userdata"
      and frontend == nil
  )";
  ScriptedApp app;
  app.InitLua();
  EXPECT_TRUE(Eval(app, "return seen"));
  lua_State* L = app.LuaState();
  struct Case {
    const char* name;
    intptr_t value;
  } cases[] = {{"kDEBUGTEXT_None", 0},
               {"kDEBUGTEXT_PlayerPosition", 6},
               {"kDEBUGTEXT_Flash", 13},
               {"kDEBUGTEXT_RsrcPoolFragmentation", 19}};
  for (const Case& c : cases) {
    lua_getglobal(L, c.name);
    // The constants are numbers carried in the pointer itself. kDEBUGTEXT_None is therefore a null
    // pointer, yet still light userdata and not nil.
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA) << c.name;
    EXPECT_EQ(LuaGetPointer(-1, L), c.value) << c.name;
    lua_pop(L, 1);
  }
}

TEST_F(GameAppScripts, StartUpAddsTheGlueAndTheFrontEndAndShutdownClosesAll) {
  g_boot = "";
  ScriptedApp app;
  LogCapture capture;
  ASSERT_TRUE(app.StartScripts());
  EXPECT_TRUE(RTTIObjectGlue::IsReady());
  EXPECT_EQ(RTTIObjectGlue::State(), app.LuaState());
  // -2 is Lua's LUA_NOREF, the value for no reference; after the shutdown below it is back.
  EXPECT_NE(EntityGlue::TableRef(), -2);
  EXPECT_TRUE(Eval(app, "return type(frontend.IsPC) == 'function'"));
  EXPECT_FALSE(capture.Contains("ERROR"));
  app.ShutdownScripts();
  EXPECT_EQ(app.LuaState(), nullptr);
  EXPECT_FALSE(RTTIObjectGlue::IsReady());
  EXPECT_EQ(EntityGlue::TableRef(), -2);
  app.ShutdownScripts();  // twice is harmless
}

// The resource system starts from the configuration files (packs mounted only
// when they say so), later starts change nothing, each frame's service hands out
// finished reads, and shutdown takes it all away.
TEST(GameAppResources, StartFromTheConfigurationServeEachFrameShutDown) {
  RegisterBlobType();
  const struct {
    const char* what;
    const char* config;  // null: no configuration file
    bool mounted;
    bool installAsked;  // the skipped install is then reported, once
  } cases[] = {
      {"packs on", "UsePackfiles = true\nUseElevatorIo = true", true, false},
      {"packs off", "UsePackfiles = false", false, false},
      {"no configuration", nullptr, false, false},
      {"install asked for", "UseInstall = true", false, true},
      {"install in demo mode", "UseInstall = true\ndemoMode = true", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    File::SetReadRoot(dir.Path().c_str());
    // The pack is written for every case, so a mount count of 0 comes from the configuration and
    // not from a missing file.
    WriteRsPack(dir, "Win/Packs/Game.~p",
                {{"ui/title", BlobDescriptor(), "hello"}, {"ui/end", BlobDescriptor(), "bye"}});
    if (c.config) dir.Write("Data/Config/Default.cfg", c.config);
    // Configuration files are found from the working folder when no root is set.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // Taken before StartResources, which changes the switches from the configuration.
    const Rs_Switches saved = Rs_GetSwitches();
    ScriptedApp app;
    LogCapture log;
    app.StartResources();
    ASSERT_TRUE(Rs_IsResourceSystemInitialized());
    // The install is planned when asked for and always skipped: every file is
    // read from its own place from the start.
    ASSERT_NE(Rs_HdInstall::Get(), nullptr);
    EXPECT_EQ(Rs_HdInstall::Get()->GetState(), Rs_HdInstall::kState_Skipped);
    EXPECT_TRUE(Rs_HdInstall::Get()->IsFinished());
    // Demo mode outweighs UseInstall: the last case asks for the install but expects no line.
    EXPECT_EQ(log.Count("Install skipped"), c.installAsked ? 1 : 0);
    // The graphics code reaches this resource system, not the do-nothing seam.
    EXPECT_EQ(GetGfxResourceServices().unloadTypes, ResourceSystemGfxServices().unloadTypes);
    EXPECT_EQ(GetGfxResourceServices().flushBucket, ResourceSystemGfxServices().flushBucket);
    EXPECT_EQ(GetGfxResourceServices().setConstructingThread,
              ResourceSystemGfxServices().setConstructingThread);
    Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->GetMountedFileCount(), c.mounted ? 1u : 0u);
    EXPECT_EQ(Rs_GetSwitches().usePackfiles, c.mounted);
    // The second start must keep the same manager, mount no pack twice and log nothing more.
    app.StartResources();
    EXPECT_EQ(log.Count("Install skipped"), c.installAsked ? 1 : 0);
    EXPECT_EQ(Rs_InstanceMgr::Get(), mgr);
    EXPECT_EQ(mgr->GetMountedFileCount(), c.mounted ? 1u : 0u);

    const uint64_t frame = mgr->GetFrame();
    app.ServeResources();
    EXPECT_EQ(mgr->GetFrame(), frame + 1);
    if (c.mounted) {
      RsHandle h;
      rs_ref::FromName(&h, "ui/title", BlobDescriptor());
      ASSERT_TRUE(RsHandleIsValid(h));
      rs_ref::Request(h, BlobDescriptor(), 1);
      // Finished reads are handed out only by ServeResources, so sleeping alone would never see
      // the blob loaded. The bound of 5000 rounds of at least 1 ms turns a lost read into a
      // failure at the null check below instead of a hang.
      for (int i = 0; i < 5000 && !rs_ref::IsLoaded(h); ++i) {
        app.ServeResources();
        platform::time::SleepMs(1);
      }
      const auto* blob = static_cast<const Blob*>(rs_ref::Loaded(h));
      ASSERT_NE(blob, nullptr);
      // The string is built with the blob's size, as the data need not end in a zero.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->data), blob->size), "hello");
    }
    app.ShutdownResources();
    EXPECT_FALSE(Rs_IsResourceSystemInitialized());
    EXPECT_EQ(Rs_InstanceMgr::Get(), nullptr);
    app.ShutdownResources();  // twice is harmless
    Rs_SetSwitches(saved);
    File::SetReadRoot("");
    ASSERT_EQ(chdir(cwd), 0);
  }
}

// The scripts the boot script names are in memory before it runs: the preload
// clump holds boot.lua, input.lua and every script boot.lua names, however it
// spells them; a script is then read from the clump's blob through the resource
// system, and goes when the clump lets it go.
TEST(GameAppResources, ThePreloadClumpHoldsWhatTheBootScriptNames) {
  RegisterBlobType();
  // No resource system runs yet, so there is nothing to build a clump from.
  EXPECT_EQ(CreateScriptPreloadClump(GameApp::kBootScript, "Data/Config/input.lua"), nullptr);
  TempDir dir;
  File::SetReadRoot(dir.Path().c_str());
  // After C++ and Lua have each undone their escapes, the first path has single backslashes. The
  // second is only a string in a variable, and its file does not exist.
  dir.Write("Data/Config/boot.lua",
            "local x = loadfile('Data\\\\Script\\\\X.lua')\n"
            "local m = \"Data/Script/Missing.lua\"\n");
  dir.Write("Data/Config/input.lua", "-- no bindings\n");
  dir.Write("Data/Script/X.lua", "return 42\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  const Rs_Switches saved = Rs_GetSwitches();
  {
    ScriptedApp app;
    app.StartResources();
    ASSERT_NE(Rs_InstanceMgr::Get(), nullptr);
    RsHandle x = kRsNullHandle;
    rs_ref::FromName(&x, "Data/Script/X.lua", BlobDescriptor());
    ASSERT_TRUE(RsHandleIsValid(x));

    Rs_ClumpRef* clump = CreateScriptPreloadClump(GameApp::kBootScript, "Data/Config/input.lua");
    ASSERT_NE(clump, nullptr);
    EXPECT_STREQ(clump->GetName(), "LuaScripts");
    EXPECT_EQ(clump->GetRefCount(), 1);
    // The missing script adds nothing.
    EXPECT_EQ(clump->GetMemberCount(), 3u);
    EXPECT_TRUE(clump->Contains(x));
    clump->LoadNow();
    EXPECT_TRUE(rs_ref::IsLoaded(x));

    SetScriptResourceReader(&ReadScriptBlob);
    // A bare state apart from the app's, so only the reader set above links it to the resource
    // system.
    lua_State* L = luaL_newstate();
    // The backslash spelling must lead to the same blob as the handle x, which was bound with
    // forward slashes.
    ASSERT_EQ(LuaLoadResourceChunk("Data\\Script\\X.lua", L), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, 0);
    EXPECT_TRUE(rs_ref::IsLoaded(x));  // the clump still holds it
    EXPECT_NE(LuaLoadResourceChunk("Data/Script/Missing.lua", L), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "cannot load Data/Script/Missing.lua: cannot bind");
    lua_settop(L, 0);

    // Gives up the only reference, so the script is unloaded at once.
    delete clump;
    EXPECT_FALSE(rs_ref::IsLoaded(x));
    // Read once more without the clump: loaded for the read, then let go.
    ASSERT_EQ(LuaLoadResourceChunk("Data/Script/X.lua", L), 0);
    // The compiled chunk is on the Lua stack by now and no longer needs the blob.
    EXPECT_FALSE(rs_ref::IsLoaded(x));
    lua_close(L);
    SetScriptResourceReader(nullptr);
    app.ShutdownResources();
  }
  Rs_SetSwitches(saved);
  File::SetReadRoot("");
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
