// Any bytes as calls of the player's script functions: each call picks a
// function and up to ten arguments (nil, booleans, numbers made of the bytes,
// including infinities and NaN, strings, and the names of the hero and a prop).
// No call may fail the script or leave the hero unsound; the run must end and
// leak nothing.
#include <cstring>
#include <lua.hpp>

#include "PlayerRun.h"
#include "script/LuaScriptState.h"

namespace {

// Each row is a global Lua table and a function in it. A byte picks the row by remainder, so 25
// picks row 1, ResetPlayer. Adding or moving rows changes what a stored input calls.
const char* const kFunctions[][2] = {
    {"game", "TeleportPlayer"},
    {"game", "ResetPlayer"},
    {"game", "AddInteractionCandidate"},
    {"game", "RemoveInteractionCandidate"},
    {"game", "EnableAbility"},
    {"game", "DisableAbility"},
    {"game", "LearnAbility"},
    {"game", "UnlearnAbility"},
    {"game", "IsAbilityAllowed"},
    {"game", "IsAbilityLearned"},
    {"debug", "EnableDebugFlying"},
    {"debug", "IsDebugFlyingEnabled"},
    {"game", "EnableOrder"},
    {"game", "DisableOrder"},
    {"game", "LearnOrder"},
    {"game", "UnlearnOrder"},
    {"game", "DisplayZTargetVisuals"},
    {"game", "GetZTarget"},
    {"game", "StopPlayer"},
    {"game", "IsPlayerUnderControl"},
    {"game", "ClearPlayerZTargetCamSettingsOverride"},
    {"game", "SetPlayerZTargetCamSettingsOverride"},
    {"game", "InitLocalPlayerSurrender"},
    {"debug", "ToggleLocalPlayerInvulnerability"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = player_fuzz::Setup();
  (void)ready;
  CoControllerTrelPlayer* p = player_fuzz::MakeHero([](CoControllerTrelPlayer&) {});
  // Set explicitly so that the string arguments pushed below can name this entity; the prop is
  // named likewise.
  p->GetOwner()->SetName(Name("Hero"));
  Entity* prop = Entity::Create(Name("Prop"), SimulationManager::Instance().GetWorld(0));
  Domain::GetKnown(kKD_Debug)->AddEntity(prop);
  prop->AddComponent(new (kMem_Entity) CoTransform());
  prop->SetName(Name("Prop"));
  lua_State* L = LuaNewEngineState();
  LuaOpenMainStateLibraries(L);
  size_t at = 0;
  // Past the end it gives zeros, so a call begun on the last byte still completes; it then has no
  // arguments.
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  for (int call = 0; call < 64 && at < size; ++call) {
    const auto& f = kFunctions[next() % (sizeof kFunctions / sizeof kFunctions[0])];
    lua_getglobal(L, f[0]);
    if (!lua_istable(L, -1)) abort();
    lua_getfield(L, -1, f[1]);
    // Drops the table from beneath the function, leaving the function directly below its arguments
    // as lua_pcall expects.
    lua_remove(L, -2);
    // Gives 0 to 10 arguments, whatever number the function takes.
    const int count = next() % 11;
    for (int i = 0; i < count; ++i) {
      switch (next() % 8) {
        case 0:
          lua_pushnil(L);
          break;
        case 1:
          lua_pushboolean(L, next() & 1);
          break;
        case 2:
          lua_pushstring(L, "Hero");
          break;
        case 3:
          lua_pushstring(L, "Prop");
          break;
        case 4:
          lua_pushstring(L, "Camera/Explore.CamSt");
          break;
        case 5: {
          float v = 0.f;
          // A braced list is evaluated left to right, so the byte order is fixed. On a
          // little-endian machine 00 00 80 7F becomes positive infinity.
          uint8_t bytes[4] = {next(), next(), next(), next()};
          memcpy(&v, bytes, 4);
          lua_pushnumber(L, v);
          break;
        }
        case 6:
          // Whole multiples of 16 from -2048 to 2032, which gives ordinary finite values beside
          // the raw floats above.
          lua_pushnumber(L, double(int8_t(next())) * 16.0);
          break;
        default:
          // The largest value is 255 shifted by 23, 2139095040, which still fits a signed 32-bit
          // integer.
          lua_pushinteger(L, lua_Integer(next()) << (next() % 24));
          break;
      }
    }
    // Any Lua error counts as a failure, including one raised over a wrong argument type, so the
    // functions must tolerate bad arguments.
    if (lua_pcall(L, count, LUA_MULTRET, 0) != 0) abort();
    // LUA_MULTRET leaves however many results the function returned; clearing them keeps the stack
    // from growing over the calls.
    lua_settop(L, 0);
    // One step after each call lets its effects play out before the position is checked and the
    // next call is made.
    SimulationManager::Instance().GetWorld(0)->Step();
    // The controller is looked up again from its entity, and the position check is skipped when
    // none is found.
    if (CoControllerTrelPlayer* hero = GetTrelPlayer(p->GetOwner())) {
      const vec3 x = hero->GetOwner()->GetComponent<CoTransform>()->GetWorldPosition();
      if (!std::isfinite(x.x) || !std::isfinite(x.y) || !std::isfinite(x.z)) abort();
    }
  }
  lua_close(L);
  // This flag is static and outlives the hero, so a script call that turned it on would otherwise
  // carry over into the next input.
  CoControllerTrelPlayer::s_debugFlying = false;
  player_fuzz::TearDown();
  return 0;
}
