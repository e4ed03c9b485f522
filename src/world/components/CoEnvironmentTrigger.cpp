#include "world/components/CoEnvironmentTrigger.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "audio/SoundManager.h"
#include "reflect/Attribute.h"
#include "reflect/AttributeModifier.h"
#include "world/Entity.h"
#include "world/EntityRefText.h"
#include "world/SoundHandle.h"

RTTI_DEFINE_CLASS(CoEnvironmentTrigger, CoPlayerTrigger, kMem_Entity)
RTTI_DEFINE_CLASS(CoMetaEnvironment, Component, kMem_Entity)

namespace {

using ModifierList = Array<AttributeModifier*>;

// A modifier list the component owns. Data read again, a compiled record applied
// over it or a script's new list replaces the old one, and what the old one held
// alone is deleted; the list is never cleared under its owner.
template <class C>
class ModifierListAttribute final : public TypedAttribute<ModifierList> {
 public:
  ModifierListAttribute(const char* name, ModifierList C::*list)
      : TypedAttribute<ModifierList>(name, false), m_list(list) {
    AddFlags(attribute_detail::kAccessorFlags<ModifierList>);
  }
  ModifierList Get(const Object* object) const override {
    const ModifierList& list = attribute_detail::ObjectAs<C>(object)->*m_list;
    ModifierList out(kMem_Container);
    out.Append(list.Data(), list.Count());
    return out;
  }
  void Set(Object* object, const ModifierList& value) const override {
    C* c = attribute_detail::ObjectAs<C>(object);
    // Lists come from data, so "listed?" is a binary search, not a scan.
    ModifierList sorted(kMem_Container);
    sorted.Append(value.Data(), value.Count());
    std::sort(sorted.begin(), sorted.end(), std::less<>());
    Array<uint8_t> kept(kMem_Container);
    kept.Resize(sorted.Count());
    auto indexOf = [&](AttributeModifier* modifier) {
      return std::lower_bound(sorted.begin(), sorted.end(), modifier, std::less<>()) -
             sorted.begin();
    };
    ModifierList old(static_cast<ModifierList&&>(c->*m_list));
    ModifierList& taken = c->*m_list;
    taken = ModifierList(kMem_Entity);
    for (AttributeModifier* modifier : value) {
      if (modifier) {
        // A pointer listed twice would be deleted twice.
        uint8_t& seen = kept[uint32_t(indexOf(modifier))];
        if (seen) continue;
        seen = 1;
      }
      taken.Add(modifier);
    }
    // The scene graph lets go of the old list before it is deleted.
    c->RepushModifiers();
    for (AttributeModifier* modifier : old)
      if (modifier && !std::binary_search(sorted.begin(), sorted.end(), modifier, std::less<>()))
        delete modifier;
  }
  Attribute* CloneWithDefault(const ModifierList&) const override { return nullptr; }

 private:
  ModifierList C::*m_list;
};

// The handle's set, when pushed, takes the three lists at its weight and priority.
void RepushModifierSet(ModifierHandle& handle, const ModifierList& post, const ModifierList& fog,
                       const ModifierList& perf) {
  if (const RenderModifierSet* set = SceneServices::Resolve(handle))
    SceneServices::Get().AddRenderModifiers(post, fog, perf, handle, set->weight, set->priority);
}

template <class C>
void DeclareEnvironmentSet(AttributeList& list) {
  REFLECT_MEMBER(list, C, m_climateOverride, "ClimateOverride");
  REFLECT_MEMBER(list, C, m_audioEnvironment, "AudioEnvironment");
  AddAttribute(list,
               new (kMem_Attribute) ModifierListAttribute<C>("PostModifiers", &C::m_postModifiers));
  AddAttribute(list,
               new (kMem_Attribute) ModifierListAttribute<C>("FogModifiers", &C::m_fogModifiers));
  AddAttribute(list,
               new (kMem_Attribute) ModifierListAttribute<C>("PerfModifiers", &C::m_perfModifiers));
}

// The audio environment's persistent background cue; the resource carries none
// until audio environments are read, so no ambience starts.
SoundCue AmbienceCueOf(const RsRef<AudioEnvironment>& environment) {
  (void)environment;
  return SoundCue{};
}

SoundInstance* StartAmbience(const RsRef<AudioEnvironment>& environment, CoTriggerVolume* trigger) {
  if (environment.IsNull() || trigger->GetBoundingRadius() <= 0.00001f) return nullptr;
  SoundCue cue = AmbienceCueOf(environment);
  if (cue.name.IsEmpty()) return nullptr;
  const float r = trigger->GetInnerRadius();
  trigger->UpdateWorldTransform();
  return SoundManager::Instance().PlayCueWithRange(cue, trigger->GetWorldPosition(), 0.9f * r, r);
}

void StopAmbience(SoundInstance*& instance) {
  delete instance;
  instance = nullptr;
}

}  // namespace

void CoEnvironmentTrigger::DeclareAttributes(AttributeList& list) {
  DeclareEnvironmentSet<CoEnvironmentTrigger>(list);
  REFLECT_MEMBER(list, CoEnvironmentTrigger, m_setDefaultClimate, "SetDefaultClimate");
  REFLECT_MEMBER(list, CoEnvironmentTrigger, m_setDefaultAudioEnvironment,
                 "SetDefaultAudioEnvironment");
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, CoEnvironmentTrigger>(
                         "EdgeWidth", &CoEnvironmentTrigger::GetEdgeWidth,
                         &CoEnvironmentTrigger::SetEdgeWidth))
      ->SetDefault(Any(10.0f));
}

void CoMetaEnvironment::DeclareAttributes(AttributeList& list) {
  DeclareEnvironmentSet<CoMetaEnvironment>(list);
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<EntityRef>, CoMetaEnvironment>(
                         "EnvironmentTriggers", &CoMetaEnvironment::GetEnvironmentTriggers,
                         &CoMetaEnvironment::SetEnvironmentTriggers));
}

float InverseEdgeWidthOf(float width) {
  // Written so that NaN takes the smallest width too.
  return width > kMinEdgeWidth ? 1.0f / width : 1.0f / kMinEdgeWidth;
}

float EdgeWeight(float signedDistance, float inverseWidth) {
  const float w = -signedDistance * inverseWidth;
  if (w > 0.0f && w < 1.0f) return w;
  return w >= 1.0f ? 1.0f : 0.0f;
}

void DeleteModifiers(Array<AttributeModifier*>& modifiers) {
  for (AttributeModifier* modifier : modifiers) delete modifier;
  modifiers.Free();
}

// ---- CoEnvironmentTrigger ----

CoEnvironmentTrigger::CoEnvironmentTrigger() : CoPlayerTrigger(false) {}

CoEnvironmentTrigger::~CoEnvironmentTrigger() {
  StopAmbience(m_ambienceInstance);
  DeleteModifiers(m_postModifiers);
  DeleteModifiers(m_fogModifiers);
  DeleteModifiers(m_perfModifiers);
}

float CoEnvironmentTrigger::GetBlendWeight(Entity* entity, CoEnvironmentTrigger* trigger) {
  vec3 position;
  if (!trigger || !GetEntityWorldPosition(entity, position)) return 0.0f;
  return EdgeWeight(trigger->SignedDistance(trigger->ToLocal(position, true)),
                    trigger->m_inverseEdgeWidth);
}

void CoEnvironmentTrigger::OnAttach() {
  m_ambienceInstance = StartAmbience(m_audioEnvironment, this);
}

void CoEnvironmentTrigger::OnDetach() {
  RemoveOverrides();
  StopAmbience(m_ambienceInstance);
  DeleteModifiers(m_postModifiers);
  DeleteModifiers(m_fogModifiers);
  DeleteModifiers(m_perfModifiers);
}

void CoEnvironmentTrigger::RepushModifiers() {
  RepushModifierSet(m_modifierHandle, m_postModifiers, m_fogModifiers, m_perfModifiers);
}

void CoEnvironmentTrigger::RemoveOverrides() {
  ClimateManager& climate = ClimateManager::Get();
  climate.RemoveWeightedClimate(m_climateHandle);
  climate.RemoveWeightedAudioEnvironment(m_audioHandle);
  SceneServices::Get().RemoveRenderModifiers(m_modifierHandle);
  m_drivingEntity.Release();
}

void CoEnvironmentTrigger::OnActiveChanged() {
  ClearOccupants();
  RemoveOverrides();
}

void CoEnvironmentTrigger::NotifyListeners(const Array<TriggerOccupant>& entered,
                                           const Array<TriggerOccupant>& left) {
  CoTriggerVolume::NotifyListeners(entered, left);
  Entity* driving = m_drivingEntity.Get();
  for (const TriggerOccupant& record : left) {
    Entity* gone = const_cast<EntityRef&>(record.entity).Get();
    if (!gone || gone == driving) {
      RemoveOverrides();
      break;
    }
  }
  if (entered.IsEmpty()) return;
  Entity* player = GetPlayerZero();
  Entity* found = nullptr;
  bool matched = false;
  for (const TriggerOccupant& record : entered) {
    Entity* e = const_cast<EntityRef&>(record.entity).Get();
    if (e == player) {
      found = e;
      matched = true;
      break;
    }
  }
  if (!matched) return;
  const float w = GetBlendWeight(found, this);
  ClimateManager& climate = ClimateManager::Get();
  if (m_setDefaultClimate) climate.SetDefaultClimate(m_climateOverride);
  else climate.PushWeightedClimate(m_climateHandle, m_climateOverride, w);
  if (m_setDefaultAudioEnvironment) climate.SetAudioEnvironment(m_audioEnvironment);
  else climate.PushWeightedAudioEnvironment(m_audioEnvironment, m_audioHandle, w);
  SceneServices::Get().AddRenderModifiers(m_postModifiers, m_fogModifiers, m_perfModifiers,
                                          m_modifierHandle, w, 0);
  m_drivingEntity.Set(found);
}

void CoEnvironmentTrigger::Tick(float dt) {
  (void)dt;
  if (m_active) Update();
  if (m_occupants.IsEmpty()) return;
  Entity* driving = m_drivingEntity.Get();
  if (!driving) return;
  bool inside = false;
  for (TriggerOccupant& record : m_occupants) inside = inside || record.entity.Get() == driving;
  if (!inside) return;
  const float w = GetBlendWeight(driving, this);
  if (WeightedClimate* c = ClimateManager::Resolve(m_climateHandle)) c->weight = w;
  if (WeightedAudioEnvironment* a = ClimateManager::Resolve(m_audioHandle)) a->weight = w;
  if (RenderModifierSet* m = SceneServices::Resolve(m_modifierHandle)) m->weight = w;
}

// ---- CoMetaEnvironment ----

CoMetaEnvironment::~CoMetaEnvironment() {
  for (Entry& entry : m_entries) StopAmbience(entry.ambience);
  DeleteModifiers(m_postModifiers);
  DeleteModifiers(m_fogModifiers);
  DeleteModifiers(m_perfModifiers);
}

Array<EntityRef> CoMetaEnvironment::GetEnvironmentTriggers() const {
  Array<EntityRef> out(kMem_Container);
  for (const Entry& entry : m_entries) out.Add(entry.entity);
  return out;
}

void CoMetaEnvironment::SetEnvironmentTriggers(const Array<EntityRef>& triggers) {
  UnregisterAll();
  for (const EntityRef& ref : triggers) {
    Entry* entry = m_entries.AddDefault();
    entry->entity = ref;
  }
}

void CoMetaEnvironment::UnregisterAll() {
  for (Entry& entry : m_entries) {
    StopAmbience(entry.ambience);
    if (!entry.registered) continue;
    Entity* e = entry.entity.Get();
    if (auto* trigger = e ? e->GetComponent<CoEnvironmentTrigger>() : nullptr)
      trigger->RemoveListener(this);
  }
  m_entries.Free();
}

void CoMetaEnvironment::RepushModifiers() {
  RepushModifierSet(m_modifierHandle, m_postModifiers, m_fogModifiers, m_perfModifiers);
}

void CoMetaEnvironment::RemovePushed() {
  ClimateManager& climate = ClimateManager::Get();
  climate.RemoveWeightedClimate(m_climateHandle);
  climate.RemoveWeightedAudioEnvironment(m_audioHandle);
  SceneServices::Get().RemoveRenderModifiers(m_modifierHandle);
}

void CoMetaEnvironment::OnDetach() {
  RemovePushed();
  UnregisterAll();
  DeleteModifiers(m_postModifiers);
  DeleteModifiers(m_fogModifiers);
  DeleteModifiers(m_perfModifiers);
}

void CoMetaEnvironment::Tick(float dt) {
  (void)dt;
  float sum = 0.0f;
  bool any = false;
  Entity* player = m_entries.IsEmpty() ? nullptr : GetPlayerZero();
  for (Entry& entry : m_entries) {
    Entity* e = entry.entity.Get();
    if (!e) continue;
    auto* trigger = e->GetComponent<CoEnvironmentTrigger>();
    if (!entry.registered) {
      if (trigger) {
        trigger->AddListener(this);
        entry.count = int32_t(trigger->GetOccupants().Count());
        if (!entry.ambience) entry.ambience = StartAmbience(m_audioEnvironment, trigger);
      }
      entry.registered = true;
    }
    if (trigger && entry.count != 0) {
      sum += CoEnvironmentTrigger::GetBlendWeight(player, trigger);
      any = true;
    }
  }
  if (!any) {
    RemovePushed();
    return;
  }
  const float w = sum < 1.0f ? sum : 1.0f;
  ClimateManager& climate = ClimateManager::Get();
  if (WeightedClimate* c = ClimateManager::Resolve(m_climateHandle)) c->weight = w;
  else climate.PushWeightedClimate(m_climateHandle, m_climateOverride, w);
  if (WeightedAudioEnvironment* a = ClimateManager::Resolve(m_audioHandle)) a->weight = w;
  else climate.PushWeightedAudioEnvironment(m_audioEnvironment, m_audioHandle, w);
  if (RenderModifierSet* m = SceneServices::Resolve(m_modifierHandle)) m->weight = w;
  else
    SceneServices::Get().AddRenderModifiers(m_postModifiers, m_fogModifiers, m_perfModifiers,
                                            m_modifierHandle, w, 0);
}

void CoMetaEnvironment::OnTriggerVolumeChanged(CoTriggerVolume* trigger,
                                               const Array<TriggerOccupant>& entered,
                                               const Array<TriggerOccupant>& left) {
  bool occupied = false;
  for (Entry& entry : m_entries) {
    Entity* e = entry.entity.Get();
    if (!e) {
      entry.count = 0;
    } else if (e->GetComponent<CoTriggerVolume>() == trigger) {
      entry.count += int32_t(entered.Count()) - int32_t(left.Count());
    }
    occupied = occupied || entry.count != 0;
  }
  if (!m_entries.IsEmpty() && occupied) return;
  RemovePushed();
}
