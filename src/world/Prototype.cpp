/*
 * Builds entities from prototypes by one of two routes. SpawnEntity and Instantiate first ask for
 * a compiled record, which then does the whole job; without one the base class builds from text
 * and the overrides here supply the entity-specific steps. Those steps share a part list that
 * mixes components the entity already holds with new ones not attached yet, so each step that
 * attaches or deletes has to tell them apart. A text spawn that fails ends in DestroyPartial,
 * which queues the entity for destruction instead of deleting it.
 */
#include "world/Prototype.h"

#include <cmath>

#include "core/Log.h"
#include "reflect/Any.h"
#include "reflect/Attribute.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/PrototypeCompiler.h"
#include "world/RenderMeshQuestions.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"

namespace {

// Null until SetDebugRegistrar installs one; FinishInstance tests it before calling.
Prototype::DebugRegistrar g_debugRegistrar = nullptr;

const RTTIType* EntityType() {
  return Entity::CachedType ? Entity::CachedType : Entity::StaticType();
}

// The class is looked up by name on each call, so the answer is simply false while no class of
// that name is registered.
bool IsOfNamedClass(const RTTIObject* object, const char* className) {
  const RTTIType* type = RTTITypeRegistry::FindByName(className);
  return type && object->GetType()->IsA(type);
}

// Rigid bodies and render meshes take a spawn's scale through their "Scale"
// attribute once those classes exist; false when nothing changed.
bool ApplyScale(Component* component, float scale) {
  if (RenderMeshQuestions::Is(component)) return RenderMeshQuestions::Scale(component, scale);
  Attribute* attribute = component->GetType()->FindAttributeByName(Name::Find("Scale"));
  if (!attribute) return false;
  Any current;
  attribute->GetValue(current, component);
  // The type test must come before the cast of the value pointer. An empty value or one of another
  // type goes on to SetValue.
  if (!current.IsEmpty() && current.GetValueType() == std::type_index(typeid(float)) &&
      *static_cast<const float*>(current.GetValuePointer()) == scale)
    return false;
  return attribute->SetValue(component, Any(scale));
}

// A rigid body scales its shape uniformly (and rebuilds its body).
bool ApplyUniformScale(Component* component, float scale) {
  Attribute* attribute = component->GetType()->FindAttributeByName(Name::Find("_UniformScale"));
  return attribute && attribute->SetValue(component, Any(scale));
}

// A null leaf, or one that is not a Prototype, has no world setting to read, and gets the game
// world.
SimWorld* WorldOf(const RTTIPrototype* leaf) {
  const WorldType world = leaf && leaf->GetType()->IsA(Prototype::StaticType())
                              ? static_cast<const Prototype*>(leaf)->m_world
                              : WORLD_Game;
  return SimulationManager::Instance().GetWorld(world);
}

}  // namespace

RTTI_DEFINE_CLASS(Prototype, RTTIPrototype, kMem_Prototype)
void Prototype::DeclareAttributes(AttributeList& list) {
  // These defaults repeat the member initialisers in the class; a change to one side needs the
  // same change on the other.
  REFLECT_MEMBER(list, Prototype, m_noOptimize, "NoOptimize")->SetDefault(Any(false));
  REFLECT_MEMBER(list, Prototype, m_world, "World")->SetDefault(Any(WORLD_Game));
  REFLECT_MEMBER(list, Prototype, m_registerForDebug, "RegisterForDebug")->SetDefault(Any(false));
  REFLECT_MEMBER(list, Prototype, m_compile, "Compile")->SetDefault(Any(true));
}

void Prototype::CopyFrom(const RTTIPrototype& other, bool copyBody) {
  RTTIPrototype::CopyFrom(other, copyBody);
  // The type test guards the cast below: a plain RTTIPrototype has none of these settings, and the
  // current ones are then kept.
  if (&other == this || !other.GetType()->IsA(StaticType())) return;
  const auto& from = static_cast<const Prototype&>(other);
  m_world = from.m_world;
  m_registerForDebug = from.m_registerForDebug;
  m_noOptimize = from.m_noOptimize;
  m_compile = from.m_compile;
}

bool Prototype::Instantiate(RTTIObject* instance, bool placed, const vec3& position,
                            const quat& orientation, float scale) {
  if (const CompiledPrototype* record = GetCompiledPrototype(this)) {
    // A null or non-entity instance goes to the base class even when a record exists.
    if (instance && instance->GetType()->IsA(EntityType())) {
      CompiledPrototype::ApplyToEntity(record, static_cast<Entity*>(instance), placed, position,
                                       orientation, scale);
      return true;
    }
  }
  return RTTIPrototype::Instantiate(instance, placed, position, orientation, scale);
}

void Prototype::CollectComponents(RTTIObject* instance, PrototypePartList& parts) {
  if (!instance || !instance->GetType()->IsA(EntityType())) return;
  auto* entity = static_cast<Entity*>(instance);
  const RTTIType* record = nullptr;
  // Climbs from this prototype towards the root and stops at the first class record, so the
  // nearest one wins.
  for (const RTTIPrototype* p = this; p && !record; p = p->Parent()) record = p->ClassRecord();
  // Only an instance whose type is exactly Entity takes the record; one of a derived class keeps
  // its own type and base name.
  if (record && entity->GetType() == EntityType()) {
    entity->m_typeOverride = record;
    entity->SetBaseName(record->GetName());
  }
  // The entity keeps these components. AddComponents later skips them by its held list, and
  // DestroyPartial recognises them by their owner.
  for (uint32_t i = 0; i < entity->GetComponentCount(); ++i) parts.Add(entity->GetComponentAt(i));
}

void Prototype::PlaceInstance(RTTIObject*, PrototypePartList& parts, const vec3& position,
                              const quat& orientation, float scale) {
  // NaN counts as "not 1".
  const bool scaled = !(scale == 1.f);
  const Transform world{position, orientation};
  bool meshJustScaled = false;
  for (RTTIObject* part : parts) {
    if (!part) continue;
    // With scale 2 and the parts render mesh, transform, render mesh, the first mesh is scaled,
    // the transform is placed and the loop ends, leaving the second mesh alone. With scale 1 the
    // flag stays false, so each transform in the list is placed.
    if (part->GetType()->IsA(CoTransform::StaticType())) {
      auto* transform = static_cast<CoTransform*>(part);
      transform->SetWorldTransform(world);
      if (scaled && IsOfNamedClass(part, "CoPhysicsRigidBody")) ApplyUniformScale(transform, scale);
      if (meshJustScaled) break;
      continue;
    }
    if (!scaled) continue;
    // The comma expression discards what ApplyScale returns: the flag is set for a render mesh
    // even if its scale did not change. Any other non-transform part resets it.
    meshJustScaled = IsOfNamedClass(part, "CoRenderMesh") &&
                     (ApplyScale(static_cast<Component*>(part), scale), true);
  }
}

void Prototype::AddComponents(RTTIObject* instance, PrototypePartList& parts) {
  if (!instance || !instance->GetType()->IsA(EntityType())) {
    RTTIPrototype::AddComponents(instance, parts);
    return;
  }
  auto* entity = static_cast<Entity*>(instance);
  // The world is joined before the first component is attached, so no component here is added to
  // an entity without one.
  if (!entity->GetWorld()) entity->SetWorld(WorldOf(this));
  // Taken before the loop, so it lists just what the entity held beforehand; adding those again is
  // what the test below prevents.
  InlineArray<Component*, 20> held(kMem_Container);
  for (uint32_t i = 0; i < entity->GetComponentCount(); ++i) held.Add(entity->GetComponentAt(i));
  for (RTTIObject* part : parts) {
    if (!part || held.Find(static_cast<Component*>(part)) >= 0) continue;
    if (!part->GetType()->IsA(Component::StaticType())) {
      // Only components belong to an entity; anything else a body added is dropped.
      LOG_WARN(kLogCh_Rsrc, "prototype '%s': '%s' is not a component, dropped",
               GetClassName().CStr(), part->GetType()->GetName().CStr());
      delete part;
      continue;
    }
    entity->AddComponent(static_cast<Component*>(part));
  }
  // Drops the pointers without deleting anything, because the entity now holds the components.
  parts.Clear();
}

void Prototype::FinishInstance(RTTIObject* instance) {
  if (m_registerForDebug && g_debugRegistrar && instance && instance->GetType()->IsA(EntityType()))
    g_debugRegistrar(static_cast<Entity*>(instance));
}

void TakeComponentApart(Entity* entity, Component* component) {
  // The state is exited first, while the component is still attached and its exit code can reach
  // the entity.
  if (StateMachine* machine = component->GetStateMachine()) machine->ExitCurrent();
  entity->DetachComponent(component);
  component->QueueDestroy();
}

void Prototype::RemovePart(RTTIObject* instance, RTTIObject* part) {
  // A component that is not attached yet fails the owner test and is deleted at once. A null part
  // also ends at the delete, which does nothing for null.
  if (instance && part && instance->GetType()->IsA(EntityType()) &&
      part->GetType()->IsA(Component::StaticType()) &&
      static_cast<Component*>(part)->GetOwner() == instance) {
    TakeComponentApart(static_cast<Entity*>(instance), static_cast<Component*>(part));
    return;
  }
  delete part;
}

void Prototype::DestroyPartial(RTTIObject* object, PrototypePartList& parts) {
  Entity* entity =
      object && object->GetType()->IsA(EntityType()) ? static_cast<Entity*>(object) : nullptr;
  for (RTTIObject* part : parts) {
    if (!part) continue;
    auto* component =
        part->GetType()->IsA(Component::StaticType()) ? static_cast<Component*>(part) : nullptr;
    if (entity && component && component->GetOwner() == entity)
      TakeComponentApart(entity, component);
    else delete part;
  }
  parts.Free();
  if (!entity) {
    delete object;
    return;
  }
  // Destruction already asked for is not asked for a second time.
  if (entity->IsPendingDestruction()) return;
  // An entity in no world would never be deleted: it joins one to be.
  if (!entity->GetWorld()) entity->SetWorld(WorldOf(this));
  entity->Destroy();
}

Entity* Prototype::SpawnEntity(RTTIPrototype* prototype, Domain* domain, bool place,
                               const vec3& position, const quat& rotation, float scale) {
  if (!prototype) return nullptr;
  // The compiled route comes before the domain and concreteness tests below; it makes its own test
  // for a null domain.
  if (const CompiledPrototype* record = GetCompiledPrototype(prototype))
    return CompiledPrototype::SpawnEntity(domain, record, place, position, rotation, scale);
  if (!domain || !prototype->IsConcrete()) return nullptr;
  const RTTIType* concrete = prototype->FindConcreteClass();
  RTTIObject* object = concrete ? concrete->Create() : nullptr;
  if (object && !object->GetType()->IsA(EntityType())) {
    LOG_ERROR(kLogCh_Rsrc, "prototype '%s': class '%s' is not an entity",
              prototype->GetClassName().CStr(), concrete->GetName().CStr());
    delete object;
    object = nullptr;
  }
  auto* entity = static_cast<Entity*>(object);
  domain->AddEntity(entity);
  if (!entity) return nullptr;
  // Suspended for the whole text build and resumed on success and failure alike, before a failed
  // entity is taken apart.
  entity->SetAssemblySuspended(true);
  // The qualified call bypasses the override in this class, which would ask for the compiled
  // record again.
  const bool built =
      prototype->RTTIPrototype::Instantiate(entity, place, position, rotation, scale);
  entity->SetAssemblySuspended(false);
  if (built) return entity;
  // The list is empty, so DestroyPartial deals with the entity alone.
  PrototypeParts none;
  prototype->DestroyPartial(entity, none);
  return nullptr;
}

Entity* Prototype::SpawnEntity(RTTIPrototype* prototype, Domain* domain) {
  // On the compiled route, a false place flag turns off positioning and scaling alike.
  return SpawnEntity(prototype, domain, false, vec3{0, 0, 0}, quat{0, 0, 0, 1}, 1.f);
}

void Prototype::RegisterBaseEntity() {
  // Set before the early return, so a repeated call still puts this class in force.
  PrototypeClassOverride = StaticType();
  if (RTTIPrototype::Find(kBaseEntityName)) return;
  // Lives as long as the program: its own reference is never released.
  static Prototype base;
  // The concrete class is set before registration, so whoever finds the prototype by name can
  // already spawn from it.
  base.SetConcreteClass(EntityType());
  RTTIPrototype::RegisterClass(kBaseEntityName, &base);
}

void Prototype::SetDebugRegistrar(DebugRegistrar registrar) { g_debugRegistrar = registrar; }
