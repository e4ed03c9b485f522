#include "EffectProbe.h"

#include <lua.hpp>

#include "effects/CoEffect.h"
#include "effects/EffectManager.h"
#include "script/ScriptArgs.h"
#include "world/Entity.h"
#include "world/EffectServices.h"
#include "world/RenderMeshQuestions.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"

namespace {

// The running instance of the entity's CoEffect, or null.
EffectInstance* ProbedInstance(lua_State* L, const char* function) {
  ScriptArgs a(L, function);
  if (!a.CountIn(1, 1)) return nullptr;
  Entity* entity = a.EntityAt(1);
  CoEffect* effect = entity ? entity->GetComponent<CoEffect>() : nullptr;
  return effect ? effect->GetInstance() : nullptr;
}

// Instance(entity): a text naming the running instance ("slot.generation"), or nil.
int ProbeInstance(lua_State* L) {
  const EffectInstance* instance = ProbedInstance(L, "fxprobe.Instance");
  if (!instance) return 0;
  lua_pushfstring(L, "%d.%d", int(instance->GetHandle().index),
                  int(instance->GetHandle().generation));
  return 1;
}

// Scale(entity): the running instance's scale, or nil.
int ProbeScale(lua_State* L) {
  const EffectInstance* instance = ProbedInstance(L, "fxprobe.Scale");
  if (!instance) return 0;
  lua_pushnumber(L, instance->GetScale());
  return 1;
}

// Cull(entity): the culling range pushed to the running instance, or nothing.
int ProbeCull(lua_State* L) {
  const EffectInstance* instance = ProbedInstance(L, "fxprobe.Cull");
  if (!instance) return 0;
  lua_pushnumber(L, instance->GetCullNear());
  lua_pushnumber(L, instance->GetCullFar());
  return 2;
}

// Live(): the effect instances that have not ended, released ones playing out
// among them.
int ProbeLive(lua_State* L) {
  const EffectManager* manager = EffectManager::Existing();
  int live = 0;
  if (manager)
    for (const EffectInstance* instance : manager->Live())
      live += instance->GetState() != kES_Finished;
  lua_pushnumber(L, live);
  return 1;
}

// SetMeshScale(entity, scale): the render mesh's uniform scale, as gameplay code
// sets it; true when the mesh took it.
int ProbeSetMeshScale(lua_State* L) {
  ScriptArgs a(L, "fxprobe.SetMeshScale");
  float scale = 0.f;
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity || !a.FloatAt(2, &scale)) return 0;
  lua_pushboolean(L, RenderMeshQuestions::Scale(RenderMeshQuestions::Find(entity), scale));
  return 1;
}

}  // namespace

void InstallEffectTick() {
  SimServices services = SimServices::Get();
  services.rulesTick = [](SimWorld& world, float h) {
    if (world.GetNumber() == WORLD_Game) EffectServices::Tick(h);
  };
  SimServices::Set(services);
}

void OpenEffectProbe(lua_State* L) {
  static const luaL_Reg kFunctions[] = {{"Instance", &ProbeInstance},
                                        {"Scale", &ProbeScale},
                                        {"Cull", &ProbeCull},
                                        {"Live", &ProbeLive},
                                        {"SetMeshScale", &ProbeSetMeshScale},
                                        {nullptr, nullptr}};
  luaL_register(L, "fxprobe", kFunctions);
  lua_pop(L, 1);
}
