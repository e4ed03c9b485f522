// math.random in the main script state: world 0's generator inside a world-0
// tick, the presentation generator anywhere else; never the C library's.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "core/math/Random.h"
#include "script/LuaScriptState.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

lua_State* g_state = nullptr;
bool g_ran = false;

void RunDraws(SimWorld&, float) {
  g_ran = luaL_dostring(g_state, "a = math.random() b = math.random(6) c = math.random(3, 4)") == 0;
}

TEST(ScriptRandomTest, DrawsComeFromWorldZeroInItsTickAndFromPresentationElsewhere) {
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  sim.CreateWorlds();
  g_state = LuaNewEngineState();
  LuaOpenMainStateLibraries(g_state);
  Random& world0 = sim.GetWorld(0)->GetRandom();
  Random& presentation = Random::Presentation();

  // Outside a tick: the presentation generator moves, world 0's does not.
  const uint32_t worldNext = world0.PeekUInt32();
  Random expected = presentation;
  ASSERT_EQ(luaL_dostring(g_state, "x = math.random(1, 100)"), 0);
  expected.NextUInt32();
  EXPECT_EQ(presentation.PeekUInt32(), expected.PeekUInt32());
  EXPECT_EQ(world0.PeekUInt32(), worldNext);

  // In world 0's tick: three draws of world 0's, none of presentation's.
  Random world0Expected = world0;
  const uint32_t presentationNext = presentation.PeekUInt32();
  SimServices services;
  services.cutscenes = &RunDraws;
  SimServices::Set(services);
  sim.GetWorld(0)->Step();
  sim.GetWorld(2)->Step();  // world 2's tick runs no cutscenes
  SimServices::Set(SimServices{});
  EXPECT_TRUE(g_ran);
  for (int i = 0; i < 3; ++i) world0Expected.NextUInt32();
  EXPECT_EQ(world0.PeekUInt32(), world0Expected.PeekUInt32());
  EXPECT_EQ(presentation.PeekUInt32(), presentationNext);
  lua_getglobal(g_state, "b");
  const double b = lua_tonumber(g_state, -1);
  EXPECT_TRUE(b >= 1 && b <= 6 && b == double(int(b))) << b;
  lua_getglobal(g_state, "c");
  const double c = lua_tonumber(g_state, -1);
  EXPECT_TRUE(c == 3 || c == 4) << c;
  lua_pop(g_state, 2);
  // An empty interval is a script error, not a draw.
  EXPECT_NE(luaL_dostring(g_state, "math.random(5, 4)"), 0);

  lua_close(g_state);
  g_state = nullptr;
  sim.Shutdown();
}

}  // namespace
