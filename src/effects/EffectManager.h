#pragma once
// Playing effects: an EffectInstance is the running timeline of one effect at
// one place in one simulation world; the one EffectManager creates them, hands
// out handles, advances every live instance once per simulation tick and deletes
// the finished. Handles resolve to null once their instance ended or was
// released. Main thread only.
#include <cstdint>
#include <memory>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/SlotArray.h"
#include "core/math/Color.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "effects/Effect.h"
#include "resources/RsRef.h"
#include "world/EffectServices.h"
#include "world/EntityRef.h"

class CoSkeleton;
class CoTransform;
class Entity;
class Rs_ClumpRef;
class SplinePath;

class EffectInstance {
 public:
  EffectInstance() = default;
  virtual ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  // Builds the event instances of the effect's timeline, not started, holding a
  // count on the effect's resource set (the instances of one effect share it).
  void Init(const RsRef<Effect>& effect, Rs_ClumpRef* resources, uint32_t kindMask, vec3 position,
            const quat& orientation, float scale, int32_t worldIndex, Entity* parent,
            float durationFactor);
  // From not started or paused: running, starting the events already due.
  void Start();
  // From running or not started: paused.
  void Pause();
  // From running, paused or not started: stopping; the events play out.
  void Stop();
  // The events get it with their next update.
  void SetTransform(const quat& orientation, vec3 position);
  // Follows a transform: a private one, made on first use and tied under the
  // parent with the local offset; null lets go of it.
  void AttachToTransform(CoTransform* parent, const Transform* local);
  // The same, tied to a joint of the skeleton; an unknown joint leaves the
  // private transform unattached. Null lets go.
  void AttachToJoint(CoSkeleton* skeleton, const Name& joint, const Transform& offset);

  // Pushes to the event instances: target, colour, alpha and sort bias reach only
  // the active ones; the event vector, spline and culling range reach all.
  void SetTarget(const EntityRef& target, vec3 offset);
  void SetColor(const Color& color);
  void SetAlpha(float alpha);
  void SetSortBias(float bias);
  void SetEventVector(vec3 vector);
  void SetSpline(const SplinePath* spline);
  void SetDistanceCull(float nearDistance, float farDistance);

  // Whether the timeline has run its course by what every peer knows alike: each
  // simulated event instance finished and every other event's bound passed (an
  // open bound passes once the effect is stopping). Not started, or not yet
  // updated by a manager tick: false.
  bool HasTimelineEnded() const;

  // One tick; true once every event instance has finished. The manager's only.
  bool Update(float dt);
  // Deletes every event instance (the list keeps its length), lets go of the
  // resources and the parent; state 5.
  void ReleaseEvents();

  int32_t GetState() const { return m_state; }
  float GetElapsed() const { return m_elapsed; }
  float GetDurationScale() const { return m_durationScale; }
  float GetScale() const { return m_scale; }
  const Transform& GetTransform() const { return m_transform; }
  uint64_t GetMoveCount() const { return m_moveCount; }
  void AddMoveCount() { ++m_moveCount; }
  const EffectHandle& GetHandle() const { return m_handle; }
  const RsWeakRef<Effect>& GetEffectRef() const { return m_effect; }
  uint32_t GetKindMask() const { return m_kindMask; }
  const Array<EventInstance*>& GetEvents() const { return m_events; }
  Rs_ClumpRef* GetResources() const { return m_resources; }
  // The range last pushed by SetDistanceCull; (-1, -1) before any.
  float GetCullNear() const { return m_cullNear; }
  float GetCullFar() const { return m_cullFar; }

 private:
  friend class EffectManager;

  // Most effects have a few events: those need no block of their own.
  InlineArray<EventInstance*, 4> m_events{kMem_Effect};
  float m_elapsed = 0.f;
  int32_t m_state = kES_NotStarted;
  // What every tick reads sits together, ahead of the rest.
  uint64_t m_moveCount = 1;
  uint64_t m_appliedMoveCount = 0;
  CoTransform* m_attachment = nullptr;
  int32_t m_finishedPrefix = -1;
  bool m_updated = false;
  float m_durationScale = 1.f;
  float m_scale = 1.f;
  Transform m_transform{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f, 1.f}};
  EntityRef m_parent;
  RsWeakRef<Effect> m_effect;
  Rs_ClumpRef* m_resources = nullptr;
  EffectHandle m_handle;
  uint32_t m_kindMask = 0;
  float m_cullNear = -1.f;
  float m_cullFar = -1.f;
};

class EffectManager {
 public:
  // Child effects nest at most this deep.
  static constexpr uint32_t kMaxNesting = 8;

  // The current manager: the process's own (made on first use) unless another
  // was made current.
  static EffectManager& Instance();
  // The current manager when there is one, else null (for code that runs at shutdown).
  static EffectManager* Existing();
  // Deletes the process's own manager (ending every instance); the next Instance
  // makes a new one. A caller's current manager stays current.
  static void Shutdown();
  // A manager of the caller's, for a lockstep peer that shares the process with
  // others: each peer's effects, handles and tick stay its own.
  static std::unique_ptr<EffectManager> MakeOwn();
  // Makes the manager (null: the process's own) the one Instance answers, and
  // answers the one that was current (null when none was).
  static EffectManager* MakeCurrent(EffectManager* manager);
  ~EffectManager();
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // The invalid handle while clearing, for an effect that cannot be loaded or
  // one whose timeline is empty.
  EffectHandle CreateEffect(const RsRef<Effect>& effect, vec3 position, float scale,
                            const quat& orientation, int32_t worldIndex, Entity* parent,
                            uint32_t kindMask, float durationFactor, bool start);
  // Gives the handle up: with letFinish the effect stops and plays out, else it
  // ends at once. Stale and invalid handles are ignored.
  void ReleaseEffect(const EffectHandle& handle, bool letFinish);
  void Tick(float dt);
  // Ends and deletes every live instance; nothing can be created meanwhile.
  void ClearAll();
  // Frees the instance's slot (while it is still its own), lowers its effect's
  // count and releases its events.
  void DestroyInstance(EffectInstance& instance);

  static EffectInstance* Get(const EffectHandle& handle) { return handle.Resolve(); }
  uint32_t LiveCount() const { return m_live.Count(); }
  uint32_t HandleCount() const { return m_slots.LiveCount(); }
  // Instances alive of the effect (0 for one never played).
  int32_t InstanceCount(const RsRef<Effect>& effect) const;
  const Array<EffectInstance*>& Live() const { return m_live; }
  bool IsClearing() const { return m_clearing; }

  // Counts instances created, for demos and sync checks.
  uint32_t CreatedCount() const { return m_createdCount; }
  // The effects whose instances are being built right now, outermost first: a
  // child effect event refuses to nest one of them again, or deeper than kMaxNesting.
  const Array<RsHandle>& CreationChain() const { return m_chain; }

 private:
  EffectManager();
  void FreeSlot(const EffectHandle& handle);

  SlotArray<EffectInstance> m_slots{kMem_Effect};
  Array<EffectInstance*> m_live{kMem_Effect};
  HashTable<RsHandle, int32_t> m_instanceCounts;
  // The resource set of each effect with live instances, made by the first and
  // freed with the last: one count a live instance.
  HashTable<RsHandle, Rs_ClumpRef*> m_resources;
  Array<RsHandle> m_chain{kMem_Effect};
  bool m_clearing = false;
  uint32_t m_createdCount = 0;
};

// CreateEffect with the entity (or none) as parent: scale 1, all kinds, factor 1, started.
EffectHandle CreateEntityEffect(const RsRef<Effect>& effect, Entity* entity, int32_t worldIndex,
                                vec3 position, const quat& orientation);

// Parents the transform to the named joint of the skeleton (its master's when it
// names one) with the offset; false for a joint the rig lacks.
bool AttachToJoint(CoSkeleton* skeleton, CoTransform* transform, const Name& joint,
                   const Transform& offset);
