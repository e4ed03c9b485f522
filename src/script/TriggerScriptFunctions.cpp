// The "game" and "debug" functions of trigger volumes: trigger boxes made from
// script, point tests, cutscene bindings, environment and scope switches.
#include <lua.hpp>

#include <cmath>

#include "reflect/RTTIPrototype.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/DeletionHold.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/CoEnvironmentTrigger.h"
#include "world/components/CoScopeTrigger.h"

namespace {

Entity* EntityArg(lua_State* L, int index) {
  return static_cast<Entity*>(LuaGetRTTIObject(L, index, Entity::StaticType()));
}

// A number argument read as scripts read numbers; false when it is not finite.
bool FiniteArg(lua_State* L, int index, float& out) {
  out = LuaGetFloat(L, index);
  return std::isfinite(out);
}

// CreateAxisAlignedTriggerBox(sx, sy, sz, domain [, name [, x, y, z]]) -> entity, name.
int CreateAxisAlignedTriggerBox(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 4 || count > 8) return 0;
  vec3 size;
  if (!FiniteArg(L, 1, size.x) || !FiniteArg(L, 2, size.y) || !FiniteArg(L, 3, size.z)) return 0;
  auto* domain = static_cast<Domain*>(LuaGetRTTIObject(L, 4, Domain::StaticType()));
  if (!domain) return 0;
  Name name;
  if (count >= 5 && !lua_isnil(L, 5)) name = Name(LuaGetString(L, 5));
  vec3 position{0.0f, 0.0f, 0.0f};
  if (count >= 6 && !lua_isnil(L, 6)) {
    if (!FiniteArg(L, 6, position.x) || !FiniteArg(L, 7, position.y) ||
        !FiniteArg(L, 8, position.z))
      return 0;
  }
  RTTIPrototype* prototype = PrototypeRegistry::Find(Name::Find("TriggerVolume"));
  if (!prototype) return 0;
  Entity* entity = Prototype::SpawnEntity(prototype, domain, true, position, quat::kIdentity, 1.0f);
  if (!entity) return 0;
  if (!name.IsEmpty()) entity->SetName(name);
  // The box is centred on the new entity, which stands at the position already:
  // offsetting the box by the position too would put it twice as far out.
  const vec3 half = size * 0.5f;
  if (auto* trigger = entity->GetComponent<CoPlayerTrigger>()) trigger->SetBox({-half, half});
  RTTIObjectGlue::PushToScript(entity, L);
  lua_pushstring(L, entity->GetName().CStr());
  return 2;
}

// IsEntityInTrigger(entity, triggerEntity) -> boolean.
int IsEntityInTrigger(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Entity* entity = EntityArg(L, 1);
  Entity* triggerEntity = EntityArg(L, 2);
  if (!entity || !triggerEntity) return 0;
  auto* trigger = triggerEntity->GetComponent<CoPlayerTrigger>();
  if (!trigger) return 0;
  lua_pushboolean(L, trigger->ContainsEntity(entity));
  return 1;
}

// SetTriggerActive(entity, active): environment triggers only.
int SetTriggerActive(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Entity* entity = EntityArg(L, 1);
  if (!entity) return 0;
  if (auto* trigger = entity->GetComponent<CoEnvironmentTrigger>())
    trigger->SetActive(LuaGetBool(2, L));
  return 0;
}

// Every scope trigger of world 0 (all of them for an empty `scope` when `any`).
void SetScopes(bool any, const Name& scope, bool enabled) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  if (!world) return;
  Array<Component*> triggers(kMem_Container);
  SimWorld::CollectComponents(triggers, *world, CoScopeTrigger::StaticType());
  // Switching one off deletes its scope's entities, maybe later triggers of the
  // list: the deleting waits until the loop is done.
  DeletionHold hold;
  for (Component* component : triggers) {
    auto* trigger = static_cast<CoScopeTrigger*>(component);
    const Entity* owner = trigger->GetOwner();
    if (!owner || owner->IsPendingDestruction()) continue;
    if (!any && trigger->m_scopeToLoad != scope) continue;
    trigger->SetActive(enabled);
    if (enabled) trigger->RefreshScope();
  }
}

// SetScopeEnabled(scope, enabled): the name is looked up, never added.
int SetScopeEnabled(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  const Name scope = Name::Find(LuaGetString(L, 1));
  if (scope.IsEmpty()) return 0;
  SetScopes(false, scope, LuaGetBool(2, L));
  return 0;
}

// SetScopesEnabled(enabled).
int SetScopesEnabled(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  SetScopes(true, Name(), LuaGetBool(1, L));
  return 0;
}

// DumpLoadedScopes(): gathers the scope triggers and reports nothing.
int DumpLoadedScopes(lua_State* L) {
  (void)L;
  if (SimWorld* world = SimulationManager::Instance().GetWorld(0)) {
    Array<Component*> triggers(kMem_Container);
    SimWorld::CollectComponents(triggers, *world, CoScopeTrigger::StaticType());
  }
  return 0;
}

}  // namespace

void BindTriggerScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "CreateAxisAlignedTriggerBox", &CreateAxisAlignedTriggerBox},
      {"game", "IsEntityInTrigger", &IsEntityInTrigger},
      {"game", "SetTriggerActive", &SetTriggerActive},
      {"game", "SetScopeEnabled", &SetScopeEnabled},
      {"game", "SetScopesEnabled", &SetScopesEnabled},
      {"debug", "DumpLoadedScopes", &DumpLoadedScopes},
  };
  BindScriptFunctions("triggers", kBindings);
}
