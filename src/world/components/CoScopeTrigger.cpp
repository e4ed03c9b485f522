/*
 * Follows player 0 through the volume and keeps the one ObjectScope that belongs to it. Occupant
 * changes arrive in NotifyListeners, either from the base class's Update or from ForceEnter and
 * ForceLeave. An entry takes a reference on m_resourceSet and sets m_trackedPlayer, after which
 * Tick tests the depth until LoadScope runs. A departure, a detach or a change of the active flag
 * ends in UnloadScope. A non-null m_loadedScope is what keeps these paths from loading twice.
 */
#include "world/components/CoScopeTrigger.h"

#include <cstdio>

#include "reflect/Attribute.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/DeletionHold.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/CoEnvironmentTrigger.h"
#include "world/level/Level.h"
#include "world/level/LevelData.h"
#include "world/level/ObjectScope.h"

RTTI_DEFINE_CLASS(CoScopeTrigger, CoPlayerTrigger, kMem_Entity)

void CoScopeTrigger::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoScopeTrigger, m_scopeToLoad, "ScopeToLoad");
  REFLECT_MEMBER(list, CoScopeTrigger, m_debugObjectDataToLoad, "DebugObjectDataToLoad");
  REFLECT_MEMBER(list, CoScopeTrigger, m_offset, "Offset");
  // Goes through accessors because the member holds the inverse width; its initial 0.1 is the same
  // setting as the default 10 here.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, CoScopeTrigger>(
                         "EdgeWidth", &CoScopeTrigger::GetEdgeWidth, &CoScopeTrigger::SetEdgeWidth))
      ->SetDefault(Any(10.0f));
}

namespace {
PodScopeResolver g_podScopeResolver = nullptr;
}  // namespace

void SetPodScopeResolver(PodScopeResolver resolver) { g_podScopeResolver = resolver; }

CoScopeTrigger::CoScopeTrigger() : CoPlayerTrigger(false) {}

CoScopeTrigger::~CoScopeTrigger() {
  // Detaching unloads first; a trigger never attached may still hold a scope.
  UnloadScope();
  DestroyResourceSet(m_resourceSet);
}

void CoScopeTrigger::SetEdgeWidth(float width) { m_inverseEdgeWidth = InverseEdgeWidthOf(width); }

// A null result means there is nothing to load, and the callers test for it. It comes about, for
// example, when a scope is named but there is neither level data nor a resolver.
RsRef<ObjectData> CoScopeTrigger::ResolveObjectData() const {
  if (m_scopeToLoad.IsEmpty()) return m_debugObjectDataToLoad;
  RsRef<ObjectData> out;
  Level* level = SimulationManager::Instance().GetLevel();
  if (level && level->GetLevelData())
    level->GetLevelData()->FindPodScope(out, level->GetGameState(), m_scopeToLoad);
  else if (g_podScopeResolver) g_podScopeResolver(out, m_scopeToLoad);
  return out;
}

Rs_ClumpRef* CoScopeTrigger::CreateResourceSet(const RsRef<ObjectData>& data) {
  Rs_ClumpRef* set = Rs_ClumpRef::CreateForResource(data.GetHandle());
  if (!set) {
    set = new (kMem_RsrcSystem) Rs_ClumpRef;
    set->Init("CoScopeTrigger");
  }
  set->AddResource(data.GetHandle());
  return set;
}

// Takes the pointer by reference to null the caller's member, so a second call does nothing.
void CoScopeTrigger::DestroyResourceSet(Rs_ClumpRef*& set) {
  if (!set) return;
  set->Destroy();
  delete set;
  set = nullptr;
}

void CoScopeTrigger::OnAttach() {
  const RsRef<ObjectData> data = ResolveObjectData();
  // OnDetach leaves the set in place, so attaching again keeps the existing one instead of
  // overwriting the pointer.
  if (!data.IsNull() && !m_resourceSet) m_resourceSet = CreateResourceSet(data);
}

void CoScopeTrigger::OnDetach() { UnloadScope(); }

void CoScopeTrigger::Tick(float dt) {
  (void)dt;
  // Update can load the scope itself by way of NotifyListeners, so m_loadedScope is tested after
  // it.
  if (m_active) Update();
  if (m_loadedScope) return;
  Entity* tracked = m_trackedPlayer.Get();
  if (!tracked) return;
  // The tracked player must still be an occupant; with the default EdgeWidth the scope loads once
  // the player is 10 units inside the surface.
  for (TriggerOccupant& record : m_occupants)
    if (record.entity.Get() == tracked) {
      if (!m_loadedScope && GetScopeWeight(tracked) >= 1.0f) LoadScope();
      return;
    }
}

void CoScopeTrigger::NotifyListeners(const Array<TriggerOccupant>& entered,
                                     const Array<TriggerOccupant>& left) {
  // Listeners hear of the change before the scope is loaded, refreshed or unloaded.
  CoTriggerVolume::NotifyListeners(entered, left);
  bool trackedLeft = false;
  for (const TriggerOccupant& record : left) {
    // RefreshScope clears m_trackedPlayer by way of UnloadScope although a scope is loaded again
    // afterwards. With nothing tracked, any departure therefore counts as the tracked one.
    if (!m_trackedPlayer.Get() || record.entity == m_trackedPlayer) {
      trackedLeft = true;
      break;
    }
  }
  Entity* player = GetPlayerZero();
  bool playerEntered = false;
  if (player)
    for (const TriggerOccupant& record : entered)
      playerEntered = playerEntered || const_cast<EntityRef&>(record.entity).Get() == player;

  if (playerEntered && !trackedLeft) {
    if (m_loadedScope) {
      RefreshScope();
      return;
    }
    if (m_resourceSet) {
      // This reference is the one the last branch gives back when the player leaves.
      m_resourceSet->AddRef(1);
      m_resourceSet->Request(1);
    }
    m_trackedPlayer.Set(player);
    // A player who appears deep inside, as after a teleport, gets the scope in this call without
    // waiting for a Tick.
    if (!m_loadedScope && GetScopeWeight(player) >= 1.0f) LoadScope();
  } else if (trackedLeft && playerEntered) {
    // Leaving and entering in the same step keeps the loaded scope, unless its data has changed.
    RefreshScope();
  } else if (trackedLeft) {
    // The count is tested first because a departure can arrive with no entry before it.
    if (m_resourceSet && m_resourceSet->GetRefCount() > 0) m_resourceSet->AddRef(-1);
    UnloadScope();
  }
}

float CoScopeTrigger::GetScopeWeight(Entity* entity) {
  vec3 position;
  // Without a transform the weight is 0, so such an entity never brings about a load.
  if (!GetEntityWorldPosition(entity, position)) return 0.0f;
  return EdgeWeight(SignedDistance(ToLocal(position, true)), m_inverseEdgeWidth);
}

void CoScopeTrigger::LoadScope() {
  const RsRef<ObjectData> data = ResolveObjectData();
  if (data.IsNull()) return;
  if (m_resourceSet) m_resourceSet->Request(2);
  char text[260];
  const char* name = RsRef<ObjectData>::GetShortName(data.GetHandle());
  // The handle index follows the short name, so a resource "Dock" with index 12 gives "Dock:12"; a
  // longer text is cut to fit the buffer.
  snprintf(text, sizeof text, "%s:%i", name ? name : "", int(RsHandleIndex(data.GetHandle())));
  auto* scope = new (kMem_TitleMisc) ObjectScope(data, Name(text));
  m_loadedScope = scope;
  scope->m_origin = m_offset;
  // Held while the scope's content is made, so it cannot go away meanwhile.
  const RsRef<ObjectData> held = data;
  if (held.Get() && !scope->AreStaticObjectsLoaded())
    scope->LoadStaticObjects(held.Get()->m_staticShape, SimulationManager::Instance().GetWorld(0),
                             Domain::GetKnown(kKD_Terrain), scope->GetName().CStr());
  scope->AddToScene();
  scope->SpawnObjects();
}

// Can be called with nothing loaded: it still releases the tracked player and flushes deleted
// entities.
void CoScopeTrigger::UnloadScope() {
  m_trackedPlayer.Release();
  if (m_loadedScope) {
    if (Domain* domain = m_loadedScope->GetDomain()) {
      // The entities go before their domain, and the scope forgets the domain before it is deleted
      // itself.
      domain->DestroyAllEntities();
      if (!domain->IsDestroyed()) domain->RequestDestroy();
      m_loadedScope->ForgetDomain();
    }
    delete m_loadedScope;
    m_loadedScope = nullptr;
  }
  // A caller walking triggers it collected (this one may be among the deleted)
  // holds deletion; so does a running step.
  FlushDeletedEntitiesWhenSafe(true);
}

void CoScopeTrigger::RefreshScope() {
  if (!m_loadedScope) return;
  const RsRef<ObjectData> data = ResolveObjectData();
  if (data.GetHandle() == m_loadedScope->GetObjectData().GetHandle()) return;
  // The new set is made and referenced before the old scope and set go. If the data is now null,
  // the old scope is still unloaded and LoadScope returns without making another.
  Rs_ClumpRef* fresh = data.IsNull() ? nullptr : CreateResourceSet(data);
  if (fresh) fresh->AddRef(1);
  UnloadScope();
  DestroyResourceSet(m_resourceSet);
  m_resourceSet = fresh;
  LoadScope();
}

void CoScopeTrigger::OnActiveChanged() {
  ClearOccupants();
  UnloadScope();
}

// Recording the occupant keeps the next Update from reporting the same entry again. An entity
// already recorded changes nothing.
void CoScopeTrigger::ForceEnter(const TriggerOccupant& occupant) {
  for (const TriggerOccupant& record : m_occupants)
    if (record.entity == occupant.entity) return;
  m_occupants.Add(TriggerOccupant(occupant.entity));
  InlineArray<TriggerOccupant, 1> entered(kMem_Entity);
  entered.Add(TriggerOccupant(occupant.entity));
  const Array<TriggerOccupant> none(kMem_Entity);
  NotifyListeners(entered, none);
}

void CoScopeTrigger::ForceLeave(const TriggerOccupant& occupant) {
  for (uint32_t i = 0; i < m_occupants.Count();) {
    // The last record moves into slot i, so i advances only when nothing was removed.
    if (m_occupants[i].entity == occupant.entity) m_occupants.RemoveAtSwap(i);
    else ++i;
  }
  InlineArray<TriggerOccupant, 1> left(kMem_Entity);
  left.Add(occupant);
  const Array<TriggerOccupant> none(kMem_Entity);
  // The departure is announced even if the entity was not among the occupants.
  NotifyListeners(none, left);
}
