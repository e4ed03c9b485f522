/*
 * Runs effects from creation to deletion. CreateEffect builds an instance from an effect's
 * timeline, gives it a slot that handles resolve through and puts it on the live list; Tick then
 * advances the live instances, which start their events as these fall due. Ending has two steps:
 * DestroyInstance drops the events and the shared counts and marks the instance finished, and the
 * object itself is deleted later by Tick or ClearAll. Instances of the same effect share one
 * resource set, which is kept while their count is above zero. Effects nested in events come back
 * through CreateEffect, so creation is recursive.
 */
#include "effects/EffectManager.h"

#include <cmath>

#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "core/Log.h"
#include "effects/ParticleEvent.h"
#include "resources/Rs_Clump.h"
#include "scene/RsUsageTracker.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

namespace {

// Every resource of the set, for the usage tracker.
void CollectHandles(const Rs_ClumpRef& resources, Array<RsHandle>& out) {
  Rs_ClumpRef all;
  all.Init("");
  resources.AddAllTo(&all);
  out.Append(all.GetExtras().Data(), all.GetExtras().Count());
}

// Adding and releasing must pair up: CreateEffect adds for an effect's first instance and
// DestroyInstance releases for its last. Without a tracker or a set, nothing is counted.
void AddUses(const Rs_ClumpRef* resources, bool add) {
  RsUsageTracker* tracker = RsUsageTracker::Get();
  if (!tracker || !resources) return;
  Array<RsHandle> handles(kMem_Effect);
  CollectHandles(*resources, handles);
  if (add) tracker->AddDependencyUses(handles);
  else tracker->ReleaseDependencyUses(handles);
}

// The manager Instance answers, and the one it made itself (which Shutdown deletes).
EffectManager* g_manager = nullptr;
// The two pointers differ while a caller's own manager is current, so Shutdown can delete the made
// one without touching the other.
EffectManager* g_madeManager = nullptr;

}  // namespace

// ---- EffectInstance

EffectInstance::~EffectInstance() {
  // Usually the events are gone by now; ReleaseEvents leaves nulls behind and can be run again.
  ReleaseEvents();
  if (m_attachment) m_attachment->QueueDestroy();
  m_attachment = nullptr;
}

void EffectInstance::Init(const RsRef<Effect>& effectRef, Rs_ClumpRef* resources, uint32_t kindMask,
                          vec3 position, const quat& orientation, float scale, int32_t worldIndex,
                          Entity* parent, float durationFactor) {
  Effect* effect = GetEffect(effectRef);
  const RsHandle handle = effectRef.GetHandle();
  m_resources = resources;
  if (m_resources) m_resources->AddRef(1);
  m_kindMask = kindMask;
  // The counts start unequal so that the first Update of an unattached effect sees a move and
  // hands every event its placement.
  m_moveCount = 1;
  m_appliedMoveCount = 0;
  m_parent.Set(parent);
  m_elapsed = 0.f;
  m_effect = RsWeakRef<Effect>(handle);
  m_transform = Transform{position, orientation};
  m_scale = scale;
  // This must be set before the events are created, since their constructors read it. An effect
  // scale of 2 with a factor of 0.5 gives 1.
  m_durationScale = (effect ? effect->m_durationScale : 1.f) * durationFactor;
  const uint32_t count = effect ? effect->Events().Count() : 0;
  m_events.Reserve(count);
  // All slots exist before the first event is built, so the index of an instance equals that of
  // its event in the timeline. A slot stays null when the event's kind is masked out.
  for (uint32_t i = 0; i < count; ++i) m_events.Add(nullptr);
  for (uint32_t i = 0; i < count; ++i)
    m_events[i] = effect->Events()[i]->CreateInstance(*this, int32_t(i), kindMask, m_transform,
                                                      scale, worldIndex, parent);
  m_finishedPrefix = -1;
  m_state = kES_NotStarted;
  // Sorting links particle systems of different events, so it waits until all instances exist and
  // needs at least two slots.
  if (effect && effect->m_atomicSorting && m_events.Count() >= 2)
    ChainParticleSystemsForSorting(m_events);
}

void EffectInstance::Start() {
  // A stopping or finished effect cannot be started again; a new instance has to be created.
  if (m_state != kES_NotStarted && m_state != kES_Paused) return;
  m_state = kES_Running;
  m_finishedPrefix = -1;
  for (uint32_t i = 0; i < m_events.Count(); ++i) {
    EventInstance* instance = m_events[i];
    if (!instance) continue;
    // A finished instance stays finished: a resumed effect never fires it again.
    if (instance->m_state == kES_Finished) continue;
    const Event* event = instance->GetEvent();
    // On a fresh effect the elapsed time is 0, so an event at 0.0 s starts within this call and
    // one at 0.5 s is left to Update.
    if (!event || event->m_startTime > m_elapsed) continue;
    instance->Start();
  }
}

void EffectInstance::Pause() {
  if (m_state != kES_Running && m_state != kES_NotStarted) return;
  m_state = kES_Paused;
  // The events are about to change state, so the run of finished ones at the front has to be found
  // afresh.
  m_finishedPrefix = -1;
  for (EventInstance* instance : m_events)
    if (instance) instance->Pause();
}

// The effect lives on after this call: Update keeps running the events until all report finished,
// and only then does the manager delete it.
void EffectInstance::Stop() {
  if (m_state != kES_Running && m_state != kES_Paused && m_state != kES_NotStarted) return;
  m_state = kES_Stopping;
  m_finishedPrefix = -1;
  for (EventInstance* instance : m_events)
    if (instance) instance->Stop();
}

// The events are not moved here; the raised count makes the next Update hand them the new
// transform. While there is an attachment, Update replaces the count with that of the transform
// chain, so the attachment decides the placement.
void EffectInstance::SetTransform(const quat& orientation, vec3 position) {
  m_transform = Transform{position, orientation};
  ++m_moveCount;
}

void EffectInstance::AttachToTransform(CoTransform* parent, const Transform* local) {
  if (!parent) {
    // The attachment belongs to this instance, which queues it for destruction when it detaches or
    // dies. The effect then stays at the last transform it took over.
    if (m_attachment) m_attachment->QueueDestroy();
    m_attachment = nullptr;
    return;
  }
  if (!m_attachment) m_attachment = new (kMem_Entity) CoTransform;
  m_attachment->SetParent(parent, local);
}

void EffectInstance::AttachToJoint(CoSkeleton* skeleton, const Name& joint,
                                   const Transform& offset) {
  if (!skeleton) {
    AttachToTransform(nullptr, nullptr);
    return;
  }
  if (!m_attachment) m_attachment = new (kMem_Entity) CoTransform;
  ::AttachToJoint(skeleton, m_attachment, joint, offset);
}

// Targets, colours, alpha and sort bias go only to events that call themselves active at this
// moment, and are not kept for the others. The event vector, the path and the cull distances
// further down go to every instance.
void EffectInstance::SetTarget(const EntityRef& target, vec3 offset) {
  for (EventInstance* instance : m_events)
    if (instance && instance->IsActive()) instance->SetTarget(target, offset);
}

void EffectInstance::SetColor(const Color& color) {
  for (EventInstance* instance : m_events)
    if (instance && instance->IsActive()) instance->SetColor(color);
}

void EffectInstance::SetAlpha(float alpha) {
  for (EventInstance* instance : m_events)
    if (instance && instance->IsActive()) instance->SetAlpha(alpha);
}

void EffectInstance::SetSortBias(float bias) {
  for (EventInstance* instance : m_events)
    if (instance && instance->IsActive()) instance->SetSortBias(bias);
}

void EffectInstance::SetEventVector(vec3 vector) {
  for (EventInstance* instance : m_events)
    if (instance) instance->SetEventVector(vector);
}

void EffectInstance::SetSpline(const SplinePath* spline) {
  for (EventInstance* instance : m_events)
    if (instance) instance->SetSpline(spline);
}

void EffectInstance::SetDistanceCull(float nearDistance, float farDistance) {
  m_cullNear = nearDistance;
  m_cullFar = farDistance;
  for (EventInstance* instance : m_events)
    if (instance) instance->SetDistanceCull(nearDistance, farDistance);
}

// True tells the manager to delete the instance. One that was released early is already finished
// and answers true at once; one not yet started stays on the list with its clock at rest.
bool EffectInstance::Update(float dt) {
  if (m_state == kES_Finished) return true;
  if (m_state == kES_NotStarted) return false;
  if (m_attachment) {
    // The stamp of the transform chain takes the place of the move count. If it equals the one
    // applied last, nothing above the effect has moved and the world transform is not read.
    m_moveCount = TransformChainStamp(m_attachment);
    if (m_moveCount != m_appliedMoveCount) {
      // The world transform may be out of date until it is asked for, so it is refreshed before
      // being read.
      if (m_attachment->IsDirty()) m_attachment->UpdateWorldTransform();
      m_transform = m_attachment->GetParent() ? m_attachment->GetWorldTransform()
                                              : Transform{m_attachment->GetLocalPosition(),
                                                          m_attachment->GetLocalRotation()};
    }
  }
  m_elapsed += dt;
  m_updated = true;
  const bool moved = m_moveCount != m_appliedMoveCount;
  bool allFinished = true;
  bool mayStart = true;
  int32_t lastFinished = m_finishedPrefix;
  // The prefix is the last index of the unbroken run of finished events at the front, which need
  // no more updates. For finished, finished, running, finished it becomes 1, so the next Update
  // begins at index 2. Null slots count as finished.
  for (uint32_t i = uint32_t(m_finishedPrefix + 1); i < m_events.Count(); ++i) {
    EventInstance* instance = m_events[i];
    if (!instance) {
      if (allFinished) lastFinished = int32_t(i);
      continue;
    }
    const int32_t state =
        moved ? instance->UpdateWithTransform(dt, m_transform) : instance->Update(dt);
    allFinished = allFinished && state == kES_Finished;
    if (allFinished) lastFinished = int32_t(i);
    // The list is taken to be sorted by start time, so the first event that is not due ends the
    // search. With events at 0.0, 0.5 and 1.0 s and 0.6 s elapsed, the second may start and the
    // third clears mayStart. In an unsorted list a due event behind a later one would wait.
    if (mayStart && state == kES_NotStarted) {
      const Event* event = instance->GetEvent();
      // The state was read before this call, so even an event that finishes inside Start, such as
      // a camera shake, is seen as finished only in the next Update.
      if (event && m_elapsed >= event->m_startTime) instance->Start();
      else mayStart = false;
      allFinished = false;
    }
  }
  m_appliedMoveCount = m_moveCount;
  m_finishedPrefix = lastFinished;
  return allFinished;
}

// Asks each event by elapsed time and the stopping flag, and changes nothing. It can be true while
// Update still keeps the effect alive, for example while a sound plays out.
bool EffectInstance::HasTimelineEnded() const {
  if (m_state == kES_NotStarted) return false;
  if (m_state == kES_Finished) return true;
  // An effect ends in a manager tick, so whoever waits on it acts in the tick
  // after, however short its timeline.
  if (!m_updated) return false;
  const bool stopping = m_state == kES_Stopping;
  for (EventInstance* instance : m_events)
    if (instance && !instance->HasTimelineEnded(m_elapsed, stopping)) return false;
  return true;
}

void EffectInstance::ReleaseEvents() {
  // Deleting a child effect event only stops its children; they are on the manager's list
  // themselves and wind down there.
  for (EventInstance*& instance : m_events) {
    delete instance;
    instance = nullptr;
  }
  // The set itself is the manager's, shared by the effect's instances.
  if (m_resources) m_resources->AddRef(-1);
  m_resources = nullptr;
  m_parent.Release();
  // The finished state makes Update answer true, and keeps the manager from destroying the same
  // instance twice and lowering its count twice.
  m_state = kES_Finished;
}

// ---- EffectManager

EffectManager& EffectManager::Instance() {
  if (!g_manager) {
    if (!g_madeManager) g_madeManager = new (kMem_Effect) EffectManager;
    g_manager = g_madeManager;
  }
  return *g_manager;
}

EffectManager* EffectManager::Existing() { return g_manager; }

void EffectManager::Shutdown() {
  EffectManager* made = g_madeManager;
  // Both pointers are cleared before the delete, so nothing that runs during the destructor can
  // get the dying manager from Instance. A caller's own manager stays current.
  g_madeManager = nullptr;
  if (g_manager == made) g_manager = nullptr;
  delete made;
}

// The caller owns the result, and Instance does not answer it until it is passed to MakeCurrent.
std::unique_ptr<EffectManager> EffectManager::MakeOwn() {
  return std::unique_ptr<EffectManager>(new (kMem_Effect) EffectManager);
}

// The previous manager is returned so that the caller can put it back. After a null, the next
// Instance call falls back to the process's own manager.
EffectManager* EffectManager::MakeCurrent(EffectManager* manager) {
  EffectManager* was = g_manager;
  g_manager = manager;
  return was;
}

EffectManager::EffectManager() : m_instanceCounts(kMem_Effect), m_resources(kMem_Effect) {}

EffectManager::~EffectManager() {
  ClearAll();
  // A caller's own manager deleted while current: Instance makes the process's.
  if (g_manager == this) g_manager = nullptr;
}

EffectHandle EffectManager::CreateEffect(const RsRef<Effect>& effect, vec3 position, float scale,
                                         const quat& orientation, int32_t worldIndex,
                                         Entity* parent, uint32_t kindMask, float durationFactor,
                                         bool start) {
  // Events being deleted in ClearAll could ask for new effects; refusing them keeps the live list
  // from growing while it is emptied.
  if (m_clearing) return EffectHandle{};
  const Effect* resolved = GetEffect(effect);
  if (!resolved || resolved->Events().IsEmpty()) return EffectHandle{};
  const RsHandle handle = effect.GetHandle();
  int32_t* count = m_instanceCounts.FindOrInsert(handle, 0);
  // The old count is kept by value, as Init may create other effects and insert into this map
  // before it is needed again below.
  const int32_t oldCount = *count;
  *count = oldCount + 1;
  Rs_ClumpRef** resources = m_resources.FindOrInsert(handle, nullptr);
  if (!*resources) {
    // The clump registered for the effect, else a set of the effect alone.
    *resources = Rs_ClumpRef::CreateForResource(handle);
    if (!*resources) {
      *resources = new (kMem_RsrcClump) Rs_ClumpRef;
      const char* name = RsRef<Effect>::GetShortName(handle);
      (*resources)->Init(name ? name : "");
      (*resources)->AddResource(handle);
    }
  }
  // The pointer itself is copied for the same reason: a nested CreateEffect may insert into the
  // map, and this copy does not depend on the entry staying in place.
  Rs_ClumpRef* shared = *resources;

  auto* instance = new (PooledIn{kMem_Effect}) EffectInstance;
  // The handle is in place before Init, so events built there already have an owner that can be
  // named.
  const SlotHandle<EffectInstance> slot = m_slots.Add(instance);
  instance->m_handle = EffectHandle{slot.array, int32_t(slot.index), int32_t(slot.generation)};
  // The handle is in the chain for the length of Init only. Child effect events look there for
  // cycles and depth, so every push needs its removal right after.
  m_chain.Add(effect.GetHandle());
  instance->Init(effect, shared, kindMask, position, orientation, scale, worldIndex, parent,
                 durationFactor);
  m_chain.RemoveAt(m_chain.Count() - 1);
  if (start) instance->Start();
  // Children created during Init are already on the list, ahead of their parent. Tick keeps this
  // order, so a child that ends is gone before its parent updates, and the parent can finish in
  // the same tick.
  m_live.Add(instance);
  ++m_createdCount;
  // Uses are counted per effect, not per instance: the step from 0 to 1 adds them, and further
  // instances add none.
  if (oldCount == 0) AddUses(instance->m_resources, true);
  return instance->m_handle;
}

void EffectManager::FreeSlot(const EffectHandle& handle) {
  if (handle.array == &m_slots) m_slots.Remove(handle.Slot());
}

void EffectManager::ReleaseEffect(const EffectHandle& handle, bool letFinish) {
  // A handle of another (an earlier) manager names nothing here.
  if (handle.array != &m_slots) return;
  EffectInstance* instance = Get(handle);
  if (!instance) return;
  // The handle goes dead in both cases, so the caller loses control at once. A stopped effect
  // plays out unnamed; a destroyed one stays on the list, finished, until Tick deletes it. Nothing
  // is deleted here, as Tick may be holding the pointer.
  FreeSlot(handle);
  if (letFinish) instance->Stop();
  else if (instance->m_state != kES_Finished) DestroyInstance(*instance);
}

void EffectManager::DestroyInstance(EffectInstance& instance) {
  // After ReleaseEffect the slot is already free and may name another instance, so it is freed
  // only while it still leads to this one.
  if (Get(instance.m_handle) == &instance) FreeSlot(instance.m_handle);
  const RsHandle effect = instance.m_effect.GetHandle();
  bool last = false;
  if (int32_t* count = m_instanceCounts.FindOrInsert(effect, 0); *count > 0) {
    --*count;
    last = *count == 0;
    // The uses are released before ReleaseEvents, which clears the pointer to the set.
    if (last) AddUses(instance.m_resources, false);
  }
  instance.ReleaseEvents();
  // The shared set is deleted last, when the events are gone and the instance has given back its
  // reference.
  if (last) {
    if (const auto* entry = m_resources.Find(effect)) {
      delete entry->value;
      m_resources.Remove(effect);
    }
  }
}

void EffectManager::Tick(float dt) {
  Array<EffectInstance*> old(kMem_Effect);
  // The list is moved out, so an effect created during an update lands on the new list and gets
  // its first Update in the next tick. Survivors are added back in order: if the second of three
  // ends, the first and third remain.
  old = static_cast<Array<EffectInstance*>&&>(m_live);
  m_live.Reserve(old.Count());
  for (uint32_t i = 0; i < old.Count(); ++i) {
    EffectInstance* instance = old[i];
    // The next instance's record comes in while this one updates.
    if (i + 1 < old.Count()) __builtin_prefetch(old[i + 1]);
    if (instance->Update(dt)) {
      // An instance released earlier is finished already and only needs deleting; one that ended
      // by itself gives up its events and counts first.
      if (instance->m_state != kES_Finished) DestroyInstance(*instance);
      delete instance;
    } else {
      m_live.Add(instance);
    }
  }
}

void EffectManager::ClearAll() {
  m_clearing = true;
  // An instance's events may touch the manager while they go: walk a moved-out list.
  Array<EffectInstance*> old(kMem_Effect);
  old = static_cast<Array<EffectInstance*>&&>(m_live);
  for (EffectInstance* instance : old) {
    if (instance->m_state != kES_Finished) DestroyInstance(*instance);
    delete instance;
  }
  old.Free();
  m_live.Free();
  m_clearing = false;
}

// Counts effects that are still winding down after their handle was released, as the number drops
// only in DestroyInstance.
int32_t EffectManager::InstanceCount(const RsRef<Effect>& effect) const {
  const auto* entry = m_instanceCounts.Find(effect.GetHandle());
  return entry ? entry->value : 0;
}

EffectHandle CreateEntityEffect(const RsRef<Effect>& effect, Entity* entity, int32_t worldIndex,
                                vec3 position, const quat& orientation) {
  // The effect starts at once, at scale 1 and with every event kind. The entity becomes its
  // parent, but no attachment is made: the effect's own transform stays where it was given until
  // the caller moves or attaches it.
  return EffectManager::Instance().CreateEffect(effect, position, 1.f, orientation, worldIndex,
                                                entity, kEK_All, 1.f, true);
}

bool AttachToJoint(CoSkeleton* component, CoTransform* transform, const Name& joint,
                   const Transform& offset) {
  if (!component || !transform) return false;
  // The master skeleton is preferred when there is one, and the joint is looked up in the rig of
  // whichever skeleton is used.
  Skeleton* skeleton = component->GetMasterSkeleton();
  if (!skeleton) skeleton = component->GetSkeleton();
  if (!skeleton || !skeleton->GetRig()) return false;
  const uint8_t index = skeleton->GetRig()->FindJoint(joint, 0);
  // An index of 255 means the joint was not found, so joints 0 to 254 can be attached to. Every
  // false before the last line leaves the transform untouched.
  if (index == 255) return false;
  return skeleton->AttachTransformToJoint(transform, index, offset);
}
