// The damage functions of the "game" script library, and the attacker's
// comment on what it attacks. A wrong argument count, or an argument that is
// not an entity with a damageable, does nothing and answers nothing.
#include <lua.hpp>

#include "combat/CoDamageable.h"
#include "combat/DamageResponseTable.h"
#include "combat/DamageScript.h"
#include "combat/stubs/CoVoice.h"
#include "reflect/RTTIType.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "world/CoControllerAgent.h"
#include "world/CoTeam.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Null both when argument 1 is no entity and when the entity has no damageable, so callers need a
// single test.
CoDamageable* DamageableArg(lua_State* L) {
  Entity* entity = LuaGetEntity(L, 1);
  return entity ? entity->GetComponent<CoDamageable>() : nullptr;
}

// Script calls about friendly fire act on world 0. It may be null, which both callers check.
SimWorld* LockstepWorld() { return SimulationManager::Instance().GetWorld(0); }

// "AllowFriendlyFire" (value): on unless nil or false.
int AllowFriendlyFire(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  if (SimWorld* world = LockstepWorld()) world->SetFriendlyFireAllowed(lua_toboolean(L, 1) != 0);
  return 0;
}

// Pays no attention to its arguments, and without a world it answers false rather than nothing.
int IsFriendlyFireAllowed(lua_State* L) {
  SimWorld* world = LockstepWorld();
  lua_pushboolean(L, world && world->IsFriendlyFireAllowed());
  return 1;
}

// Returning 0 hands Lua no value, so a script that uses the result of a failed call sees nil,
// which it can tell apart from a health of 0.
int GetHealth(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  CoDamageable* d = DamageableArg(L);
  if (!d) return 0;
  lua_pushnumber(L, lua_Number(d->GetCurrentHealth()));
  return 1;
}

int IsDead(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  CoDamageable* d = DamageableArg(L);
  if (!d) return 0;
  lua_pushboolean(L, d->IsDead());
  return 1;
}

// "DamageEntity" (entity, amount): the full intake, from nobody.
int DamageEntity(lua_State* L) {
  // lua_isnumber also accepts a string that converts to a number, so "25" works like 25.
  if (lua_gettop(L) != 2 || !lua_isnumber(L, 2)) return 0;
  CoDamageable* d = DamageableArg(L);
  if (!d) return 0;
  const float amount = float(lua_tonumber(L, 2));
  const vec3 zero{0.f, 0.f, 0.f};
  DamageInfo info(nullptr, nullptr, amount, 0.f, kDAMAGE_None, zero, zero, zero, -1.f, -1.f, false);
  DamageResult result;
  d->TakeDamage(result, info);
  return 0;
}

// The damage state is updated after the health is set, so that it is worked out from the full
// value.
int RestoreHealth(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  CoDamageable* d = DamageableArg(L);
  if (!d) return 0;
  d->SetCurrentHealth(d->GetMaxHealth());
  d->UpdateDamageState();
  return 0;
}

// "DismemberJoint" (entity, joint name): cut, also from the living.
int DismemberJoint(lua_State* L) {
  // The type is compared exactly because lua_isstring would let numbers through as joint names.
  if (lua_gettop(L) != 2 || lua_type(L, 2) != LUA_TSTRING) return 0;
  CoDamageable* d = DamageableArg(L);
  if (!d) return 0;
  (void)d->DismemberJoint(Name(lua_tostring(L, 2)), true);
  return 0;
}

// "SetDamageResponsesOverride" (entity, name): an empty or missing name clears it.
int SetDamageResponsesOverride(lua_State* L) {
  // Two arguments are required even to clear: a script passes nil, or any other value that is not
  // a string, as the second. With one argument the override stays as it was.
  if (lua_gettop(L) != 2) return 0;
  CoDamageable* d = DamageableArg(L);
  if (!d) return 0;
  const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  if (name && *name) d->DamageResponsesOverride().SetName(name);
  else d->DamageResponsesOverride() = RsRef<DamageResponseTable>();
  return 0;
}

// The last hit is kept as a step number, so it is multiplied by the step length to compare with
// the clock. If a step lasted 0.05, a hit at step 90 would fall at 4.5, and at time 6 the answer
// would be 1.5.
int TimeSinceLastDamage(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  CoDamageable* d = DamageableArg(L);
  if (!d) return 0;
  SimWorld* world = d->GetOwner() ? d->GetOwner()->GetWorld() : nullptr;
  const double now = world ? world->GetSimulationTime() : 0.0;
  const double since = now - double(d->m_lastDamageStep) * double(SimWorld::kStepLength);
  lua_pushnumber(L, lua_Number(since));
  return 1;
}

// The order of the names is fixed by the arithmetic in ChooseAttackLine: 0 is the vehicle line, 1
// to 4 low health, 5 to 8 the geyser, 9 to 12 units, each group in the column order of
// FactionColumn, and 13 is a class name, not a line.
const Name& Interned(int which) {
  static const Name kNames[] = {
      Name("DT_AttackingVehicles"),          Name("DT_AttackingLowHealthAvatar_A"),
      Name("DT_AttackingLowHealthAvatar_B"), Name("DT_AttackingLowHealthAvatar_D"),
      Name("DT_AttackingLowHealthAvatar_L"), Name("DT_AttackingFanGeyser_A"),
      Name("DT_AttackingFanGeyser_B"),       Name("DT_AttackingFanGeyser_D"),
      Name("DT_AttackingFanGeyser_L"),       Name("DT_AttackingUnits_A"),
      Name("DT_AttackingUnits_B"),           Name("DT_AttackingUnits_D"),
      Name("DT_AttackingUnits_L"),           Name("Extractor")};
  return kNames[which];
}

// The faction's column among the lines: A, B, D, L; -1 for no line.
int FactionColumn(FactionType faction) {
  // These numbers are offsets into the name groups of Interned, so the two must change together.
  switch (faction) {
    case kFT_A:
      return 0;
    case kFT_B:
      return 1;
    case kFT_D:
      return 2;
    case kFT_L:
      return 3;
    default:
      return -1;
  }
}

// Starts at the entity's own type and climbs to the root, so a class derived from the named one
// matches as well.
bool ClassChainHas(const Entity* entity, const Name& name) {
  for (const RTTIType* t = entity->GetType(); t; t = t->Parent())
    if (t->GetName() == name) return true;
  return false;
}

}  // namespace

// The first match wins, from the most particular case to the general one. The vehicle test stands
// before the team test, so a vehicle gets its line even without a team; the other lines need a
// faction that has a column. The pointer returned refers to a static name and stays valid.
const Name* ChooseAttackLine(Entity* target) {
  if (!target) return nullptr;
  // Looked up once, on the first call, so the vehicle type has to be registered by then.
  static const RTTIType* vehicle = RTTITypeRegistry::FindByName(Name("CoPhysicsVehicle"));
  Component* physics = target->GetKnownComponent(kKC_Physics);
  if (vehicle && physics && physics->GetType()->IsA(vehicle)) return &Interned(0);
  CoTeam* team = target->GetComponent<CoTeam>();
  if (!team) return nullptr;
  const int column = FactionColumn(team->GetFaction());
  if (column < 0) return nullptr;
  CoDamageable* d = target->GetComponent<CoDamageable>();
  // Applies to player-controlled targets alone, and the limit itself is outside: 24 of 100 health
  // counts as low, 25 does not.
  if (GetControllerPlayer(target) && d && d->GetCurrentHealth() / d->GetMaxHealth() < 0.25f)
    return &Interned(1 + column);
  if (ClassChainHas(target, Interned(13))) return &Interned(5 + column);
  // For faction D the column is 2, so this picks entry 11, "DT_AttackingUnits_D".
  return &Interned(9 + column);
}

// A missing attacker, owner, voice or target simply means that nothing is said.
void PlayAttackLine(Component* attacker, Entity* target) {
  Entity* owner = attacker ? attacker->GetOwner() : nullptr;
  CoVoice* voice = owner ? owner->GetComponent<CoVoice>() : nullptr;
  if (!voice || !target) return;
  if (const Name* line = ChooseAttackLine(target)) (void)voice->TriggerDialog(*line);
}

void BindDamageScriptFunctions() {
  // A new script function needs a row here to be bound; the string is the name scripts call it by.
  static const ScriptBinding kBindings[] = {
      {"game", "AllowFriendlyFire", &AllowFriendlyFire},
      {"game", "IsFriendlyFireAllowed", &IsFriendlyFireAllowed},
      {"game", "GetHealth", &GetHealth},
      {"game", "IsDead", &IsDead},
      {"game", "DamageEntity", &DamageEntity},
      {"game", "RestoreHealth", &RestoreHealth},
      {"game", "DismemberJoint", &DismemberJoint},
      {"game", "SetDamageResponsesOverride", &SetDamageResponsesOverride},
      {"game", "TimeSinceLastDamage", &TimeSinceLastDamage},
  };
  BindScriptFunctions("damage", kBindings);
}
