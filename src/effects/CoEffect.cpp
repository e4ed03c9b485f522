/*
 * Plays one effect on behalf of an entity and decides what becomes of the component or the entity
 * when it is over. Start creates an instance through the EffectManager and stores a handle, which
 * is resolved again before the instance is used; a null result means that nothing is running. Tick
 * moves a live instance along with the entity's transform and turns to ActOnBehavior once the
 * handle resolves to nothing or, on the lockstep world, the timeline has ended. Messages,
 * component changes and the Lua functions work through Start, Restart and Release, while m_enabled
 * holds Tick back when the effect is hidden or stopped.
 */
#include "effects/CoEffect.h"

#include <lua.hpp>

#include <cmath>

#include "core/Log.h"
#include "core/math/Mat4.h"
#include "physics/PhysicsWorld.h"
#include "reflect/EnumRegistry.h"
#include "scene/CoRenderMesh.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/SimWorld.h"
#include "world/WorldType.h"
#include "world/components/CoSpline.h"

namespace {

// Declared ahead because AddScriptMethods takes its address before the definition near the end.
int SetParticleSpawnProbability(lua_State* L);

// For log lines: a reference without a name gives "(none)", since a null pointer must not reach a
// %s.
const char* EffectNameOf(const RsRef<Effect>& effect) {
  const char* name = RsRef<Effect>::GetShortName(effect.GetHandle());
  return name ? name : "(none)";
}

// World number 0 is the lockstep one. An entity that is null or in no world counts as not
// lockstep.
bool IsLockstep(const Entity* entity) {
  const SimWorld* world = entity ? entity->GetWorld() : nullptr;
  return world && world->GetNumber() == WorldType(0);
}

}  // namespace

RTTI_DEFINE_CLASS_WITH_METHODS(CoEffect, Component, kMem_Entity, &CoEffect::AddScriptMethods)
void CoEffect::DeclareAttributes(AttributeList& list) {
  // An accessor rather than a plain member, so that writing the attribute goes through SetEffect
  // and swaps the running effect. The members below are merely stored and take effect when they
  // are next read.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<RsRef<Effect>, CoEffect>(
                         "Effect", &CoEffect::GetEffect, &CoEffect::SetEffect))
      ->SetDescription("The effect to play.");
  REFLECT_MEMBER(list, CoEffect, m_enabled, "Enabled");
  REFLECT_MEMBER(list, CoEffect, m_enableUniformScaling, "EnableUniformScaling");
  REFLECT_MEMBER(list, CoEffect, m_behavior, "Behavior");
  REFLECT_MEMBER(list, CoEffect, m_visualType, "VisualType");
  REFLECT_MEMBER(list, CoEffect, m_setAtTerrainHeight, "SetAtTerrainHeight")
      ->SetDescription(
          "The position of the effect is set at the terrain height instead of the entity's y "
          "position");
  REFLECT_MEMBER(list, CoEffect, m_destroyImmediately, "DestroyImmediately")
      ->SetDescription("Let the effect die immediately or at the end of its lifespan?");
}

void CoEffect::AddScriptMethods(Array<ScriptMethod>& methods) {
  methods.Add(ScriptMethod{"SetParticleSpawnProbability", &SetParticleSpawnProbability});
}

// The scale given here counts only while the entity has no render mesh; Start prefers the mesh's
// own uniform scale.
CoEffect::CoEffect(const RsRef<Effect>& effect, EffectBehaviors behavior, float scale)
    : m_effect(effect), m_behavior(behavior), m_scale(scale), m_destroyImmediately(true) {}

CoEffect::~CoEffect() {
  // After the manager's shutdown there is nothing left to end.
  if (EffectManager* manager = EffectManager::Existing())
    manager->ReleaseEffect(m_effectHandle, false);
}

// Does not look at m_enabled, so a caller that must respect it tests it first, as OnComponentAdded
// does. It also overwrites m_effectHandle without releasing it, so a running instance has to be
// released before the call.
void CoEffect::Start() {
  Entity* entity = GetOwner();
  if (m_effect.IsNull() || !entity) return;
  auto* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform));
  if (!transform) return;
  float scale = m_scale;
  // Reset first, so that a limit left by an earlier mesh does not outlive it.
  m_maxAlpha = 1.f;
  if (auto* mesh = static_cast<CoRenderMesh*>(entity->GetKnownComponent(kKC_RenderMesh))) {
    scale = mesh->GetUniformScale();
    m_maxAlpha = mesh->GetAlpha();
  }
  // Tick compares against this stamp and sends a new transform only once it differs.
  m_seenMoveCount = TransformChainStamp(transform);
  // The world transform is cached, so it is brought up to date before it is read. Without a parent
  // the local position and rotation already are the world ones.
  if (transform->IsDirty()) transform->UpdateWorldTransform();
  const Transform world = transform->GetParent() ? transform->GetWorldTransform()
                                                 : Transform{transform->GetLocalPosition(),
                                                             transform->GetLocalRotation()};
  const SimWorld* simWorld = entity->GetWorld();
  EffectManager& manager = EffectManager::Instance();
  m_effectHandle = manager.CreateEffect(m_effect, world.position, scale, world.rotation,
                                        simWorld ? int32_t(simWorld->GetNumber()) : 0, entity,
                                        kEK_All, 1.f, true);
  EffectInstance* instance = m_effectHandle.Resolve();
  if (!instance) {
    // The global qualifier is needed because the member GetEffect hides the free function. Only an
    // effect that cannot be resolved marks the load as failed. If the effect is there but no
    // instance came back, the flag stays clear and a looping component tries again on its next
    // tick.
    if (!::GetEffect(m_effect) && !m_loadFailed) {
      m_loadFailed = true;
      LOG_WARN(kLogCh_Game, "%s: CoEffect: the effect '%s' cannot be played",
               entity->GetName().CStr(), EffectNameOf(m_effect));
    }
    return;
  }
  instance->SetTarget(EntityRef(entity), vec3{0.f, 0.f, 0.f});
  if (m_visualType == kVT_Landmark) instance->SetDistanceCull(2500.f, 2600.f);
  else instance->SetDistanceCull(-1.f, -1.f);
  instance->SetColor(m_color);
  // The lower of the two wins: with m_alpha 1 and a mesh alpha of 0.4 the instance gets 0.4. Both
  // values are kept apart, so raising the limit later brings m_alpha back.
  instance->SetAlpha(std::fmin(m_alpha, m_maxAlpha));
}

// The old instance is cut off even when the checks below then prevent a new one.
void CoEffect::Restart() {
  EffectManager::Instance().ReleaseEffect(m_effectHandle, false);
  Entity* entity = GetOwner();
  if (m_effect.IsNull() || !entity || !entity->GetKnownComponent(kKC_Transform)) return;
  m_effectHandle = EffectHandle{};
  Start();
  // Start hands over no spline, so the new instance is given the path here.
  if (auto* spline = entity->GetComponent<CoSpline>())
    if (EffectInstance* instance = m_effectHandle.Resolve())
      instance->SetSpline(&spline->GetPath());
}

void CoEffect::SetAlpha(float alpha) {
  m_alpha = alpha;
  if (EffectInstance* instance = m_effectHandle.Resolve())
    instance->SetAlpha(std::fmin(m_alpha, m_maxAlpha));
}

void CoEffect::SetMaxAlpha(float alpha) {
  m_maxAlpha = alpha;
  if (EffectInstance* instance = m_effectHandle.Resolve())
    instance->SetAlpha(std::fmin(m_alpha, m_maxAlpha));
}

// The failure flags belong to the previous effect and are cleared so that the new one gets its own
// attempt and warning. The old instance is released before Start overwrites its handle. Without an
// owner or transform Start does nothing, and playing waits for OnComponentAdded to see a
// transform.
void CoEffect::SetEffect(const RsRef<Effect>& effect) {
  m_effect = effect;
  m_loadFailed = false;
  m_missingLogged = false;
  EffectManager::Instance().ReleaseEffect(m_effectHandle, true);
  Start();
}

void CoEffect::Release(bool letFinish) {
  EffectManager::Instance().ReleaseEffect(m_effectHandle, letFinish);
}

void CoEffect::OnComponentAdded(Component* other) {
  if (other->GetType()->IsA(CoTransform::StaticType())) {
    // A component whose effect was set before the transform existed gets its first start here.
    if (!m_effect.IsNull() && m_enabled) Start();
  } else if (other->GetType()->IsA(CoSpline::StaticType())) {
    if (EffectInstance* instance = m_effectHandle.Resolve())
      instance->SetSpline(&static_cast<CoSpline*>(other)->GetPath());
  }
}

void CoEffect::OnComponentRemoved(Component* other) {
  if (other->GetType()->IsA(CoTransform::StaticType())) {
    // The flag is the opposite of letFinish: m_destroyImmediately true passes false and cuts the
    // effect off.
    Release(!m_destroyImmediately);
  } else if (other->GetType()->IsA(CoSpline::StaticType())) {
    // The path belongs to the spline that is going away, so the instance must not keep pointing at
    // it.
    if (EffectInstance* instance = m_effectHandle.Resolve()) instance->SetSpline(nullptr);
  }
}

void CoEffect::OnDetach() { Release(!m_destroyImmediately); }

void CoEffect::OnMessage(Message* message) {
  if (!message) return;
  if (message->GetType()->IsA(HideMessage::StaticType())) {
    Release(false);
    // Needed along with the release: an enabled component without an instance looks finished to
    // Tick, and kEB_DestroyOnComplete would then destroy an entity that was only hidden.
    m_enabled = false;
  } else if (message->GetType()->IsA(UnhideMessage::StaticType())) {
    m_enabled = true;
    Restart();
  }
}

// False on other worlds, where Tick learns of the end from a handle that no longer resolves.
bool CoEffect::HasEnded(EffectInstance& instance) const {
  // On the lockstep world only what every peer knows alike may end the effect:
  // particles dying and sounds ending differ by peer.
  return IsLockstep(GetOwner()) && instance.HasTimelineEnded();
}

void CoEffect::Tick(float) {
  if (!m_enabled) return;
  Entity* entity = GetOwner();
  if (!entity) return;
  if (EffectInstance* instance = m_effectHandle.Resolve()) {
    if (HasEnded(*instance)) {
      // What is left (a sound playing out) decides nothing.
      Release(true);
    } else {
      auto* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform));
      if (!transform) return;
      const uint64_t stamp = TransformChainStamp(transform);
      // Nothing has moved since the last update, so the costlier transform and ground queries are
      // skipped.
      if (stamp == m_seenMoveCount) return;
      m_seenMoveCount = stamp;
      if (transform->IsDirty()) transform->UpdateWorldTransform();
      Transform world = transform->GetParent() ? transform->GetWorldTransform()
                                               : Transform{transform->GetLocalPosition(),
                                                           transform->GetLocalRotation()};
      if (m_setAtTerrainHeight) {
        SimWorld* simWorld = entity->GetWorld();
        physics::PhysicsWorld* physics = simWorld ? simWorld->GetPhysicsWorld() : nullptr;
        vec3 normal{0.f, 1.f, 0.f};
        float height = 0.f;
        // Only the height is replaced, and only if ground is found; otherwise the entity's own y
        // stays. The normal is filled because the call asks for it and is not used.
        if (physics && physics->GetGroundHeightAndNormal(world.position, &normal, &height))
          world.position.y = height;
      }
      instance->SetTransform(world.rotation, world.position);
      return;
    }
  }
  // Reached when the instance has ended or there is none. That includes an effect that never
  // started: with the default kEB_RemoveOnComplete and no effect set, the first enabled tick
  // removes the component.
  ActOnBehavior();
}

void CoEffect::ActOnBehavior() {
  Entity* entity = GetOwner();
  const bool missing = m_effect.IsNull() || !::GetEffect(m_effect);
  switch (m_behavior) {
    case kEB_DestroyOnComplete:
      if (missing && !m_missingLogged) {
        m_missingLogged = true;
        LOG_WARN(kLogCh_Game, "%s: CoEffect: no effect to play ('%s'); the entity is destroyed",
                 entity->GetName().CStr(), EffectNameOf(m_effect));
      }
      // Neither this case nor the next touches a member after its destroying call, as this
      // component may be gone by then.
      entity->Destroy();
      break;
    case kEB_RemoveOnComplete:
      entity->DestroyComponent(this);
      break;
    case kEB_LoopOnComplete:
      // A failed load stays failed: no new attempt every tick.
      if (missing) {
        // Silent if Start has already warned about the failed load, so one failure gives one line.
        if (!m_missingLogged && !m_loadFailed)
          LOG_WARN(kLogCh_Game, "%s: CoEffect: the effect '%s' cannot be played; it loops no more",
                   entity->GetName().CStr(), EffectNameOf(m_effect));
        m_missingLogged = true;
      } else if (!m_loadFailed) {
        Start();
      }
      break;
    case kEB_DoNothingOnComplete:
      break;
  }
}

// Connects render mesh changes to the entity's effect. Start passes the scale only when it creates
// the instance, so a changed scale needs a restart, whereas a new alpha limit can go to the
// running instance. The alpha hook returns whether the entity has a CoEffect at all.
void CoEffect::InstallRenderMeshHooks() {
  CoRenderMesh::EffectHooks hooks;
  hooks.scaleChanged = [](Entity* entity) {
    if (auto* effect = entity->GetComponent<CoEffect>(); effect && effect->m_enableUniformScaling)
      effect->Restart();
  };
  hooks.setMaxAlpha = [](Entity* entity, float alpha) {
    auto* effect = entity->GetComponent<CoEffect>();
    if (effect) effect->SetMaxAlpha(alpha);
    return effect != nullptr;
  };
  CoRenderMesh::SetEffectHooks(hooks);
}

// ---- script functions

namespace {

// Null tells the caller to stop. The missing component is reported here, while a missing entity
// gets no message from this function.
CoEffect* EffectOf(ScriptArgs& a, int index) {
  Entity* entity = a.EntityAt(index);
  if (!entity) return nullptr;
  auto* effect = entity->GetComponent<CoEffect>();
  if (!effect) a.Fail("the entity has no CoEffect");
  return effect;
}

// StartEffect(entity): a stopped component plays again.
int StartEffect(lua_State* L) {
  ScriptArgs a(L, "game.StartEffect");
  if (!a.CountIn(1, 1)) return 0;
  CoEffect* effect = EffectOf(a, 1);
  // An enabled component is left alone, so a repeated call does not restart a running effect.
  if (!effect || effect->m_enabled) return 0;
  effect->m_enabled = true;
  // An instance that was stopped but is still playing out is started again instead of being joined
  // by a second one.
  if (EffectInstance* instance = effect->GetInstance()) {
    instance->Start();
    return 0;
  }
  effect->Start();
  if (EffectInstance* instance = effect->GetInstance()) instance->Start();
  return 0;
}

// StopEffect(entity [, letFinish]): stops it; letFinish is true unless given false.
int StopEffect(lua_State* L) {
  ScriptArgs a(L, "game.StopEffect");
  if (!a.CountIn(1, 2)) return 0;
  CoEffect* effect = EffectOf(a, 1);
  if (!effect) return 0;
  // Lua truth applies: only false and nil are false, so a given 0 still lets the effect finish.
  const bool letFinish = !a.Given(2) || lua_toboolean(L, 2);
  effect->m_enabled = false;
  effect->Release(letFinish);
  return 0;
}

// SetEffect(entity, effect name): plays that effect instead.
int SetEffect(lua_State* L) {
  ScriptArgs a(L, "game.SetEffect");
  if (!a.CountIn(2, 2)) return 0;
  CoEffect* effect = EffectOf(a, 1);
  if (!effect) return 0;
  // The type is tested strictly because lua_tostring would also accept a number and convert it in
  // place on the stack. The comma expression reports the failure and then returns 0, the number of
  // Lua results.
  if (lua_type(L, 2) != LUA_TSTRING) return a.Fail("the effect name is not a string"), 0;
  RsRef<Effect> ref;
  ref.SetName(lua_tostring(L, 2));
  if (ref.IsNull()) return a.Fail("no effect of that name"), 0;
  effect->m_effect = ref;
  effect->Release(true);
  effect->Start();
  return 0;
}

// CreateEffect(name, x, y, z, rx, ry, rz, world [, parent]): plays it, keeping no handle.
int CreateEffectFunction(lua_State* L) {
  ScriptArgs a(L, "game.CreateEffect");
  if (!a.CountIn(8, 9)) return 0;
  if (lua_type(L, 1) != LUA_TSTRING) return a.Fail("the effect name is not a string"), 0;
  vec3 position{0.f, 0.f, 0.f};
  Euler angles{0.f, 0.f, 0.f};
  int world = 0;
  if (!a.FloatAt(2, &position.x) || !a.FloatAt(3, &position.y) || !a.FloatAt(4, &position.z) ||
      !a.FloatAt(5, &angles.x) || !a.FloatAt(6, &angles.y) || !a.FloatAt(7, &angles.z) ||
      !a.IntAt(8, &world))
    return 0;
  if (world < 0 || world > 3) return a.Fail("the world index is not 0 to 3"), 0;
  Entity* parent = nullptr;
  // A parent that is given but cannot be resolved ends the call; the effect is not created
  // unparented instead.
  if (a.Given(9) && !(parent = a.EntityAt(9))) return 0;
  RsRef<Effect> ref;
  ref.SetName(lua_tostring(L, 1));
  quat rotation;
  quat::FromEuler(angles, rotation);
  CreateEntityEffect(ref, parent, world, position, rotation);
  return 0;
}

// Reads its object and number and changes nothing: spawn probability has no
// meaning for a whole effect.
int SetParticleSpawnProbability(lua_State* L) {
  ScriptArgs a(L, "CoEffect.SetParticleSpawnProbability");
  if (!a.CountIn(2, 99)) return 0;
  float probability = 0.f;
  (void)LuaGetRTTIObject(L, 1, CoEffect::StaticType());
  (void)a.FloatAt(2, &probability);
  return 0;
}

}  // namespace

// SetParticleSpawnProbability is absent from this table because it is a method on the component,
// registered through AddScriptMethods.
void BindEffectScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "StartEffect", &StartEffect},
      {"game", "StopEffect", &StopEffect},
      {"game", "SetEffect", &SetEffect},
      {"game", "CreateEffect", &CreateEffectFunction},
  };
  BindScriptFunctions("effects", kBindings);
}
