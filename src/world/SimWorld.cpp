#include "world/SimWorld.h"

#include <cstring>

#include "core/Name.h"
#include "physics/PhysicsWorld.h"
#include "world/KQBroadphaseCallback.h"
#include "reflect/RTTIType.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimulationManager.h"
#include "world/stubs/TerrainServices.h"

namespace {

// The classes that have a component group, in group order. A class registered
// after an ancestor's group receives nothing; classes not (yet) registered get
// no group.
constexpr const char* kGroupClasses[] = {
    "CoPhysicsFixedRigidBody",
    "CoLocator",
    "CoSkeleton",
    "CoPhysicsRigidBody",
    "CoPhysics",
    "CoSimulation",
    "CoTriggerVolume",
    "CoController",
    "CoInteraction",
    "CoNavigation",
    "CoLocomotion",
    "CoObstacleAvoidance",
    "CoCamera",
    "CoCameraController",
    "CoDamageableBase",
    "CoRenderMesh",
    "CoDebugRender",
    "CoLight",
    "CoTeam",
    "CoTransform",
    "CoSoundData",
    "CoObstacle",
    "CoOccluder",
    "CoIncluder",
    "CoSpline",
    "CoNavWaypoint",
    "CoPlayerStart",
    "CoPathObstruction",
    "CoDummyPhysics",
};

// The groups a step ticks, in order; the ungrouped components come last.
constexpr const char* kTickedGroups[] = {
    "CoPhysics",        "CoPhysicsRigidBody", "CoCameraController",  "CoCamera",
    "CoTriggerVolume",  "CoSimulation",       "CoController",        "CoInteraction",
    "CoDamageableBase", "CoNavigation",       "CoObstacleAvoidance", "CoLocomotion",
};

constexpr int kMaxClearRounds = 5;

}  // namespace

SimWorld::SimWorld(WorldType number) : m_number(number) {
  // Lists that empty and fill again every step keep their storage.
  m_deletionQueue.SetKeepCapacity(true);
  m_ungrouped.SetKeepCapacity(true);
  for (PassCopy& copy : m_passCopies) copy.members.SetKeepCapacity(true);
  // The lockstep world simulates; world 3 answers queries with nothing.
  if (number == WorldType(0) || number == WorldType(3)) {
    // The level's extents once it gives them, a box of 512 until then.
    const float e = physics::PhysicsWorld::kDefaultExtent;
    Box3 box = SimulationManager::Instance().GetWorldExtents();
    if (!(box.max.x > box.min.x && box.max.y > box.min.y && box.max.z > box.min.z))
      box = Box3{{-e, -e, -e}, {e, e, e}};
    m_physics =
        new (kMem_PhysicsRuntime) physics::PhysicsWorld(box.min, box.max, number == WorldType(3));
    m_physics->SetTerrainHeightSource(&terrain::GetGroundHeight);
    m_physics->SetBoundsHandler(new (kMem_PhysicsRuntime) KQBroadphaseCallback(this));
  }
}

SimWorld::~SimWorld() {
  DestroyAllEntities();
  FlushDeletedEntities();
  // After the entities: their bodies and regions leave it as they go.
  delete m_physics;
  delete m_tileManager;
}

void SimWorld::SetTileManager(TileManager* manager) {
  if (manager == m_tileManager) return;
  if (m_physics) m_physics->SetTerrain(manager);
  if (manager) manager->SetPhysicsWorld(m_physics);
  delete m_tileManager;
  m_tileManager = manager;
}

void SimWorld::Init() {
  if (!m_groups.IsEmpty()) return;
  for (const char* name : kGroupClasses) {
    const RTTIType* type = RTTITypeRegistry::FindByName(name);
    if (!type) continue;
    Group* group = m_groups.AddDefault();
    group->type = type;
    group->members.SetKeepCapacity(true);
  }
  for (GroupCacheEntry& e : m_groupCache) e = GroupCacheEntry{};
}

void SimWorld::Clear() {
  // One round always (unnamed entities leave no trace in the name table), more
  // while named ones remain.
  for (int round = 0; round < kMaxClearRounds && (round == 0 || GetNamedCount() > 0); ++round) {
    DestroyAllEntities();
    FlushDeletedEntities();
  }
}

void SimWorld::SetTimeScale(int slot, float scale) {
  if (slot < 0 || slot >= kTimeScaleSlots) return;
  m_timeScales[slot] = scale;
  m_timeScaleDirty = true;
}

float SimWorld::GetTimeScale() {
  if (m_timeScaleDirty) {
    m_timeScale = 1.f;
    for (float scale : m_timeScales) m_timeScale *= scale;
    m_timeScaleDirty = false;
  }
  return m_timeScale;
}

void SimWorld::Step() {
  FlushDeletedEntities();
  m_simulationTime += double(kStepLength);
  ++m_totalTicks;
  SimulationManager::SetOutsideWorldTick(false);
  // Before the components, so triggers see this step's overlaps.
  if (m_physics) {
    // Only the lockstep world serves the physics listeners.
    const bool listeners = m_number == WorldType(0);
    if (listeners) physics::PhysicsListener::UpdateAll();
    m_physics->Step(kStepLength);
    if (listeners) physics::PhysicsListener::DispatchAll();
  }
  Tick(kStepLength);
  SimulationManager::SetOutsideWorldTick(true);
  FlushDeletedEntities();
  // Their entities are queued now and deleted by the next flush.
  Domain::CleanupDeletedDomains();
  // Names of deleted entities and dropped texts go back a slice a tick.
  NameTable::Instance().Purge();
}

void SimWorld::UpdateComponentGroup(const Array<Component*>& list, float h) {
  // A copy, so components joining or leaving during the pass do not disturb it;
  // none is deleted before the pass ends (deletion waits for the flush). A nested
  // pass takes the next level's buffer, leaving this one's copy intact.
  Array<Component*> deep(kMem_Entity);
  Array<Component*>& copy =
      m_passDepth < kKeptPassLevels ? m_passCopies[m_passDepth].members : deep;
  ++m_passDepth;
  copy.Clear();
  copy.Append(list.Data(), list.Count());
  for (Component* component : copy) {
    if (!component->GetOwner()) continue;
    component->Tick(h);
    if (StateMachine* machine = component->GetStateMachine()) machine->Update(h);
    if (m_traceHook) m_traceHook(m_traceUser, component);
  }
  copy.Clear();
  --m_passDepth;
}

void SimWorld::UpdateGroupByName(const Name& className, float h) {
  for (const Group& group : m_groups)
    if (group.type->GetName() == className) {
      UpdateComponentGroup(group.members, h);
      return;
    }
}

void SimWorld::Tick(float h) {
  static const Name* const ticked = [] {
    static Name names[std::size(kTickedGroups)];
    for (size_t i = 0; i < std::size(kTickedGroups); ++i) names[i] = Name::Static(kTickedGroups[i]);
    return names;
  }();
  for (size_t i = 0; i < std::size(kTickedGroups); ++i) UpdateGroupByName(ticked[i], h);
  UpdateComponentGroup(m_ungrouped, h);
}

void SimWorld::FlushDeletedEntities() {
  while (!m_deletionQueue.IsEmpty() || Component::QueuedCount() > 0) {
    // Deleting may queue more entities: take a batch out and delete it.
    InlineArray<Entity*, 64> batch(kMem_Entity);
    batch.Append(m_deletionQueue.Data(), m_deletionQueue.Count());
    m_deletionQueue.Clear();
    for (Entity* entity : batch) delete entity;
    Component::DeleteQueued();
  }
}

void SimWorld::DestroyAllEntities() {
  // Every entity of this world, found through the handle table in slot order
  // (the same on every machine): the name table would miss unnamed entities and
  // all but the newest of several sharing one name.
  const EntityHandleTable& table = EntityHandleTable::Instance();
  const int32_t mark = table.HighWaterMark();
  for (int32_t i = 0; i <= mark; ++i) {
    Entity* entity = table.Resolve(i);
    if (entity && entity->GetWorld() == this) entity->Destroy();
  }
}

int SimWorld::FindComponentGroup(const RTTIType* type) const {
  for (uint32_t g = 0; g < m_groups.Count(); ++g)
    if (type->IsA(m_groups[g].type)) return int(g);
  return -1;
}

int SimWorld::CachedGroupOf(const RTTIType* type) {
  GroupCacheEntry& e = m_groupCache[(uintptr_t(type) >> 4) & 31];
  if (e.type != type || e.parent != type->Parent())
    e = GroupCacheEntry{type, type->Parent(), FindComponentGroup(type)};
  return e.group;
}

Array<Component*>* SimWorld::ListFor(const RTTIType* type) {
  const int g = CachedGroupOf(type);
  return g >= 0 ? &m_groups[uint32_t(g)].members : &m_ungrouped;
}

void SimWorld::AddComponent(Component* component) { ListFor(component->GetType())->Add(component); }

void SimWorld::RemoveComponent(Component* component) {
  Array<Component*>* list = ListFor(component->GetType());
  const int i = list->Find(component);
  if (i >= 0) list->RemoveAtSwap(uint32_t(i));
}

void SimWorld::CollectComponents(Array<Component*>& out, const SimWorld& world,
                                 const RTTIType* type) {
  bool exact = false, filtered = false;
  auto filter = [&](const Array<Component*>& list) {
    for (Component* c : list)
      if (c->GetType()->IsA(type)) out.Add(c);
  };
  for (const Group& group : world.m_groups) {
    if (group.type->IsA(type)) {
      out.Append(group.members.Data(), group.members.Count());
      if (group.type == type) {
        exact = true;
        break;
      }
    } else if (type->IsA(group.type)) {
      filter(group.members);
      filtered = true;
      break;
    }
  }
  if (!exact && !filtered) filter(world.m_ungrouped);
}

bool SimWorld::AutomaticNameTaken(const Name& base, uint32_t number) {
  // A live number is seen again only once the counter has wrapped.
  if (m_automaticNames.Find(number)) return true;
  if (!m_explicitNumbers.Find(number)) return false;
  return m_names.Find(SpellAutomaticEntityName(base, number)) != nullptr;
}

void SimWorld::CountExplicitNumber(const Name& name, bool added) {
  size_t baseLength;
  uint32_t number;
  const char* text = name.CStr();
  if (!SplitAutomaticEntityName(text, strlen(text), &baseLength, &number)) return;
  uint32_t* count = m_explicitNumbers.FindOrInsert(number, 0);
  *count += added ? 1 : uint32_t(-1);
  if (*count == 0) m_explicitNumbers.Remove(number);
}

Entity* SimWorld::FindAutomaticName(const Name& name) const {
  if (m_automaticNames.Count() == 0) return nullptr;
  size_t baseLength;
  uint32_t number;
  const char* text = name.CStr();
  if (!SplitAutomaticEntityName(text, strlen(text), &baseLength, &number)) return nullptr;
  auto* entry = const_cast<HashTable<uint32_t, EntityRef>&>(m_automaticNames).Find(number);
  Entity* entity = entry ? entry->value.Get() : nullptr;
  if (!entity) return nullptr;
  const char* base = entity->NumberedBase().CStr();
  return strlen(base) == baseLength && memcmp(base, text, baseLength) == 0 ? entity : nullptr;
}

void SimWorld::RegisterEntityName(Entity* entity) {
  if (entity->HasAutomaticName()) {
    const Name& base = entity->NextNumberedBase();
    uint32_t number = m_nameCounter++;
    while (AutomaticNameTaken(base, number)) number = m_nameCounter++;
    entity->SetNameNumber(number);
    m_automaticNames.FindOrInsert(number, EntityRef())->Set(entity);
    return;
  }
  // A numbered name kept while not automatic is an explicit name from now on.
  if (entity->m_numbered) {
    entity->GetName();
    entity->ClearNameNumber();
  }
  // An unnamed entity has nothing to be found by.
  const Name& name = entity->GetName();
  if (name.IsEmpty()) return;
  if (auto* entry = m_names.Find(name)) {
    entry->value.Set(entity);
    return;
  }
  // An automatic name of the same text loses its mapping, as an older explicit
  // one would.
  if (Entity* shadowed = FindAutomaticName(name)) m_automaticNames.Remove(shadowed->m_nameNumber);
  CountExplicitNumber(name, true);
  m_names.FindOrInsert(name, EntityRef())->Set(entity);
}

void SimWorld::UnregisterEntityName(Entity* entity) {
  if (entity->m_numbered) {
    auto* entry = m_automaticNames.Find(entity->m_nameNumber);
    if (entry && entry->value.Index() == entity->GetHandleIndex())
      m_automaticNames.Remove(entity->m_nameNumber);
    return;
  }
  const Name& name = entity->GetName();
  auto* entry = m_names.Find(name);
  if (!entry || entry->value.Index() != entity->GetHandleIndex()) return;
  m_names.Remove(name);
  CountExplicitNumber(name, false);
}

Entity* SimWorld::FindEntityByName(const Name& name) const {
  auto* entry = const_cast<HashTable<Name, EntityRef>&>(m_names).Find(name);
  if (entry) return entry->value.Get();
  return name.IsEmpty() ? nullptr : FindAutomaticName(name);
}
