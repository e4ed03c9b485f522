// The effects library's start-up list and the static initialiser that runs it.
#include "core/Startup.h"
#include "effects/CoEffect.h"
#include "effects/Effect.h"
#include "effects/EffectEvents.h"
#include "effects/EffectManager.h"
#include "effects/EffectsStartup.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ReflectRegistration.h"
#include "scene/SceneScriptFunctions.h"
#include "world/EffectServices.h"
#include "world/SimulationManager.h"

namespace {

const RTTIClassEntry kComponentClasses[] = {RTTI_CLASS_ENTRY(CoEffect)};

// Each entry is a captureless lambda that looks the manager up when it is called, not when the
// table is installed. A lockstep peer that has made its own manager current therefore creates,
// releases and ticks its own effects through the same table.
EffectServices ManagerServices() {
  EffectServices s;
  s.create = [](const RsRef<Effect>& effect, vec3 position, float scale, const quat& orientation,
                int32_t worldIndex, Entity* parent, uint32_t kindMask, float durationFactor,
                bool start) {
    return EffectManager::Instance().CreateEffect(effect, position, scale, orientation, worldIndex,
                                                  parent, kindMask, durationFactor, start);
  };
  s.release = [](const EffectHandle& handle, bool letFinish) {
    EffectManager::Instance().ReleaseEffect(handle, letFinish);
  };
  s.setTransform = [](const EffectHandle& handle, const quat& orientation, vec3 position) {
    // The handle resolves without asking a manager. Once the instance has ended it resolves to
    // null and the call is dropped, so callers may keep using a handle after its effect has
    // finished.
    if (EffectInstance* instance = handle.Resolve()) instance->SetTransform(orientation, position);
  };
  s.setTarget = [](const EffectHandle& handle, const EntityRef& target, vec3 offset) {
    if (EffectInstance* instance = handle.Resolve()) instance->SetTarget(target, offset);
  };
  s.tick = [](float dt) { EffectManager::Instance().Tick(dt); };
  s.clearAll = [] {
    // Existing is asked instead of Instance so that clearing does not make a manager merely to
    // empty it.
    if (EffectManager* manager = EffectManager::Existing()) manager->ClearAll();
  };
  return s;
}

// The scene (and what lies below it) first: the render mesh and the "game" names.
constexpr StartupStep kEffectsSteps[] = {
    {"scene globals", [] { InitSceneGlobals(); }},
    {"effect types",
     [] {
       EnumRegistry::Register("kEB_DestroyOnComplete", kEB_DestroyOnComplete);
       EnumRegistry::Register("kEB_RemoveOnComplete", kEB_RemoveOnComplete);
       EnumRegistry::Register("kEB_LoopOnComplete", kEB_LoopOnComplete);
       EnumRegistry::Register("kEB_DoNothingOnComplete", kEB_DoNothingOnComplete);
       RegisterEffectTypes();
       RegisterClasses("effect component", kComponentClasses);
       // The lists are built now, inside the program's start counts.
       (void)Effect::GetAttributes();
       (void)CameraShakeEvent::GetAttributes();
       (void)SoundEvent::GetAttributes();
       (void)EffectEvent::GetAttributes();
       (void)CoEffect::GetAttributes();
     }},
    {"effect functions", [] { BindEffectScriptFunctions(); }},
    {"effect manager",
     [] {
       // From this step on, code that knows only EffectServices reaches the manager.
       EffectServices::Install(ManagerServices());
       CoEffect::InstallRenderMeshHooks();
       // Effects hold entity references: they go before the handle table does.
       SimulationManager::AddShutdownHook([] {
         // This runs during shutdown, when no manager may be left or none was ever made, hence the
         // null check.
         if (EffectManager* manager = EffectManager::Existing()) manager->ClearAll();
       });
     }},
};
// With constinit the list is ready before any dynamic initialiser runs, so InitEffectsGlobals can
// be called from another file's static initialiser ahead of the one below.
constinit StartupList g_effectsList(kEffectsSteps);

}  // namespace

void InitEffectsGlobals() { g_effectsList.Run(); }

namespace {
// The comma expression runs the list for its effect and yields 0 for the constant. This happens
// during static initialisation, before main, provided the linker keeps this object file.
const int g_effectsStartup = (InitEffectsGlobals(), 0);
}  // namespace
