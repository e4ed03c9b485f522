// The "game" and "debug" script functions that steer the player hero: teleport
// and reset, the ability and order gates, the use button's candidates, the
// target lock's few script calls and two debug aids. A call with the wrong
// count or types does nothing.
#include "player/control/PlayerScriptFunctions.h"

#include <cmath>

#include <lua.hpp>

#include "combat/CoDamageable.h"
#include "core/Log.h"
#include "core/math/Quat.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "reflect/RTTIPrototype.h"
#include "script/AttributeBridge.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/Prototype.h"
#include "world/SessionRules.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

using P = CoControllerTrelPlayer;

// The abilities that disabling and unlearning leave alone.
constexpr uint32_t kKeptAbilities[] = {5, 6, 0x401, 0x801, 0x400002, 0x400003};

// Compares whole values, not bits: 0x401 matches, 0x400 alone does not.
bool IsKept(uint32_t ability) {
  for (uint32_t kept : kKeptAbilities)
    if (ability == kept) return true;
  return false;
}

P* PlayerArg(lua_State* L, int index) { return GetTrelPlayer(LuaGetEntity(L, index)); }

// Accepts only real Lua numbers, so a string such as "5" is refused, as are NaN and infinity. On
// refusal *out is left as it was.
bool IntegerArg(lua_State* L, int index, uint32_t* out) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const double v = lua_tonumber(L, index);
  if (!std::isfinite(v)) return false;
  // Taken as a 32-bit integer: the whole part, wrapped, so no value is out of range.
  double wrapped = std::fmod(std::trunc(v), 4294967296.0);
  // fmod keeps the sign of its input, so negatives are shifted up before the cast, which would be
  // undefined for them. For example, -1 becomes 4294967295, and 4294967297.5 becomes 1.
  if (wrapped < 0.0) wrapped += 4294967296.0;
  *out = uint32_t(wrapped);
  return true;
}

}  // namespace

// With a session that has rules, only its listed players are visited, even if that list yields
// none. The game world is searched only when there are no such rules. The visitor runs during the
// call, so user need only live that long.
void ForEachTrelPlayer(void (*visit)(CoControllerTrelPlayer* player, void* user), void* user) {
  if (GameSession* session = SessionManager::Instance().GetActiveSession())
    if (SessionRules* rules = session->GetRules()) {
      for (EntityRef& ref : rules->GetPlayers())
        if (P* p = GetTrelPlayer(ref.Get())) visit(p, user);
      return;
    }
  // No game: the players of the game world, in its own order.
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  if (!world) return;
  Array<Component*> controllers(kMem_Temp1);
  SimWorld::CollectComponents(controllers, *world, CachedTypeOf<CoControllerTrelPlayer>());
  for (Component* c : controllers) visit(static_cast<P*>(c), user);
}

namespace {

template <class F>
void AllPlayers(F&& f) {
  // A lambda with captures cannot become a plain function pointer, so a captureless one is passed
  // and f travels through user by address. That works because every visit ends before this
  // function returns.
  ForEachTrelPlayer([](P* p, void* user) { (*static_cast<F*>(user))(p); }, &f);
}

// game.TeleportPlayer(entity, frame, x, y, z, rx, ry, rz, fade)
int TeleportPlayer(lua_State* L) {
  const int n = lua_gettop(L);
  // The player and the frame must be passed, though the frame may be nil. Everything after them is
  // optional.
  if (n < 2 || n > 9) return 0;
  P* p = PlayerArg(L, 1);
  if (!p) return 0;
  // A missing or nil argument gives the fallback, while a wrong type or an unusable number sets
  // bad. Errors are gathered this way so that one warning covers them all and nothing is moved.
  // The limit of 3.0e38 lies below the largest float, so the conversion stays finite.
  auto number = [&](int index, float fallback, bool* bad) {
    if (index > n || lua_isnil(L, index)) return fallback;
    if (lua_type(L, index) != LUA_TNUMBER) return (*bad = true), fallback;
    const double v = lua_tonumber(L, index);
    if (!std::isfinite(v) || std::fabs(v) > 3.0e38) return (*bad = true), fallback;
    return float(v);
  };
  bool bad = false;
  vec3 position{0.f, 0.f, 0.f};
  // A nil x drops the whole position, and y and z are then not even checked. The angles below
  // follow the same rule through rx.
  if (n >= 3 && !lua_isnil(L, 3))
    position = {number(3, 0.f, &bad), number(4, 0.f, &bad), number(5, 0.f, &bad)};
  Euler angles{0.f, 0.f, 0.f};
  if (n >= 6 && !lua_isnil(L, 6))
    angles = {number(6, 0.f, &bad), number(7, 0.f, &bad), number(8, 0.f, &bad)};
  float fade = number(9, -1.f, &bad);
  if (bad) {
    LOG_WARN(kLogCh_Lua, "TeleportPlayer: a position, angle or fade time is not a finite number");
    return 0;
  }
  quat rotation;
  quat::FromEuler(angles, rotation);
  Entity* frame = n >= 2 ? LuaGetEntity(L, 2) : nullptr;
  // With a frame, position and angles are relative to it: the offset is turned by the frame's
  // rotation, then added to its origin. An unrotated frame at (10, 0, 0) and offset (1, 2, 3) give
  // (11, 2, 3). Without a frame or its transform the values are used as world values.
  if (auto* t = frame ? frame->GetComponent<CoTransform>() : nullptr) {
    const quat frameRotation = t->GetWorldRotation();
    quat combined;
    quat::Multiply(combined, frameRotation, rotation);
    rotation = combined;
    vec3 turned;
    quat::Rotate(turned, position, frameRotation);
    const vec3 origin = t->GetWorldPosition();
    position = {origin.x + turned.x, origin.y + turned.y, origin.z + turned.z};
  }
  // Catches the -1 that stands for a missing fade as well as zero and negative times, all of which
  // become 0.3.
  if (!(fade > 0.f)) fade = 0.3f;
  p->TeleportPlayer(position, rotation, fade);
  return 0;
}

// game.ResetPlayer(entity)
int ResetPlayer(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  P* p = PlayerArg(L, 1);
  if (p) p->ResetPlayer();
  return 0;
}

// game.AddInteractionCandidate(entity, candidate, range)
int AddInteractionCandidate(lua_State* L) {
  // The type is checked rather than converted, so a numeric string is refused as a range.
  if (lua_gettop(L) != 3 || lua_type(L, 3) != LUA_TNUMBER) return 0;
  P* p = PlayerArg(L, 1);
  Entity* candidate = LuaGetEntity(L, 2);
  const double range = lua_tonumber(L, 3);
  if (!p || !candidate || !std::isfinite(range)) return 0;
  Array<TargetCandidate>& list = p->m_interactionCandidates;
  // Each entity is listed once. Adding it again keeps the first entry and its range, so changing
  // the range takes a removal first.
  bool present = false;
  for (TargetCandidate& c : list) present = present || c.entity.Get() == candidate;
  if (!present) list.Add(TargetCandidate{EntityRef(candidate), float(range)});
  // Drops entries whose entity is gone. Walking from the end means that a removal shifts only
  // entries already checked, so none is skipped.
  for (uint32_t i = list.Count(); i-- > 0;)
    if (!list[i].entity.Get()) list.RemoveAt(i);
  return 0;
}

// game.RemoveInteractionCandidate(entity, candidate)
int RemoveInteractionCandidate(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  P* p = PlayerArg(L, 1);
  Entity* candidate = LuaGetEntity(L, 2);
  if (!p || !candidate) return 0;
  Array<TargetCandidate>& list = p->m_interactionCandidates;
  // Stopping at the first match is enough, as AddInteractionCandidate does not list an entity
  // twice. It also means the index is not used after the list has shifted. An entity that is not
  // listed changes nothing.
  for (uint32_t i = 0; i < list.Count(); ++i)
    if (list[i].entity.Get() == candidate) {
      list.RemoveAt(i);
      break;
    }
  return 0;
}

// The four mask changes of every player: which mask, set or clear, and whether
// the kept abilities are left alone.
template <uint32_t P::*Mask, bool Set, bool Keep>
int ChangeMask(lua_State* L) {
  uint32_t value = 0;
  if (lua_gettop(L) != 1 || !IntegerArg(L, 1, &value)) return 0;
  // Set only for disabling and unlearning abilities, where a kept value makes the whole call do
  // nothing. The order masks are not filtered.
  if (Keep && IsKept(value)) return 0;
  // The value is a mask, so one call can change several bits. On a mask of 0x5, the value 0x3
  // gives 0x7 when set and 0x4 when cleared. Only players present at the time of the call are
  // changed.
  AllPlayers([&](P* p) {
    if (Set) p->*Mask |= value;
    else p->*Mask &= ~value;
  });
  return 0;
}

// game.IsAbilityAllowed(ability, entity)
int IsAbilityAllowed(lua_State* L) {
  uint32_t ability = 0;
  if (lua_gettop(L) != 2 || !IntegerArg(L, 1, &ability)) return 0;
  P* p = PlayerArg(L, 2);
  bool allowed = false;
  if (p) {
    // While debug flying is on, flying and landing skip the player's usual gate: they are allowed
    // outside a network game and refused within one. Every other ability still goes through the
    // player's own check.
    if ((ability == uint32_t(kPA_Fly) || ability == uint32_t(kPA_Land)) && P::s_debugFlying)
      allowed = !P::IsNetworkGame();
    else allowed = p->IsAbilityAllowed(ability);
  }
  // An entity that is not such a player gives false, whereas a wrong count or type returns no
  // value at all.
  lua_pushboolean(L, allowed);
  return 1;
}

// game.IsAbilityLearned(ability, entity)
int IsAbilityLearned(lua_State* L) {
  uint32_t ability = 0;
  if (lua_gettop(L) != 2 || !IntegerArg(L, 1, &ability)) return 0;
  P* p = PlayerArg(L, 2);
  // Any shared bit is enough: with 0x4 learned, asking for 0x6 gives true. Asking for 0 gives
  // false.
  lua_pushboolean(L, p && (p->m_learnedAbilities & ability) != 0);
  return 1;
}

// debug.EnableDebugFlying(value)
int EnableDebugFlying(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  // The flag is static, so it holds for all players at once and outlives any one of them. It
  // follows Lua truth: nil and false turn it off, while 0 turns it on.
  P::s_debugFlying = lua_toboolean(L, 1) != 0;
  return 0;
}

// debug.IsDebugFlyingEnabled()
int IsDebugFlyingEnabled(lua_State* L) {
  lua_pushboolean(L, P::s_debugFlying);
  return 1;
}

// game.DisplayZTargetVisuals(entity, shown)
int DisplayZTargetVisuals(lua_State* L) {
  if (lua_gettop(L) != 2 || !lua_isboolean(L, 2)) return 0;
  if (P* p = PlayerArg(L, 1)) {
    // The choice is kept on the player and copied to the target lock. The indicator is refreshed
    // last, so it already reads the new value.
    p->m_showZTargetVisuals = lua_toboolean(L, 2) != 0;
    p->m_zTargeting.m_showIndicator = p->m_showZTargetVisuals;
    p->m_zTargeting.UpdateIndicator();
  }
  return 0;
}

// game.GetZTarget(entity): the locked entity, or nil.
int GetZTarget(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  P* p = PlayerArg(L, 1);
  Entity* target = p ? p->m_zTargeting.GetTarget() : nullptr;
  // No lock and no such player both give nil, so a script cannot tell the two apart.
  if (!target) {
    lua_pushnil(L);
    return 1;
  }
  return LuaPushEntityRef(EntityRef(target), L);
}

// game.StopPlayer(entity)
int StopPlayer(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  // Takes any player controller, not just this hero's. Naming the class in the call runs the
  // CoControllerAgent version even if a derived class overrides it.
  if (CoControllerPlayer* p = GetControllerPlayer(LuaGetEntity(L, 1)))
    p->CoControllerAgent::BeginImpactReflex(0.f, false, false);
  return 0;
}

// game.IsPlayerUnderControl(entity)
int IsPlayerUnderControl(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  // These are registered state names, compared as text. A new state in which the player keeps
  // control must be added here, and a renamed one changed.
  static const char* const kUnderControl[] = {"CoControllerTrelPlayer::PlayerOnGround",
                                              "CoControllerTrelPlayer::PlayerBoosting",
                                              "CoControllerTrelPlayer::PlayerFalling",
                                              "CoControllerTrelPlayer::PlayerImpacted",
                                              "CoControllerTrelPlayer::PlayerKnockedDown",
                                              "CoControllerTrelPlayer::PlayerMeleeAttack",
                                              "CoControllerTrelPlayer::PlayerBlockingMeleeAttack",
                                              "CoControllerTrelPlayer::PlayerBlocking"};
  P* p = PlayerArg(L, 1);
  bool under = false;
  // A missing player gives false, and once a state matches the remaining names are no longer asked
  // about.
  for (const char* state : kUnderControl) under = under || (p && p->IsInState(state));
  lua_pushboolean(L, under);
  return 1;
}

// The visit cannot be stopped early, so later players are passed over instead. "First" means the
// order of ForEachTrelPlayer: the session's list, or the world's own order without one. Null if
// there is no player.
P* FirstPlayer() {
  P* first = nullptr;
  AllPlayers([&](P* p) {
    if (!first) first = p;
  });
  return first;
}

// game.ClearPlayerZTargetCamSettingsOverride()
int ClearPlayerZTargetCamSettingsOverride(lua_State* L) {
  (void)L;
  if (P* p = FirstPlayer()) p->m_cameraSettings[P::kCam_ZTargetOverride] = RsRef<CameraSettings>();
  return 0;
}

// game.SetPlayerZTargetCamSettingsOverride(name)
int SetPlayerZTargetCamSettingsOverride(lua_State* L) {
  // Checking the type first keeps numbers out, which lua_tostring would otherwise turn into
  // strings.
  if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING) return 0;
  const char* name = lua_tostring(L, 1);
  if (!name || !*name) return 0;
  RsRef<CameraSettings> settings;
  settings.SetName(name);
  // A name that leaves the reference null changes nothing, so an override set earlier stays in
  // force. Removing it takes the clearing call above.
  if (settings.IsNull()) return 0;
  if (P* p = FirstPlayer()) p->m_cameraSettings[P::kCam_ZTargetOverride] = settings;
  return 0;
}

// debug.ToggleLocalPlayerInvulnerability()
int ToggleLocalPlayerInvulnerability(lua_State* L) {
  (void)L;
  Entity* local = nullptr;
  if (GameSession* session = SessionManager::Instance().GetActiveSession())
    if (SessionRules* rules = session->GetRules()) local = rules->GetLocalPlayerEntity();
  // Without a session, or with one that has no local player, the first player found stands in.
  if (!local)
    if (P* p = FirstPlayer()) local = p->GetOwner();
  // Flips the present value, so two calls cancel out. An entity that cannot take damage is left
  // alone.
  if (CoDamageable* d = local ? local->GetComponent<CoDamageable>() : nullptr)
    d->SetInvulnerable(!d->GetInvulnerable());
  return 0;
}

}  // namespace

void BindPlayerScriptFunctions() {
  // Scripts call these functions by the strings given here, so renaming one breaks its callers.
  // The eight enable, disable, learn and unlearn entries share ChangeMask and differ only in mask,
  // direction and whether kept abilities are spared.
  static const ScriptBinding kBindings[] = {
      {"game", "TeleportPlayer", &TeleportPlayer},
      {"game", "ResetPlayer", &ResetPlayer},
      {"game", "AddInteractionCandidate", &AddInteractionCandidate},
      {"game", "RemoveInteractionCandidate", &RemoveInteractionCandidate},
      {"game", "EnableAbility", &ChangeMask<&P::m_enabledAbilities, true, false>},
      {"game", "DisableAbility", &ChangeMask<&P::m_enabledAbilities, false, true>},
      {"game", "LearnAbility", &ChangeMask<&P::m_learnedAbilities, true, false>},
      {"game", "UnlearnAbility", &ChangeMask<&P::m_learnedAbilities, false, true>},
      {"game", "IsAbilityAllowed", &IsAbilityAllowed},
      {"game", "IsAbilityLearned", &IsAbilityLearned},
      {"debug", "EnableDebugFlying", &EnableDebugFlying},
      {"debug", "IsDebugFlyingEnabled", &IsDebugFlyingEnabled},
      {"game", "EnableOrder", &ChangeMask<&P::m_enabledOrders, true, false>},
      {"game", "DisableOrder", &ChangeMask<&P::m_enabledOrders, false, false>},
      {"game", "LearnOrder", &ChangeMask<&P::m_learnedOrders, true, false>},
      {"game", "UnlearnOrder", &ChangeMask<&P::m_learnedOrders, false, false>},
      {"game", "DisplayZTargetVisuals", &DisplayZTargetVisuals},
      {"game", "GetZTarget", &GetZTarget},
      {"game", "StopPlayer", &StopPlayer},
      {"game", "IsPlayerUnderControl", &IsPlayerUnderControl},
      {"game", "ClearPlayerZTargetCamSettingsOverride", &ClearPlayerZTargetCamSettingsOverride},
      {"game", "SetPlayerZTargetCamSettingsOverride", &SetPlayerZTargetCamSettingsOverride},
      {"debug", "ToggleLocalPlayerInvulnerability", &ToggleLocalPlayerInvulnerability},
  };
  BindScriptFunctions("player controller", kBindings);
}
